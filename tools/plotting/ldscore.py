"""ldscore: a look at LD Scores: along the genome, their distribution per
annotation, and their mean by minor allele frequency (or by chromosome when
the files have no MAF column).

Inputs are LD Score files (CHR, SNP, BP, optional CM and MAF, then one
column per annotation) or fileset prefixes: a prefix that is not a file is
read per chromosome as <prefix><chr>.l2.ldscore[.gz|.zst] for chromosomes
1 to 22 ("@" in the prefix stands for the chromosome number). --compare
draws the first annotation against another set's first column, joined on
SNP: LD Scores computed from a panel against a reference set, say.
"""

import os

import numpy as np

from plotting import association, manhattan, style
from plotting.tables import InputError, read_header, read_table

KIND = "an LD Score file (.l2.ldscore)"
FIXED = {"chr", "snp", "bp", "cm", "maf"}
SUFFIXES = (".l2.ldscore.gz", ".l2.ldscore", ".l2.ldscore.zst")
MAX_SERIES = 8


def add_arguments(p):
    p.add_argument("inputs", nargs="+", metavar="FILE",
                   help="LD Score files or per-chromosome fileset prefixes")
    p.add_argument("--annot", metavar="NAMES",
                   help="comma-separated annotation columns to draw (default all, "
                        "the first %d in the distribution panels)" % MAX_SERIES)
    p.add_argument("--compare", action="append", metavar="FILE",
                   help="another set of LD Scores (a file or prefix; repeat for "
                        "several files), drawn against the first annotation "
                        "variant by variant")


def default_out(args):
    base = args.inputs[0]
    for s in SUFFIXES:
        if base.endswith(s):
            return base[: -len(s)] + ".ldscore"
    return base.rstrip(".@") + ".ldscore"


def expand(path):
    """The files an input names: itself, or its per-chromosome files."""
    if os.path.isfile(path):
        return [path]
    found = []
    for c in range(1, 23):
        stem = path.replace("@", str(c)) if "@" in path else path + str(c)
        for s in SUFFIXES:
            if os.path.isfile(stem + s):
                found.append(stem + s)
                break
    if not found:
        raise InputError("Failed to open %s: no such file, nor per-chromosome files "
                         "%s<chr>.l2.ldscore.gz." % (path, path))
    return found


def _annotations(path):
    names = read_header(path, KIND)
    low = [n.lower() for n in names]
    for need in ("CHR", "SNP", "BP"):
        if need.lower() not in low:
            raise InputError("%s is not %s: it has no %s column." % (path, KIND, need))
    annots = [n for n in names if n.lower() not in FIXED]
    if not annots:
        raise InputError("%s is not %s: it has no LD Score column." % (path, KIND))
    return annots, "maf" in low


class LdScores:
    """The columns of a set of LD Score files, concatenated: chromosome
    codes, positions, SNP IDs, MAF (or None) and one array per chosen
    annotation, in column order."""

    def __init__(self, parts, chosen, has_maf, file_ct):
        cat = lambda key: np.concatenate([t[key] for t in parts])  # noqa: E731
        self.chrom = cat("chr")
        self.bp = cat("bp")
        self.snp = [v for t in parts for v in t["snp"]]
        self.maf = cat("maf") if has_maf else None
        self.scores = {n: cat("l2:" + n) for n in chosen}
        self.file_ct = file_ct


def load(paths, wanted):
    """The LdScores of the files the inputs name."""
    files = [f for p in paths for f in expand(p)]
    annots, has_maf = _annotations(files[0])
    chosen = annots
    if wanted:
        chosen = [w for w in wanted.split(",") if w]
        for w in chosen:
            if w not in annots:
                raise InputError("--annot names %s; %s has %s." %
                                 (w, files[0], ", ".join(annots)))
    parts = []
    for f in files:
        a, m = _annotations(f)
        if a != annots or m != has_maf:
            raise InputError("%s has other columns than %s." % (f, files[0]))
        numeric = {"bp": (["BP"], True)}
        if has_maf:
            numeric["maf"] = (["MAF"], True)
        numeric.update({"l2:" + n: ([n], True) for n in chosen})
        t = read_table(f, KIND, numeric, text={"chr": (["CHR"], True),
                                               "snp": (["SNP"], True)})
        t.columns["chr"] = np.array([association.chrom_code(c) for c in t["chr"]])
        parts.append(t)
    if sum(t.rows for t in parts) == 0:
        raise InputError("%s has no variants." % files[0])
    return LdScores(parts, chosen, has_maf, len(files))


def _genome(ax, chrom, bp, name, l2):
    x, chroms, mids = manhattan.genome_x(chrom, bp)
    shade = np.nan_to_num(chrom) % 2 == 1
    keep = np.isfinite(x) & np.isfinite(l2)
    xs, ys, sh = x[keep], l2[keep], shade[keep]
    idx = style.reduce_points(xs, ys)
    pts = ax.scatter(xs[idx], ys[idx], s=3, linewidths=0,
                     c=np.where(sh[idx], style.BLUE, style.SKY),
                     rasterized=len(idx) > style.VECTOR_POINTS)
    pts.set_gid("ldscore-genome")
    width = ax.figure.get_size_inches()[0] * 0.8
    font = style.label_font(len(chroms), width, 8)
    shown = style.thin_labels(len(chroms), width, font)
    ax.set_xticks([mids[i] for i in shown])
    ax.set_xticklabels([manhattan.chrom_label(chroms[i]) for i in shown], fontsize=font)
    ax.set_xlabel("Chromosome")
    ax.set_ylabel("LD Score")
    ax.set_title("%s along the genome" % style.plain(name), loc="left", fontsize=9)


