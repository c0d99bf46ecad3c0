"""The few statistics the figures need: normal p-values, multiple-testing
thresholds, the genomic-control lambda and average-linkage clustering.
Pure functions of numpy arrays; no input or output."""

import math

import numpy as np

# Median of the chi-square distribution with one degree of freedom.
CHISQ1_MEDIAN = 0.4549364231195724


def _neglog10_p_one(z):
    x = abs(z) / math.sqrt(2.0)
    if x < 25.0:
        return -math.log10(math.erfc(x))
    # erfc(x) = exp(-x^2) / (x sqrt(pi)) * (1 - 1/(2x^2) + 3/(4x^4) - ...):
    # the series keeps -log10 p exact past where erfc underflows.
    series = 1.0 - 0.5 / x ** 2 + 0.75 / x ** 4
    ln_p = -x * x - math.log(x * math.sqrt(math.pi)) + math.log(series)
    return -ln_p / math.log(10.0)


def neglog10_p_from_z(z):
    """-log10 of the two-sided normal p-value of each Z; NaN stays NaN."""
    z = np.asarray(z, float)
    out = np.full(z.shape, np.nan)
    ok = np.isfinite(z)
    out[ok] = [_neglog10_p_one(v) for v in z[ok]]
    return out


def neglog10(p):
    """-log10 p, with p = 0 shown as +inf and NaN kept."""
    p = np.asarray(p, float)
    with np.errstate(divide="ignore", invalid="ignore"):
        return -np.log10(p)


def significant(p, alpha, correction):
    """Which p-values pass alpha after the correction ("bonferroni", "fdr"
    for Benjamini-Hochberg, or "none") over the available p-values; NaN
    never passes. Returns (mask, p-value cut or None when none passes)."""
    p = np.asarray(p, float)
    ok = np.isfinite(p)
    m = int(ok.sum())
    mask = np.zeros(p.shape, bool)
    if m == 0:
        return mask, None
    if correction == "bonferroni":
        cut = alpha / m
    elif correction == "fdr":
        ranked = np.sort(p[ok])
        passing = np.nonzero(ranked <= alpha * np.arange(1, m + 1) / m)[0]
        if len(passing) == 0:
            return mask, None
        cut = ranked[passing[-1]]
    else:
        cut = alpha
    mask[ok] = p[ok] <= cut if correction == "fdr" else p[ok] < cut
    return mask, cut


def correction_text(alpha, correction, m):
    """How the significance criterion reads in a caption."""
    if correction == "bonferroni":
        return "p < %g (Bonferroni, %d tests)" % (alpha, m)
    if correction == "fdr":
        return "FDR < %g (Benjamini-Hochberg, %d tests)" % (alpha, m)
    return "p < %g" % alpha


def _gamma_cdf(a, x):
    """Regularised lower incomplete gamma P(a, x) for integer a by its
    series (a small here)."""
    if x <= 0:
        return 0.0
    term = total = 1.0 / a
    k = a
    while term > total * 1e-15:
        k += 1
        term *= x / k
        total += term
    return math.exp(a * math.log(x) - x - math.lgamma(a + 1) + math.log(a)) * total


def gamma_quantile(a, q):
    """The q quantile of Gamma(a, 1): exact (bisection on the series) up to
    a = 50, Wilson and Hilferty's cube-root normal approximation above."""
    if a > 50:
        z = math.sqrt(2.0) * _inverse_erfc_doubled(q)
        c = 1.0 / (9.0 * a)
        return a * (1.0 - c + z * math.sqrt(c)) ** 3
    lo, hi = 0.0, a + 40.0 * math.sqrt(a) + 40.0
    for _ in range(60):
        mid = (lo + hi) / 2.0
        if _gamma_cdf(a, mid) < q:
            lo = mid
        else:
            hi = mid
    return (lo + hi) / 2.0


def _inverse_erfc_doubled(q):
    """x with Phi(sqrt(2) x) = q, i.e. the standard normal quantile of q
    over sqrt(2), by bisection on erfc."""
    lo, hi = -30.0, 30.0
    for _ in range(200):
        mid = (lo + hi) / 2.0
        if 0.5 * math.erfc(-mid) < q:
            lo = mid
        else:
            hi = mid
    return (lo + hi) / 2.0


def qq_band(n, level=0.95, points=200):
    """Pointwise band of the QQ plot under the null, at about `points`
    ranks spaced evenly in -log10 p: the i-th smallest of n uniform
    p-values is Beta(i, n - i + 1), close to Gamma(i, 1) / n where the band
    matters (i much below n). Returns (expected, lower, upper) as -log10 p,
    largest expected first."""
    if n < 1:
        return np.array([]), np.array([]), np.array([])
    ranks = np.unique(np.round(np.logspace(0, math.log10(n), points)).astype(int))
    lo_q, hi_q = (1.0 - level) / 2.0, (1.0 + level) / 2.0
    exp, lower, upper = [], [], []
    for i in ranks:
        exp.append(-math.log10((i - 0.5) / n))
        # The upper quantile of p is the lower edge in -log10 p.
        lower.append(-math.log10(min(1.0, gamma_quantile(int(i), hi_q) / n)))
        upper.append(-math.log10(min(1.0, gamma_quantile(int(i), lo_q) / n)))
    return np.array(exp), np.array(lower), np.array(upper)


def lambda_gc(z):
    """Genomic-control lambda: median chi-square over its null median."""
    z = np.asarray(z, float)
    z = z[np.isfinite(z)]
    if len(z) == 0:
        return math.nan
    return float(np.median(z * z) / CHISQ1_MEDIAN)


def average_linkage(dist):
    """Average-linkage (UPGMA) clustering of a symmetric distance matrix.

    Returns (leaf order, merges) where merges lists (left node, right node,
    height) and node n + k is the cluster made by merge k. Ties go to the
    first pair in row order, so the result is deterministic.
    """
    n = len(dist)
    if n < 2:
        return list(range(n)), []
    d = np.array(dist, float)
    np.fill_diagonal(d, np.inf)
    size = np.ones(n)
    node = list(range(n))
    merges = []
    for k in range(n - 1):
        i, j = np.unravel_index(np.argmin(d), d.shape)
        i, j = min(i, j), max(i, j)
        merges.append((node[i], node[j], float(d[i, j])))
        row = (size[i] * d[i] + size[j] * d[j]) / (size[i] + size[j])
        d[i, :] = row
        d[:, i] = row
        d[j, :] = np.inf
        d[:, j] = np.inf
        d[i, i] = np.inf
        size[i] += size[j]
        node[i] = n + k
    return _leaf_order(n, merges), merges


def _leaf_order(n, merges):
    order = []
    stack = [n + len(merges) - 1]
    while stack:
        x = stack.pop()
        if x < n:
            order.append(x)
        else:
            left, right, _ = merges[x - n]
            stack.append(right)
            stack.append(left)
    return order
