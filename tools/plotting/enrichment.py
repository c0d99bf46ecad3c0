"""enrichment: per-annotation heritability enrichment with confidence
intervals, from one or more `.results` files (`tessar --h2` over several
annotations).

Enrichment is Prop._h2 / Prop._SNPs. Its standard error is the file's
Enrichment_std_error when the run had --overlap-annot, else
Prop._h2_std_error / Prop._SNPs (Prop._SNPs is fixed, not estimated).
Filled markers pass the significance threshold on Enrichment_p when the
file has it. An annotation covering every variant (Prop._SNPs 1) has
enrichment 1 by definition and is left out.
"""

import math
import os

import numpy as np

from plotting import stats, style
from plotting.tables import InputError, display_name, read_table

KIND = "a partitioned heritability results file (.results)"


def add_arguments(p):
    p.add_argument("inputs", nargs="+", metavar="FILE",
                   help=".results files, one series each")
    p.add_argument("--level", type=float, default=0.95,
                   help="confidence level of the intervals (default 0.95)")
    p.add_argument("--alpha", type=float, default=0.05,
                   help="significance level on Enrichment_p (default 0.05)")
    p.add_argument("--correction", choices=("bonferroni", "fdr", "none"),
                   default="bonferroni",
                   help="multiple-testing correction over each file's annotations "
                        "(default bonferroni)")
    p.add_argument("--order", default="file",
                   help="annotation order: file (default), enrichment, or a "
                        "comma-separated list of annotations (others are not drawn)")


def default_out(args):
    base = args.inputs[0]
    return (base[: -len(".results")] if base.endswith(".results") else base) + \
        ".enrichment"


def _inverse_normal(q):
    """The standard normal quantile by bisection on erfc: the CLI's level
    needs only a few digits and numpy has no inverse."""
    lo, hi = 0.0, 40.0
    for _ in range(100):
        mid = (lo + hi) / 2.0
        if 0.5 * math.erfc(mid / math.sqrt(2.0)) > 1.0 - q:
            lo = mid
        else:
            hi = mid
    return (lo + hi) / 2.0


def label(name):
    """Annotation names as the LD Score columns give them, without "L2"."""
    return name[:-2] if name.endswith("L2") and len(name) > 2 else name


def load(path):
    numeric = {"m_prop": (["Prop._SNPs"], True), "prop": (["Prop._h2"], True),
               "prop_se": (["Prop._h2_std_error"], True),
               "enr": (["Enrichment"], True),
               "enr_se": (["Enrichment_std_error"], False),
               "enr_p": (["Enrichment_p"], False)}
    t = read_table(path, KIND, numeric, text={"name": (["Category"], True)})
    if t.rows == 0:
        raise InputError("%s has no annotations." % path)
    se = t["enr_se"] if t.has("enr_se") else t["prop_se"] / t["m_prop"]
    p = t["enr_p"] if t.has("enr_p") else np.full(t.rows, np.nan)
    keep = [i for i in range(t.rows)
            if t["m_prop"][i] < 1.0 - 1e-9 and np.isfinite(t["enr"][i])]
    return {label(t["name"][i]): (t["enr"][i], se[i], p[i]) for i in keep}


def _annotation_order(order_arg, series):
    names = []
    for s in series:
        names += [a for a in s if a not in names]
    if order_arg == "file":
        return names
    if order_arg == "enrichment":
        first = series[0]
        return sorted(names, key=lambda a: -first.get(a, (-np.inf,))[0])
    wanted = [w for w in order_arg.split(",") if w]
    for w in wanted:
        if w not in names:
            raise InputError("--order names %s, which no input has (%s)." %
                             (w, ", ".join(names)))
    return wanted


def draw(args):
    if not 0.5 <= args.level < 1.0:
        raise InputError("--level must be at least 0.5 and below 1.")
    series = [load(p) for p in args.inputs]
    names = _annotation_order(args.order, series)
    if not names:
        raise InputError("%s has no annotation short of all variants to draw." %
                         args.inputs[0])
    z = _inverse_normal(0.5 + args.level / 2.0)
    n, k = len(names), len(series)
    height = style.clamp(1.2 + 0.22 * n * (1 + 0.3 * (k - 1)), 2.5, 24.0)
    fig = style.new_figure(args.size, (6.5, height))
    ax = fig.add_subplot(1, 1, 1)
    step = 0.7 / k
    for j, (path, s) in enumerate(zip(args.inputs, series)):
        _series(ax, names, s, j, step, k, z, args, path)
    ax.axvline(1.0, color=style.GREY, linestyle="--", linewidth=0.8)
    font = style.label_font(n, fig.get_size_inches()[1] * 0.8)
    shown = style.thin_labels(n, fig.get_size_inches()[1] * 0.8, font)
    ax.set_yticks(shown)
    ax.set_yticklabels([style.plain(names[i]) for i in shown], fontsize=font)
    ax.set_ylim(n - 0.5, -0.5)
    ax.set_xlabel("Heritability enrichment (Prop. h2 / Prop. SNPs), %g%% CI" %
                  (100 * args.level))
    fig.tight_layout()
    fig.legend(loc="upper center", bbox_to_anchor=(0.5, 0.0), frameon=False, fontsize=8)
    ax.set_title(args.title or "Heritability enrichment of %d annotations" % n)
    return fig


def _series(ax, names, s, j, step, k, z, args, path):
    """One file's points and intervals, offset within each annotation's row
    when there are several files."""
    drawn = [(i, a) for i, a in enumerate(names) if a in s]
    ys = [i + (j - (k - 1) / 2.0) * step for i, _ in drawn]
    es = np.array([s[a][0] for _, a in drawn])
    ses = np.array([s[a][1] for _, a in drawn])
    ps = np.array([s[a][2] for _, a in drawn])
    half = np.where(np.isfinite(ses), z * ses, 0.0)
    sig, _ = stats.significant(ps, args.alpha, args.correction)
    colour = style.PALETTE[j % len(style.PALETTE)]
    bars = ax.hlines(ys, es - half, es + half, color=colour, linewidth=1.2)
    bars.set_gid("enrichment-ci-%d" % j)
    name = display_name(path, (".results",)) if k > 1 else os.path.basename(path)
    tests = int(np.isfinite(ps).sum())
    if tests:
        name += " (filled: %s)" % stats.correction_text(args.alpha, args.correction, tests)
    points = ax.scatter(es, ys, s=28, facecolors=[colour if f else "white" for f in sig],
                        edgecolors=colour, zorder=3, label=style.plain(name))
    points.set_gid("enrichment-points-%d" % j)
