"""qq: QQ plots of multi-trait and single-trait p-values.

One panel per trait: observed against expected -log10 p, one point per
variant with a finite statistic, for the multi-trait results and (when the
single-trait inputs are given) the single-trait results of the same
variants, over the null line and its pointwise 95% band; the legend gives
each series' genomic-control lambda.
"""

import math

import numpy as np

from plotting import association, stats, style


def add_arguments(p):
    association.add_arguments(p, 5e-8)


def default_out(args):
    return association.default_out(args, "qq")


def qq_points(z):
    """(expected, observed) -log10 p of the finite Z values, largest first."""
    obs = stats.neglog10_p_from_z(z)
    obs = np.sort(obs[np.isfinite(obs)])[::-1]
    n = len(obs)
    expected = -np.log10((np.arange(1, n + 1) - 0.5) / n)
    return expected, obs


def _series(ax, z, colour, gid, what):
    x, y = qq_points(z)
    idx = style.reduce_points(x, y)
    lam = stats.lambda_gc(z)
    pts = ax.scatter(x[idx], y[idx], s=6, color=colour, linewidths=0,
                     rasterized=len(idx) > style.VECTOR_POINTS,
                     label="%s: lambda %.3f, %d variants" % (what, lam, len(x)))
    pts.set_gid(gid)
    return x, y


def _panel(ax, tr, k, args):
    tops = []
    if tr.single_z is not None:
        tops.append(_series(ax, tr.single_z, style.VERMILLION, "qq-single-%d" % k,
                            "single-trait"))
    tops.append(_series(ax, tr.multi_z, style.BLUE, "qq-multi-%d" % k, "multi-trait"))
    top = max([x[0] for x, _ in tops if len(x)] + [1.0])
    n = max([len(x) for x, _ in tops] + [0])
    exp, lower, upper = stats.qq_band(n)
    band = ax.fill_between(exp, lower, upper, color=style.LIGHT_GREY, linewidth=0,
                           zorder=0, label="95% band under the null")
    band.set_gid("qq-band-%d" % k)
    ax.plot([0, top], [0, top], color=style.GREY, linewidth=0.8)
    cut = -math.log10(args.alpha)
    ax.axhline(cut, color=style.BLACK, linestyle="--", linewidth=0.7)
    ax.set_xlabel("Expected -log10 p")
    ax.set_ylabel("Observed -log10 p")
    ax.set_title(style.plain(tr.name), fontsize=9)
    ax.legend(loc="lower right", frameon=False, fontsize=7, markerscale=2)


def draw(args):
    traits = association.load(args)
    cols = min(len(traits), 4)
    rows = -(-len(traits) // cols)
    fig = style.new_figure(args.size, (0.4 + 3.6 * cols, 0.6 + 3.6 * rows))
    axes = fig.subplots(rows, cols, squeeze=False).ravel()
    for k, tr in enumerate(traits):
        _panel(axes[k], tr, k, args)
    for ax in axes[len(traits):]:
        ax.axis("off")
    fig.suptitle(args.title or "QQ plot of multi-trait and single-trait p-values")
    fig.tight_layout()
    return fig
