"""cell-types: cell types ranked by the p-value of their enrichment.

One bar per cell type, its length -log10 p of the cell type's coefficient
(`tessar --h2-cts`), the most significant first (at the top, or on the left
when the bars stand upright, the default past 40 cell types); bars passing
the threshold are coloured and the threshold is drawn as a line. With many
cell types the labels thin out, keeping every significant one.
"""

import numpy as np

from plotting import stats, style
from plotting.tables import InputError, read_table

KIND = "a cell-type results file (.cell_type_results.txt)"

# Past this many cell types the bars stand upright along a wide figure,
# where the labels have more room than down a tall one.
VERTICAL_FROM = 40


def add_arguments(p):
    p.add_argument("inputs", nargs=1, metavar="FILE", help=".cell_type_results.txt")
    p.add_argument("--alpha", type=float, default=0.05,
                   help="significance level (default 0.05)")
    p.add_argument("--correction", choices=("bonferroni", "fdr", "none"),
                   default="bonferroni",
                   help="multiple-testing correction over the cell types "
                        "(default bonferroni)")
    p.add_argument("--top", type=int, metavar="N",
                   help="draw only the N most significant cell types")
    p.add_argument("--order", choices=("p", "file", "name"), default="p",
                   help="bar order: by p-value (default), as in the file, or by name")
    p.add_argument("--orientation", choices=("auto", "horizontal", "vertical"),
                   default="auto",
                   help="bars across (cell types down the side) or upright (cell "
                        "types along the bottom); auto: upright past %d cell types"
                        % VERTICAL_FROM)


def default_out(args):
    base = args.inputs[0]
    s = ".cell_type_results.txt"
    return (base[: -len(s)] if base.endswith(s) else base) + ".cell_types"


def load(path):
    numeric = {"coef": (["Coefficient"], True),
               "se": (["Coefficient_std_error"], True),
               "p": (["Coefficient_P_value"], True)}
    t = read_table(path, KIND, numeric, text={"name": (["Name"], True)})
    if t.rows == 0:
        raise InputError("%s has no cell types." % path)
    return t


def _order(t, how):
    idx = np.arange(t.rows)
    if how == "p":
        key = np.where(np.isnan(t["p"]), np.inf, t["p"])
        return list(idx[np.argsort(key, kind="stable")])
    if how == "name":
        return sorted(idx, key=lambda i: t["name"][i].lower())
    return list(idx)


def draw(args):
    path = args.inputs[0]
    t = load(path)
    sig_all, cut = stats.significant(t["p"], args.alpha, args.correction)
    tests = int(np.isfinite(t["p"]).sum())
    order = _order(t, args.order)
    if args.top is not None:
        if args.top < 1:
            raise InputError("--top must be at least 1.")
        ranked = _order(t, "p")[: args.top]
        order = [i for i in order if i in set(ranked)]
    n = len(order)
    y = stats.neglog10(t["p"][order])
    y = np.where(np.isfinite(y), y, np.nan)
    sig = sig_all[order]
    names = [t["name"][i] for i in order]
    vertical = args.orientation == "vertical" or (args.orientation == "auto" and
                                                  n > VERTICAL_FROM)
    fig, ax, bars = _bars(args, np.nan_to_num(y), sig, vertical)
    _labels(ax, names, sig, vertical)
    line_label = stats.correction_text(args.alpha, args.correction, tests)
    axis_label = "-log10 p of the cell type's coefficient"
    if vertical:
        ax.set_xlim(-0.5, n - 0.5)
        ax.set_ylabel(axis_label)
        if cut is not None:
            ax.axhline(-np.log10(cut), color=style.BLACK, linestyle="--",
                       linewidth=0.8, label=line_label)
    else:
        ax.set_ylim(n - 0.5, -0.5)
        ax.set_xlabel(axis_label)
        if cut is not None:
            ax.axvline(-np.log10(cut), color=style.BLACK, linestyle="--",
                       linewidth=0.8, label=line_label)
    if cut is not None:
        ax.legend(loc="upper right" if vertical else "lower right", frameon=False,
                  fontsize=8)
    shown = "" if n == t.rows else ", the %d most significant drawn" % n
    ax.set_title(args.title or "Cell-type enrichment: %d of %d cell types significant%s" %
                 (int(sig_all.sum()), t.rows, shown))
    return fig


def _bars(args, lengths, sig, vertical):
    """The figure and one bar per cell type, significant ones coloured."""
    n = len(lengths)
    colours = [style.VERMILLION if s else style.BLUE for s in sig]
    if vertical:
        fig = style.new_figure(args.size, (style.clamp(1.5 + 0.13 * n, 6.0, 40.0), 4.5))
        ax = fig.add_subplot(1, 1, 1)
        bars = ax.bar(np.arange(n), lengths, width=0.75, color=colours)
    else:
        fig = style.new_figure(args.size, (6.5, style.clamp(1.2 + 0.16 * n, 2.5, 24.0)))
        ax = fig.add_subplot(1, 1, 1)
        bars = ax.barh(np.arange(n), lengths, height=0.75, color=colours)
    for i, bar in enumerate(bars):
        bar.set_gid("cts-bar-%d" % i)
    return fig, ax, bars


def _labels(ax, names, sig, vertical):
    n = len(names)
    w, h = ax.figure.get_size_inches()
    length_in = (w if vertical else h) * 0.8
    font = style.label_font(n, length_in)
    shown = style.thin_labels(n, length_in, font, keep=np.nonzero(sig)[0])
    axis = ax.xaxis if vertical else ax.yaxis
    axis.set_ticks(shown)
    axis.set_ticklabels([style.plain(names[i]) for i in shown], fontsize=font,
                        rotation=90 if vertical else 0)
    ax.tick_params(axis="x" if vertical else "y", length=0)