def _distribution(ax, scores):
    names = list(scores)[:MAX_SERIES]
    finite = np.concatenate([v[np.isfinite(v)] for v in scores.values()])
    lo, hi = (finite.min(), finite.max()) if len(finite) else (0.0, 1.0)
    bins = np.linspace(lo, hi if hi > lo else lo + 1.0, 60)
    for j, n in enumerate(names):
        v = scores[n]
        ax.hist(v[np.isfinite(v)], bins=bins, histtype="step", linewidth=1.1,
                color=style.PALETTE[j], label=style.plain(n), log=True)
    ax.set_xlabel("LD Score")
    ax.set_ylabel("Variants")
    ax.set_title("Distribution", loc="left", fontsize=9)
    if len(names) > 1:
        ax.legend(frameon=False, fontsize=6)


def _by_maf(ax, maf, scores):
    edges = np.linspace(0.0, 0.5, 11)
    mids = (edges[:-1] + edges[1:]) / 2.0
    which = np.clip(np.digitize(maf, edges) - 1, 0, len(mids) - 1)
    for j, n in enumerate(list(scores)[:MAX_SERIES]):
        v = scores[n]
        means = [np.nanmean(v[which == b]) if (which == b).any() else np.nan
                 for b in range(len(mids))]
        ax.plot(mids, means, marker="o", markersize=3, color=style.PALETTE[j],
                label=style.plain(n))
    ax.set_xlabel("Minor allele frequency")
    ax.set_ylabel("Mean LD Score")
    ax.set_title("By minor allele frequency", loc="left", fontsize=9)


def _by_chrom(ax, chrom, scores):
    name = list(scores)[0]
    v = scores[name]
    chroms = np.unique(chrom[np.isfinite(chrom)])
    means = [np.nanmean(v[chrom == c]) for c in chroms]
    ax.bar(np.arange(len(chroms)), means, color=style.BLUE)
    ax.set_xticks(np.arange(len(chroms)))
    ax.set_xticklabels([manhattan.chrom_label(c) for c in chroms], fontsize=6)
    ax.set_xlabel("Chromosome")
    ax.set_ylabel("Mean LD Score (%s)" % style.plain(name))
    ax.set_title("By chromosome", loc="left", fontsize=9)


def _compare(ax, ld, other, other_name):
    """The first annotation's LD Score against another set's, variant by
    variant (joined on SNP), with the line y = x and the correlation."""
    name = list(ld.scores)[0]
    theirs = list(other.scores)[0]
    rows = association.rows_of(ld.snp, other.snp)
    x = association.take(rows, other.scores[theirs])
    y = ld.scores[name]
    ok = np.isfinite(x) & np.isfinite(y)
    if not ok.any():
        raise InputError("%s shares no variant with %s." % (other_name, "the inputs"))
    idx = np.nonzero(ok)[0][style.reduce_points(x[ok], y[ok])]
    pts = ax.scatter(x[idx], y[idx], s=3, linewidths=0, color=style.BLUE,
                     rasterized=len(idx) > style.VECTOR_POINTS)
    pts.set_gid("ldscore-compare")
    top = max(float(x[ok].max()), float(y[ok].max()), 1.0)
    ax.plot([0, top], [0, top], color=style.GREY, linewidth=0.8)
    r = np.corrcoef(x[ok], y[ok])[0, 1] if ok.sum() > 1 else np.nan
    ax.set_xlabel("%s (%s)" % (style.plain(theirs), style.plain(other_name)))
    ax.set_ylabel(style.plain(name))
    ax.set_title("Against %s: %d shared variants, r = %.3f" %
                 (style.plain(other_name), int(ok.sum()), r), loc="left", fontsize=9)


def draw(args):
    ld = load(args.inputs, args.annot)
    other = load(args.compare, None) if args.compare else None
    cols = 3 if other else 2
    fig = style.new_figure(args.size, (5.0 * cols, 6.5))
    grid = fig.add_gridspec(2, cols, height_ratios=(1.0, 1.1))
    first = list(ld.scores)[0]
    _genome(fig.add_subplot(grid[0, :]), ld.chrom, ld.bp, first, ld.scores[first])
    _distribution(fig.add_subplot(grid[1, 0]), ld.scores)
    if ld.maf is not None:
        _by_maf(fig.add_subplot(grid[1, 1]), ld.maf, ld.scores)
    else:
        _by_chrom(fig.add_subplot(grid[1, 1]), ld.chrom, ld.scores)
    if other:
        _compare(fig.add_subplot(grid[1, 2]), ld, other, args.compare[0])
    more = "" if len(ld.scores) <= MAX_SERIES else \
        " (first %d of %d annotations in the lower panels)" % (MAX_SERIES, len(ld.scores))
    fig.suptitle(args.title or "LD Scores of %d variants from %d file%s%s" %
                 (len(ld.chrom), ld.file_ct, "" if ld.file_ct == 1 else "s", more))
    fig.tight_layout()
    return fig
