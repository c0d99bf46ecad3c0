"""rg-heatmap: the genetic correlations of many traits as a clustered
heatmap with the significant pairs starred.

Inputs are `.rg` tables (one trait against several, as `tessar --rg`
writes them) and `.rg.matrix` files (all pairs; the `.rg_p.matrix` or else
the `.rg_se.matrix` beside it gives the p-values), in any mix: the pairs of
all inputs are gathered into one trait-by-trait matrix, the last input
winning where two give the same pair. Pairs no input gives are grey.
"""

import os

import matplotlib
import numpy as np
from matplotlib.collections import LineCollection

from plotting import stats, style
from plotting.tables import (InputError, display_name, read_header, read_matrix,
                             read_table)

KIND_TABLE = "a genetic-correlation table (.rg)"
KIND_MATRIX = "a genetic-correlation matrix (.rg.matrix)"
TRAIT_SUFFIXES = (".sumstats.gz", ".sumstats.zst", ".sumstats", ".txt.gz", ".txt",
                  ".gz")
SIBLING_SUFFIXES = (".rg_p.matrix", ".rg_se.matrix", ".gcov_int.matrix")


def add_arguments(p):
    p.add_argument("inputs", nargs="+", metavar="FILE",
                   help=".rg tables and/or .rg.matrix files (or their prefix)")
    p.add_argument("--alpha", type=float, default=0.05,
                   help="significance level for the stars (default 0.05)")
    p.add_argument("--correction", choices=("bonferroni", "fdr", "none"),
                   default="bonferroni",
                   help="multiple-testing correction over the pairs (default bonferroni)")
    p.add_argument("--order", default="cluster",
                   help="trait order: cluster (default, average linkage on 1 - rg), "
                        "input, or a comma-separated list of traits or @FILE with "
                        "one per line (traits left out are not drawn)")
    p.add_argument("--values", choices=("auto", "yes", "no"), default="auto",
                   help="print rg in each cell (auto: up to 12 traits)")


def default_out(args):
    base = args.inputs[0]
    for s in (".rg.matrix", ".rg"):
        if base.endswith(s):
            return base[: -len(s)] + ".rg_heatmap"
    return base + ".rg_heatmap"


class _Pairs:
    """Traits in first-seen order and the rg and p of each ordered pair."""

    def __init__(self):
        self.names = []
        self.rg = {}
        self.p = {}

    def add_trait(self, name):
        if name not in self.names:
            self.names.append(name)

    def set(self, a, b, rg, p):
        self.add_trait(a)
        self.add_trait(b)
        if a != b:
            for key in ((a, b), (b, a)):
                self.rg[key] = rg
                self.p[key] = p


def _resolve(path):
    if not os.path.exists(path) and os.path.exists(path + ".rg.matrix"):
        return path + ".rg.matrix"
    return path


def _add_table(path, pairs):
    t = read_table(path, KIND_TABLE, {"rg": (["rg"], True), "p": (["p"], True)},
                   text={"p1": (["p1"], True), "p2": (["p2"], True)})
    if t.rows == 0:
        raise InputError("%s has no genetic correlations." % path)
    paths = sorted(set(t["p1"]) | set(t["p2"]))
    short = {q: display_name(q, TRAIT_SUFFIXES) for q in paths}
    if len(set(short.values())) < len(paths):
        short = {q: q for q in paths}
    for a, b, rg, p in zip(t["p1"], t["p2"], t["rg"], t["p"]):
        pairs.set(short[a], short[b], rg, p)


def _sibling(path, suffix, names):
    other = path[: -len(".rg.matrix")] + suffix
    if not path.endswith(".rg.matrix") or not os.path.exists(other):
        return None
    other_names, m = read_matrix(other, "a trait-by-trait matrix")
    if other_names != names:
        raise InputError("%s does not list the traits of %s in the same order." %
                         (other, path))
    return m


