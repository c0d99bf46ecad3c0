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
