"""The per-variant association results the manhattan and qq figures share.

Two ways in:
- a `.velmar` file (ID, then BETA, SE and Z per trait) with, optionally, the
  run's single-trait inputs (--single, in trait order; Z, or BETA or OR
  with SE, as velmar reads them) and a positions table (--positions: any
  table with SNP, CHR and BP columns, such as velmar's --ldscore file);
- per-trait files `<prefix>.trait<k>.txt` (SNP, CHR and BP when the run's
  inputs had them, the single-trait Z as Z or input_z, and velmar_z), which
  carry both and the positions.

Single-trait values are joined to the multi-trait variants by ID (first row
of an ID). Positions come from the per-trait file, else --positions, else
the single-trait inputs when they have CHR and BP; without any, variants
are drawn in file order.
"""

import re

import numpy as np

from plotting.tables import InputError, display_name, read_header, read_table

KIND_VELMAR = "a multi-trait results file (.velmar)"
KIND_TRAIT = "a per-trait multi-trait results file (<prefix>.trait<k>.txt)"
KIND_SINGLE = "a GWAS summary-statistics file"
KIND_POSITIONS = "a table of variant positions (SNP, CHR, BP)"

ID_NAMES = ["SNP", "ID", "RSID", "MARKERNAME", "VARIANT_ID"]
CHR_NAMES = ["CHR", "CHROM", "CHROMOSOME"]
BP_NAMES = ["BP", "POS", "POSITION", "BASE_PAIR_LOCATION"]
Z_NAMES = ["Z", "ZSCORE", "Z_SCORE", "T_STAT", "STAT"]
BETA_NAMES = ["BETA", "B", "EFFECT", "LOG_ODDS"]
OR_NAMES = ["OR", "ODDS_RATIO"]
SE_NAMES = ["SE", "STDERR", "STANDARD_ERROR"]
SINGLE_SUFFIXES = (".sumstats.gz", ".sumstats", ".txt.gz", ".txt.zst", ".txt", ".gz")
_CHR_WORDS = {"X": 23, "Y": 24, "XY": 25, "M": 26, "MT": 26}


class Trait:
    """One trait's variants: IDs, multi-trait Z, single-trait Z (NaN where
    the single-trait input lacks the variant; None without an input), and
    chromosome and position (NaN where unknown; None when no input has
    positions)."""

    def __init__(self, name, ids, multi_z):
        self.name = name
        self.ids = ids
        self.multi_z = multi_z
        self.single_z = None
        self.chrom = None
        self.bp = None


def add_arguments(p, alpha_default):
    p.add_argument("inputs", nargs="+", metavar="FILE",
                   help="a .velmar file, or per-trait files <prefix>.trait<k>.txt")
    p.add_argument("--single", action="append", metavar="FILES",
                   help="the single-trait inputs of the .velmar run, comma-separated "
                        "in trait order")
    p.add_argument("--positions", metavar="FILE",
                   help="a table with SNP, CHR and BP columns (velmar's --ldscore "
                        "file does) placing the .velmar variants on the genome")
    p.add_argument("--traits", metavar="K,K",
                   help="trait numbers to draw, comma-separated (default all)")
    p.add_argument("--alpha", type=float, default=alpha_default,
                   help="significance threshold (default %g)" % alpha_default)


def chrom_code(text):
    """Chromosome number of "1".."22", "X", "chr7"...; NaN when unknown."""
    t = text.upper()
    if t.startswith("CHR"):
        t = t[3:]
    if t.isdigit():
        return float(int(t))
    return float(_CHR_WORDS.get(t, np.nan))


def rows_of(target_ids, source_ids):
    """For each target ID the row of its first occurrence among the source
    IDs, -1 where the source lacks it."""
    if target_ids == source_ids:
        return np.arange(len(target_ids))
    index = {}
    for i, v in enumerate(source_ids):
        index.setdefault(v, i)
    get = index.get
    return np.fromiter((get(v, -1) for v in target_ids), dtype=np.int64,
                       count=len(target_ids))


def take(rows, values):
    """values at rows, NaN where the row is -1."""
    out = np.full(len(rows), np.nan)
    ok = rows >= 0
    out[ok] = values[rows[ok]]
    return out


def _selected(traits_arg, count, path):
    if not traits_arg:
        return list(range(1, count + 1))
    try:
        ks = [int(x) for x in traits_arg.split(",") if x]
    except ValueError:
        raise InputError("--traits takes trait numbers such as 1,3.")
    for k in ks:
        if not 1 <= k <= count:
            raise InputError("--traits names trait %d; %s has %d." % (k, path, count))
    return ks


