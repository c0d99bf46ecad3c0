"""manhattan: multi-trait against single-trait -log10 p along the genome.

One panel per trait: the multi-trait p-values point up, the single-trait
p-values of the same variants point down (when the single-trait inputs are
given), chromosomes in alternating shades, the threshold drawn on both
sides. Variants without a known position are left out and counted in the
panel's note; with no positions at all, variants are drawn in file order.
"""

import numpy as np

from plotting import association, stats, style


def add_arguments(p):
    association.add_arguments(p, 5e-8)


def default_out(args):
    return association.default_out(args, "manhattan")


def genome_x(chrom, bp):
    """x of each variant: its position plus the offset of its chromosome,
    chromosomes in number order with a small gap; NaN where unknown. Also
    the chromosomes and the middle x of each for the axis labels."""
    ok = np.isfinite(chrom) & np.isfinite(bp)
    x = np.full(len(chrom), np.nan)
    chroms = np.unique(chrom[ok])
    if len(chroms) == 0:
        return x, [], []
    spans = [np.nanmax(bp[ok & (chrom == c)]) for c in chroms]
    gap = 0.01 * sum(spans)
    offset, mids = 0.0, []
    for c, span in zip(chroms, spans):
        sel = ok & (chrom == c)
        x[sel] = bp[sel] + offset
        mids.append(offset + span / 2.0)
        offset += span + gap
    return x, list(chroms), mids


def chrom_label(c):
    words = {23: "X", 24: "Y", 25: "XY", 26: "MT"}
    return words.get(int(c), "%d" % int(c))


def _series(ax, x, y, shade, gid, sign, label):
    keep = np.isfinite(x) & np.isfinite(y)
    xs, ys, sh = x[keep], y[keep], shade[keep]
    idx = style.reduce_points(xs, ys)
    colours = np.where(sh[idx], label[1], label[2])
    pts = ax.scatter(xs[idx], sign * ys[idx], s=4, c=colours, linewidths=0,
                     rasterized=len(idx) > style.VECTOR_POINTS, label=label[0])
    pts.set_gid(gid)
    return pts


def _panel(ax, tr, k, args):
    have_pos = tr.chrom is not None and np.isfinite(tr.chrom).any()
    if have_pos:
        x, chroms, mids = genome_x(tr.chrom, tr.bp)
        shade = np.isfinite(tr.chrom) & (np.nan_to_num(tr.chrom) % 2 == 1)
    else:
        x = np.arange(len(tr.ids), dtype=float)
        chroms, mids = [], []
        shade = np.ones(len(tr.ids), bool)
    cut = -np.log10(args.alpha)
    multi = stats.neglog10_p_from_z(tr.multi_z)
    hits = int((multi > cut).sum())
    _series(ax, x, multi, shade, "manhattan-multi-%d" % k, 1.0,
            ("multi-trait (up): %d with p < %g" % (hits, args.alpha), style.BLUE, style.SKY))
    ax.axhline(cut, color=style.BLACK, linestyle="--", linewidth=0.7)
    if tr.single_z is not None:
        single = stats.neglog10_p_from_z(tr.single_z)
        s_hits = int((single > cut).sum())
        _series(ax, x, single, shade, "manhattan-single-%d" % k, -1.0,
                ("single-trait (down): %d with p < %g" % (s_hits, args.alpha),
                 style.VERMILLION, style.ORANGE))
        ax.axhline(-cut, color=style.BLACK, linestyle="--", linewidth=0.7)
        ax.axhline(0, color=style.GREY, linewidth=0.5)
        ax.yaxis.set_major_formatter(lambda v, _: "%g" % abs(v))
        # The same scale up and down, so heights compare at a glance.
        top = max(abs(v) for v in ax.get_ylim())
        ax.set_ylim(-top, top)
    ax.set_ylabel("-log10 p")
    if have_pos:
        ax.set_xticks(mids)
        font = style.label_font(len(chroms), ax.figure.get_size_inches()[0] * 0.8, 8)
        shown = style.thin_labels(len(chroms), ax.figure.get_size_inches()[0] * 0.8,
                                  font)
        ax.set_xticks([mids[i] for i in shown])
        ax.set_xticklabels([chrom_label(chroms[i]) for i in shown], fontsize=font)
        ax.set_xlabel("Chromosome")
    else:
        ax.set_xlabel("Variant (file order; no positions given)")
    missing = int((~np.isfinite(x)).sum())
    note = style.plain(tr.name) + ("" if not missing else
                      " (%d variants without a position not shown)" % missing)
    ax.set_title(note, loc="left", fontsize=9)
    ax.legend(loc="lower right", bbox_to_anchor=(1.0, 1.0), ncol=2, frameon=False,
              fontsize=7, markerscale=3, borderaxespad=0.2)


def draw(args):
    traits = association.load(args)
    per = 3.0 if any(t.single_z is not None for t in traits) else 2.2
    fig = style.new_figure(args.size, (10.0, 0.6 + per * len(traits)))
    axes = fig.subplots(len(traits), 1, squeeze=False)[:, 0]
    for k, (ax, tr) in enumerate(zip(axes, traits)):
        _panel(ax, tr, k, args)
    fig.suptitle(args.title or "Multi-trait against single-trait association")
    fig.tight_layout()
    return fig
