#!/usr/bin/python3
"""Genetic correlation across every pair of a batch, in one run or in tiles.

  rg_batch.py all --tessar <prog> --munge-dir <dir> --traits a,b,...
      --out <prefix> [--work <prefix>] -- <tessar options>
  rg_batch.py tile --tessar <prog> --munge-dir <dir> --rows a,b,...
      --cols c,d,... [--diagonal] --out <prefix> -- <tessar options>
  rg_batch.py merge --munge-dir <dir> --traits a,b,... --out <prefix>
      <tile prefix> ...

Only traits whose munge step ended "ok" (<munge-dir>/<name>.status) take
part; the summaries name the others. Each run is `tessar --rg-all` on a list
file (<work>.list: the munged file and the trait's name per line; --work
defaults to --out), its output in <work>.out and its command line in
<work>.commands.

all: one run over the traits, writing tessar's own <prefix>.rg, the four
matrices (.rg.matrix, .rg_se.matrix, .rg_p.matrix, .gcov_int.matrix) and
.rg.traits.

tile: the pairs of the row traits with the column traits (each pair i < j
once when --diagonal, rows then equal to columns), as a `--rg-tile` run on a
list of the tile's own traits; writes <prefix>.rg.tile. A tile whose traits
give no pair writes a tile with its first line only.

merge: the tiles' pairs and traits assembled by trait name into the files
that `all` writes, the same byte for byte: pairs in sheet order (i, then
j > i), the diagonal of the rg matrix 1, of rg_se and rg_p NA, of gcov_int
the trait's own intercept. Tiles own their lists, so a changed trait reruns
only the tiles that hold it. An "Error:" line and exit status 1 when a tile
is unreadable or no tile holds a pair.
"""
import os
import shlex
import subprocess
import sys

import step

TILE_MAGIC = "#tessar-rg-tile"
RG_HEADER = ("p1\tp2\trg\tse\tz\tp\th2_p1\th2_p1_se\th2_obs\th2_obs_se\th2_int\th2_int_se"
             "\tgcov\tgcov_se\tgcov_int\tgcov_int_se")


class BatchError(Exception):
    pass


def munged(munge_dir, names):
    """The names whose munge step ended ok, in the given order."""
    return [n for n in names if n and step.read_status(
        os.path.join(munge_dir, n + ".status")).get("status") == "ok"]


def run_list(opts, names, extra, tile_text):
    """`tessar --rg-all` over the names, with --rg-tile when given."""
    prefix = opts.get("work", opts["out"])
    with open(prefix + ".list", "w", encoding="utf-8") as out:
        for name in names:
            out.write("%s\t%s\n" % (os.path.join(opts["munge-dir"], name + ".sumstats"), name))
    command = [opts["tessar"], "--rg-all", "--rg-list", prefix + ".list"]
    command += ["--rg-tile", tile_text] if tile_text else []
    command += extra + ["--out", opts["out"]]
    with open(prefix + ".commands", "w", encoding="utf-8") as record:
        record.write(" ".join(shlex.quote(a) for a in command) + "\n")
    with open(prefix + ".out", "w", encoding="utf-8") as log:
        code = subprocess.call(command, stdout=log, stderr=subprocess.STDOUT)
    if code != 0:
        raise BatchError("%s --rg-all ended with status %d: %s" % (
            opts["tessar"], code, step.error_line(prefix + ".out")))