def _velmar_traits(path):
    names = read_header(path, KIND_VELMAR)
    count = (len(names) - 1) // 3
    expect = ["ID"] + [c % k for k in range(1, count + 1)
                       for c in ("BETA%d", "SE%d", "Z%d")]
    if count < 1 or [n.upper() for n in names] != expect:
        raise InputError("%s is not %s: its header is not ID, BETA1, SE1, Z1, ..." %
                         (path, KIND_VELMAR))
    return count


def _single_z(path):
    numeric = {"z": (Z_NAMES, False), "beta": (BETA_NAMES, False),
               "or": (OR_NAMES, False), "se": (SE_NAMES, False),
               "chr_bp": (BP_NAMES, False)}
    t = read_table(path, KIND_SINGLE, numeric, text={"id": (ID_NAMES, True),
                                                     "chr": (CHR_NAMES, False)},
                   strict=False)
    if t.has("z"):
        z = t["z"]
    elif t.has("se") and t.has("beta"):
        z = t["beta"] / t["se"]
    elif t.has("se") and t.has("or"):
        with np.errstate(divide="ignore", invalid="ignore"):
            z = np.log(t["or"]) / t["se"]
    else:
        raise InputError("%s needs a Z column, or BETA and SE, or OR and SE." % path)
    return t, z


def _positions(path):
    t = read_table(path, KIND_POSITIONS, {"bp": (BP_NAMES, True)},
                   text={"id": (ID_NAMES, True), "chr": (CHR_NAMES, True)},
                   strict=False)
    return t["id"], np.array([chrom_code(c) for c in t["chr"]]), t["bp"]


def _from_velmar(args, path):
    count = _velmar_traits(path)
    ks = _selected(args.traits, count, path)
    singles = [f for group in (args.single or []) for f in group.split(",") if f]
    if singles and len(singles) != count:
        raise InputError("--single lists %d files; %s has %d traits." %
                         (len(singles), path, count))
    t = read_table(path, KIND_VELMAR, {k: (["Z%d" % k], True) for k in ks},
                   text={"id": (["ID"], True)})
    if t.rows == 0:
        raise InputError("%s has no variants." % path)
    pos = _positions(args.positions) if args.positions else None
    pos_rows = rows_of(t["id"], pos[0]) if pos is not None else None
    traits = []
    for k in ks:
        name = display_name(singles[k - 1], SINGLE_SUFFIXES) if singles else "trait %d" % k
        tr = Trait(name, t["id"], t[k])
        if pos is not None:
            tr.chrom = take(pos_rows, pos[1])
            tr.bp = take(pos_rows, pos[2])
        if singles:
            s, z = _single_z(singles[k - 1])
            rows = rows_of(tr.ids, s["id"])
            tr.single_z = take(rows, z)
            if pos is None and s.has("chr") and s.has("chr_bp"):
                tr.chrom = take(rows, np.array([chrom_code(c) for c in s["chr"]]))
                tr.bp = take(rows, s["chr_bp"])
        traits.append(tr)
    return traits


def _from_trait_file(path):
    numeric = {"z": (["Z", "input_z"], True), "mz": (["velmar_z"], True),
               "bp": (BP_NAMES, False)}
    t = read_table(path, KIND_TRAIT, numeric,
                   text={"id": (["SNP"], True), "chr": (CHR_NAMES, False)})
    if t.rows == 0:
        raise InputError("%s has no variants." % path)
    m = re.search(r"\.(trait\d+)\.txt", path)
    tr = Trait(m.group(1) if m else display_name(path, (".txt",)), t["id"], t["mz"])
    tr.single_z = t["z"]
    if t.has("chr") and t.has("bp"):
        tr.chrom = np.array([chrom_code(c) for c in t["chr"]])
        tr.bp = t["bp"]
    return tr


def load(args):
    """The traits to draw, in order."""
    first = args.inputs[0]
    names = [n.lower() for n in read_header(first, KIND_VELMAR)]
    if "velmar_z" in names:
        if args.single:
            raise InputError("%s is a per-trait file, which holds the single-trait Z "
                             "itself; --single goes with a .velmar file." % first)
        ks = _selected(args.traits, len(args.inputs), first)
        traits = [_from_trait_file(args.inputs[k - 1]) for k in ks]
        if args.positions:
            ids, chrom, bp = _positions(args.positions)
            for tr in traits:
                if tr.chrom is None:
                    rows = rows_of(tr.ids, ids)
                    tr.chrom, tr.bp = take(rows, chrom), take(rows, bp)
        return traits
    if len(args.inputs) > 1:
        raise InputError("%s is not %s; several inputs must all be per-trait files." %
                         (first, KIND_TRAIT))
    return _from_velmar(args, first)


def default_out(args, figure):
    base = args.inputs[0]
    for s in (".velmar", ".txt"):
        if base.endswith(s):
            base = base[: -len(s)]
            break
    return base + "." + figure