def _add_matrix(path, pairs):
    for s in SIBLING_SUFFIXES:
        if path.endswith(s):
            raise InputError("%s is not %s; pass the .rg.matrix beside it." %
                             (path, KIND_MATRIX))
    names, rg = read_matrix(path, KIND_MATRIX)
    p = _sibling(path, ".rg_p.matrix", names)
    if p is None:
        se = _sibling(path, ".rg_se.matrix", names)
        if se is not None:
            with np.errstate(divide="ignore", invalid="ignore"):
                p = np.exp(-np.log(10.0) * stats.neglog10_p_from_z(rg / se))
    if p is None:
        p = np.full(rg.shape, np.nan)
    for i, a in enumerate(names):
        pairs.add_trait(a)
        for j, b in enumerate(names):
            if i != j and not (np.isnan(rg[i, j]) and np.isnan(p[i, j])):
                pairs.set(a, b, rg[i, j], p[i, j])


def load(paths):
    """(trait names, rg matrix, p matrix) from all inputs; NaN where no
    input gives the pair, rg 1 on the diagonal."""
    pairs = _Pairs()
    for path in paths:
        path = _resolve(path)
        header = read_header(path, KIND_TABLE + " or " + KIND_MATRIX)
        low = [h.lower() for h in header]
        if low[0] == "trait":
            _add_matrix(path, pairs)
        elif {"p1", "p2", "rg"} <= set(low):
            _add_table(path, pairs)
        else:
            raise InputError("%s is neither %s nor %s." % (path, KIND_TABLE, KIND_MATRIX))
    n = len(pairs.names)
    rg = np.full((n, n), np.nan)
    p = np.full((n, n), np.nan)
    index = {name: i for i, name in enumerate(pairs.names)}
    for (a, b), v in pairs.rg.items():
        rg[index[a], index[b]] = v
        p[index[a], index[b]] = pairs.p[(a, b)]
    np.fill_diagonal(rg, 1.0)
    return pairs.names, rg, p


def trait_order(order_arg, names, rg):
    """Indices of the traits to draw, in drawing order, and the clustering
    merges when the order comes from clustering."""
    if order_arg == "cluster":
        d = 1.0 - np.where(np.isnan(rg), 0.0, rg)
        d = (d + d.T) / 2.0
        return stats.average_linkage(d)
    if order_arg == "input":
        return list(range(len(names))), None
    if order_arg.startswith("@"):
        try:
            with open(order_arg[1:]) as f:
                wanted = [w.strip() for w in f if w.strip()]
        except OSError as e:
            raise InputError("Failed to open %s: %s." % (order_arg[1:], e.strerror))
    else:
        wanted = [w for w in order_arg.split(",") if w]
    index = {name: i for i, name in enumerate(names)}
    for w in wanted:
        if w not in index:
            raise InputError("--order names %s, which is not among the traits (%s)." %
                             (w, ", ".join(names)))
    return [index[w] for w in wanted], None


def _dendrogram(ax, order, merges, n):
    """The clustering tree above the columns, leaves at the cell centres."""
    pos = {leaf: i + 0.5 for i, leaf in enumerate(order)}
    height = {leaf: 0.0 for leaf in order}
    segs = []
    for k, (a, b, h) in enumerate(merges):
        xa, xb = pos[a], pos[b]
        segs += [[(xa, height[a]), (xa, h)], [(xb, height[b]), (xb, h)],
                 [(xa, h), (xb, h)]]
        pos[n + k] = (xa + xb) / 2.0
        height[n + k] = h
    lines = LineCollection(segs, colors=style.GREY, linewidths=0.8)
    lines.set_gid("rg-dendrogram")
    ax.add_collection(lines)
    top = max(h for _, _, h in merges) or 1.0
    ax.set_ylim(0, top * 1.02)
    ax.set_xlim(0, len(order))
    ax.axis("off")


