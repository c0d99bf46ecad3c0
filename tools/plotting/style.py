"""Shared look of the figures: the colour-blind-safe palette, figure sizes,
label thinning, point reduction for very large scatters, and saving.

Matplotlib runs on the Agg backend (no display). save() writes each format
to a temporary file beside the target and renames it, so a failed write
never leaves a figure that looks complete; it raises InputError naming the
file on failure.
"""

import os

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

from plotting.tables import InputError  # noqa: E402

# Okabe and Ito's palette, distinguishable under the common colour-vision
# deficiencies: blue, orange, bluish green, vermillion, reddish purple, sky
# blue, yellow, black.
PALETTE = ["#0072B2", "#E69F00", "#009E73", "#D55E00", "#CC79A7", "#56B4E9",
           "#F0E442", "#000000"]
BLUE, ORANGE, GREEN, VERMILLION, PURPLE, SKY, YELLOW, BLACK = PALETTE
GREY = "#999999"
LIGHT_GREY = "#DDDDDD"

# A diverging map from ColorBrewer, safe for colour-blind readers.
DIVERGING = "RdBu_r"

# Scatters with more points than this are reduced to one point per pixel
# cell, which draws the same picture from far fewer markers.
MAX_POINTS = 200000

# Scatters with more points than this are drawn as an image inside the SVG,
# which keeps the file small; fewer stay vector markers.
VECTOR_POINTS = 5000

matplotlib.rcParams.update({
    "svg.hashsalt": "varnel-plots",  # stable ids: identical runs, identical SVG
    "svg.fonttype": "none",          # text stays text, editable in the SVG
    "font.size": 9,
    "axes.titlesize": 10,
    "axes.spines.top": False,
    "axes.spines.right": False,
    "axes.prop_cycle": matplotlib.cycler(color=PALETTE),
})


def plain(text):
    """Text from the data shown as written: a "$" would otherwise start
    matplotlib's math notation."""
    return text.replace("$", r"\$")


def clamp(x, lo, hi):
    return max(lo, min(hi, x))


def new_figure(size, default, **kw):
    """A figure of the user's size (inches) or the figure's default."""
    w, h = size if size else default
    return plt.figure(figsize=(w, h), **kw)


def thin_labels(count, length_in, font_pt, keep=()):
    """Which of count evenly spaced labels to show along length_in inches at
    font_pt points: all when they fit, else every k-th plus those in keep
    (for example the significant ones)."""
    room = max(1, int(length_in * 72.0 / (font_pt * 1.25)))
    if count <= room:
        return list(range(count))
    step = -(-count // room)
    shown = set(range(0, count, step)) | set(keep)
    return sorted(shown)


def label_font(count, length_in, largest=9.0, smallest=5.0):
    """The largest font, between the bounds, at which count labels fit."""
    return clamp(length_in * 72.0 / (max(count, 1) * 1.25), smallest, largest)


def reduce_points(x, y, ax_size_px=(3000, 1000)):
    """Indices of the points to draw: all of them up to MAX_POINTS, else the
    first point of each occupied cell of a grid finer than the pixels."""
    n = len(x)
    if n <= MAX_POINTS:
        return np.arange(n)
    ok = np.isfinite(x) & np.isfinite(y)
    idx = np.nonzero(ok)[0]
    xs, ys = x[idx], y[idx]
    span = lambda v: (v.max() - v.min()) or 1.0  # noqa: E731
    gx = np.floor((xs - xs.min()) / span(xs) * ax_size_px[0]).astype(np.int64)
    gy = np.floor((ys - ys.min()) / span(ys) * ax_size_px[1]).astype(np.int64)
    _, first = np.unique(gx * (ax_size_px[1] + 1) + gy, return_index=True)
    return idx[np.sort(first)]


def save(fig, out, formats, dpi):
    """Writes <out>.<fmt> for each format; returns the paths written."""
    written = []
    for fmt in formats:
        path = "%s.%s" % (out, fmt)
        tmp = "%s.tmp-%d.%s" % (out, os.getpid(), fmt)
        meta = {"Date": None} if fmt == "svg" else {"Software": None}
        try:
            fig.savefig(tmp, format=fmt, dpi=dpi, metadata=meta,
                        bbox_inches="tight", pad_inches=0.1)
            os.replace(tmp, path)
        except OSError as e:
            try:
                os.remove(tmp)
            except OSError:
                pass
            raise InputError("Failed to write %s: %s." % (path, e.strerror or e))
        written.append(path)
    plt.close(fig)
    return written