def write_text(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as out:
        out.write(text)
    os.replace(tmp, path)


def run_all(opts, extra):
    names = munged(opts["munge-dir"], opts["traits"].split(","))
    if len(names) >= 2:
        run_list(opts, names, extra, None)
        return 0
    # Fewer than two traits munged: no pair, and files that say so.
    write_table(opts["out"], [], {}, {})
    return 0


def tile(opts, extra):
    rows = munged(opts["munge-dir"], opts["rows"].split(","))
    cols = munged(opts["munge-dir"], opts["cols"].split(","))
    if opts.get("diagonal"):
        names, tile_text = rows, "1-%d,1-%d" % (len(rows), len(rows))
        usable = len(rows) >= 2
    else:
        names = rows + cols
        tile_text = "1-%d,%d-%d" % (len(rows), len(rows) + 1, len(rows) + len(cols))
        usable = bool(rows) and bool(cols)
    if usable:
        run_list(opts, names, extra, tile_text)
    else:
        write_text(opts["out"] + ".rg.tile", "%s\t0\tnone\n" % TILE_MAGIC)
    return 0


def read_tile(prefix, traits, pairs):
    """Adds a tile's traits ({name: [file, h2, h2_se, int, int_se]}) and
    pairs ({(name, name): [rg, se, p, gcov_int, .rg row]})."""
    path = prefix + ".rg.tile"
    try:
        with open(path, encoding="utf-8") as handle:
            lines = handle.read().split("\n")
    except OSError as err:
        raise BatchError("cannot read the tile %s: %s" % (path, err.strerror))
    if not lines[0].startswith(TILE_MAGIC):
        raise BatchError("%s is not a tile of tessar --rg-tile" % path)
    index = {}
    for line in lines[1:]:
        fields = line.split("\t")
        if fields[0] == "trait" and len(fields) == 8:
            index[fields[1]] = fields[2]
            traits[fields[2]] = fields[3:]
        elif fields[0] == "pair" and len(fields) > 7:
            key = (index.get(fields[1]), index.get(fields[2]))
            if None in key:
                raise BatchError("%s names a pair of traits it does not list" % path)
            pairs[key] = fields[3:7] + ["\t".join(fields[7:])]
        elif line:
            raise BatchError("%s has a line that is neither a trait nor a pair" % path)


def write_table(prefix, names, traits, pairs):
    order = {n: i for i, n in enumerate(names)}
    key = lambda a, b: (a, b) if order[a] < order[b] else (b, a)
    rg = [RG_HEADER] + [pairs[(a, b)][4] for a in names for b in names if order[a] < order[b]]
    write_text(prefix + ".rg", "\n".join(rg) + "\n")
    diag = {0: lambda n: "1", 1: lambda n: "NA", 2: lambda n: "NA", 3: lambda n: traits[n][3]}
    for column, suffix in enumerate(("rg.matrix", "rg_se.matrix", "rg_p.matrix", "gcov_int.matrix")):
        lines = ["\t".join(["trait"] + names)]
        for a in names:
            cells = [diag[column](a) if a == b else pairs[key(a, b)][column] for b in names]
            lines.append("\t".join([a] + cells))
        write_text("%s.%s" % (prefix, suffix), "\n".join(lines) + "\n")
    lines = ["trait\tfile\th2\th2_se\tintercept\tintercept_se"]
    lines += ["\t".join([n] + traits[n]) for n in names]
    write_text(prefix + ".rg.traits", "\n".join(lines) + "\n")


def merge(opts, tiles):
    names = munged(opts["munge-dir"], opts["traits"].split(","))
    names = names if len(names) >= 2 else []
    traits, pairs = {}, {}
    for prefix in tiles:
        read_tile(prefix, traits, pairs)
    order = {n: i for i, n in enumerate(names)}
    for a in names:
        if a not in traits:
            raise BatchError("no tile holds the trait %s" % a)
        for b in names:
            if order[a] < order[b] and (a, b) not in pairs:
                raise BatchError("no tile holds the pair %s, %s" % (a, b))
    write_table(opts["out"], names, traits, pairs)
    return 0


def parse(argv):
    opts, rest, i = {}, [], 0
    while i < len(argv):
        arg = argv[i]
        if arg == "--":
            return opts, rest, argv[i + 1:]
        if arg == "--diagonal":
            opts["diagonal"] = True
        elif arg.startswith("--") and i + 1 < len(argv):
            opts[arg[2:]] = argv[i + 1]
            i += 1
        else:
            rest.append(arg)
        i += 1
    return opts, rest, []


def main(argv):
    if len(argv) < 2 or argv[1] not in ("all", "tile", "merge"):
        sys.stderr.write("Error: usage: rg_batch.py all|tile|merge ....\n")
        return 2
    opts, rest, extra = parse(argv[2:])
    try:
        if argv[1] == "all":
            return run_all(opts, extra)
        if argv[1] == "tile":
            return tile(opts, extra)
        return merge(opts, rest)
    except (BatchError, KeyError, OSError) as err:
        sys.stderr.write("Error: rg_batch.py %s: %s.\n" % (argv[1], err))
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