def _cells(ax, m, sig, show_values, font):
    n = len(m)
    cmap = matplotlib.colormaps[style.DIVERGING].copy()
    cmap.set_bad(style.LIGHT_GREY)
    mesh = ax.pcolormesh(np.arange(n + 1), np.arange(n + 1), np.ma.masked_invalid(m),
                         cmap=cmap, vmin=-1, vmax=1,
                         edgecolors="white", linewidth=0.5 if n <= 40 else 0)
    mesh.set_gid("rg-cells")
    ys, xs = np.nonzero(sig)
    dark = np.abs(np.nan_to_num(m[ys, xs])) > 0.6
    colours = ["white" if d else "black" for d in dark]
    star_y = ys + (0.32 if show_values else 0.5)
    stars = ax.scatter(xs + 0.5, star_y, marker="*", s=max(8.0, font * 4), c=colours,
                       linewidths=0)
    stars.set_gid("rg-significant")
    if show_values:
        for i in range(n):
            for j in range(n):
                if np.isfinite(m[i, j]):
                    ax.text(j + 0.5, i + 0.68, "%.2f" % m[i, j], ha="center",
                            va="center", fontsize=font * 0.85,
                            color="white" if abs(m[i, j]) > 0.6 else "black")
    return mesh


def _labels(ax, labels, side_in):
    n = len(labels)
    font = style.label_font(n, side_in)
    shown = style.thin_labels(n, side_in, font)
    ticks = [i + 0.5 for i in shown]
    ax.set_xticks(ticks)
    ax.set_xticklabels([style.plain(labels[i]) for i in shown], rotation=90,
                       fontsize=font)
    ax.set_yticks(ticks)
    ax.set_yticklabels([style.plain(labels[i]) for i in shown], fontsize=font)
    ax.tick_params(length=0)
    return font


def _layout(fig_size, n, labels, clustered):
    """Axes rectangles (figure fractions) for the heatmap, the tree and the
    colour bar, and the figure size: the heatmap square, its labels given
    the room their length needs."""
    font = 9.0
    label_in = min(3.0, max(len(x) for x in labels) * font * 0.55 / 72.0) + 0.1
    side = style.clamp(0.28 * n, 2.5, 20.0)
    tree = 0.12 * side if clustered else 0.0
    if fig_size:
        w, h = fig_size
        side = max(1.0, min(w - label_in - 1.4, h - label_in - tree - 0.7))
        tree = 0.12 * side if clustered else 0.0
    else:
        w, h = label_in + side + 1.4, label_in + side + tree + 0.7
    heat = [label_in / w, label_in / h, side / w, side / h]
    tree_rect = [heat[0], heat[1] + heat[3] + 0.05 / h, heat[2], tree / h]
    bar = [(label_in + side + 0.25) / w, heat[1] + heat[3] * 0.25, 0.15 / w,
           heat[3] * 0.5]
    return (w, h), side, heat, tree_rect, bar


def draw(args):
    names, rg, p = load(args.inputs)
    order, merges = trait_order(args.order, names, rg)
    if len(order) < 2:
        raise InputError("The inputs give fewer than two traits to correlate.")
    m = rg[np.ix_(order, order)]
    pm = p[np.ix_(order, order)]
    upper = np.triu(np.ones(pm.shape, bool), 1)
    sig_upper, _ = stats.significant(np.where(upper, pm, np.nan), args.alpha,
                                     args.correction)
    sig = sig_upper | sig_upper.T
    tests = int(np.isfinite(pm[upper]).sum())
    n = len(order)
    labels = [names[i] for i in order]
    size, side, heat, tree, bar = _layout(args.size, n, labels, bool(merges))
    fig = style.new_figure(None, size)
    ax = fig.add_axes(heat)
    show_values = args.values == "yes" or (args.values == "auto" and n <= 12)
    font = _labels(ax, labels, side)
    mesh = _cells(ax, m, sig, show_values, font)
    ax.set_xlim(0, n)
    ax.set_ylim(n, 0)
    for s in ("left", "bottom"):
        ax.spines[s].set_visible(False)
    if merges:
        _dendrogram(fig.add_axes(tree), order, merges, len(names))
    fig.colorbar(mesh, cax=fig.add_axes(bar), label="Genetic correlation (rg)")
    fig.suptitle(args.title or "Genetic correlation of %d traits" % n,
                 y=(tree[1] + tree[3]) + 0.25 / size[1], va="bottom")
    note = "* %s" % stats.correction_text(args.alpha, args.correction, tests)
    if np.isnan(m).any():
        note += "; grey: not estimated"
    ax.set_xlabel(note, fontsize=7, color="#444444", labelpad=6)
    return fig
