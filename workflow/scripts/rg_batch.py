#!/usr/bin/python3
"""Genetic correlation across every pair of a batch, in tiles.

  rg_batch.py tile --tessar <prog> --munge-dir <dir> --out <prefix>
      --rows a,b,... --cols c,d,... [--diagonal] -- <tessar options>
  rg_batch.py merge --munge-dir <dir> --traits a,b,... --out <prefix>
      <tile prefix> ...

A tile is the rectangle of pairs (row trait, column trait); a diagonal tile
(rows equal to columns) holds each pair i < j once. Traits whose munge step
did not end "ok" (their status file in --munge-dir) are left out; the
summaries name them. The tile records each program run it makes in
<prefix>.commands, one command line a line, and writes <prefix>.pairs.tsv: trait1, trait2,
then the columns of tessar's .rg table after p1 and p2, copied as printed,
and a note column with the reason when a pair has no estimate.

merge reads the tiles' pair tables and writes, over the traits that munged
(in sheet order):
  <prefix>.rg.tsv          every pair once, in sheet order (i, then j > i)
  <prefix>.rg.matrix       rg, square, labelled, "trait" in the corner
  <prefix>.rg_se.matrix, <prefix>.rg_p.matrix, <prefix>.gcov_int.matrix
The diagonal of the rg matrix is 1, of the others NA; a pair without an
estimate is NA. Exits 1 with an "Error:" line when a tile's table is missing
or a pair is missing from every tile.
"""
import os
import shlex
import subprocess
import sys

import step

QUANTITIES = (("rg.matrix", "rg", "1"), ("rg_se.matrix", "se", "NA"),
              ("rg_p.matrix", "p", "NA"), ("gcov_int.matrix", "gcov_int", "NA"))


def munged(munge_dir, names):
    """The names whose munge step ended ok, in the given order."""
    return [n for n in names
            if step.read_status(os.path.join(munge_dir, n + ".status")).get("status") == "ok"]


def read_table(path):
    with open(path, encoding="utf-8") as handle:
        lines = handle.read().rstrip("\n").split("\n")
    header = lines[0].split("\t")
    rows = [line.split("\t") for line in lines[1:] if line]
    return header, rows


def run_pair(opts, row, col, index, extra):
    """One `tessar --rg row,col`; returns (columns, values) or (None, note)
    when the run refused its input. One pair a run: with more files, --rg
    reports the first trait's heritability from its first pair only."""
    path = lambda n: os.path.join(opts["munge-dir"], n + ".sumstats")
    prefix = "%s.pair%d" % (opts["out"], index)
    command = [opts["tessar"], "--rg", path(row) + "," + path(col), "--out", prefix] + extra
    with open(opts["out"] + ".commands", "a", encoding="utf-8") as record:
        record.write(" ".join(shlex.quote(a) for a in command) + "\n")
    with open(prefix + ".out", "w", encoding="utf-8") as log:
        code = subprocess.call(command, stdout=log, stderr=subprocess.STDOUT)
    if code == 1:
        return None, step.error_line(prefix + ".out")
    if code != 0:
        raise RuntimeError("%s ended with status %d (see %s.out)" % (opts["tessar"], code, prefix))
    header, rows = read_table(prefix + ".rg")
    if len(rows) != 1:
        return None, "no estimate in %s.rg" % prefix
    return header[2:], rows[0][2:]


def tile(opts, extra):
    if os.path.exists(opts["out"] + ".commands"):
        os.remove(opts["out"] + ".commands")
    rows = munged(opts["munge-dir"], opts["rows"].split(","))
    cols = munged(opts["munge-dir"], opts["cols"].split(","))
    columns, lines = None, []
    for row in rows:
        partners = cols[cols.index(row) + 1:] if opts["diagonal"] else cols
        for col in partners:
            names, result = run_pair(opts, row, col, len(lines), extra)
            if names is None:
                lines.append([row, col, "", result])
            else:
                columns = columns or names
                lines.append([row, col, "\t".join(result), ""])
    columns = columns or ["rg", "se", "z", "p", "h2_p1", "h2_p1_se", "h2_obs", "h2_obs_se",
                          "h2_int", "h2_int_se", "gcov", "gcov_se", "gcov_int", "gcov_int_se"]
    tmp = opts["out"] + ".pairs.tsv.tmp"
    with open(tmp, "w", encoding="utf-8") as out:
        out.write("\t".join(["trait1", "trait2"] + columns + ["note"]) + "\n")
        for r1, r2, values, note in lines:
            values = values or "\t".join(["NA"] * len(columns))
            out.write("\t".join([r1, r2, values, note]) + "\n")
    os.replace(tmp, opts["out"] + ".pairs.tsv")
    return 0


def write_matrix(path, names, cell, diagonal):
    with open(path, "w", encoding="utf-8") as out:
        out.write("\t".join(["trait"] + names) + "\n")
        for a in names:
            out.write("\t".join([a] + [diagonal if a == b else cell(a, b) for b in names]) + "\n")


def merge(opts, tiles):
    names = munged(opts["munge-dir"], opts["traits"].split(","))
    header, pairs = None, {}
    for prefix in tiles:
        try:
            header, rows = read_table(prefix + ".pairs.tsv")
        except OSError as err:
            sys.stderr.write("Error: cannot read the tile %s.pairs.tsv: %s.\n" % (prefix, err.strerror))
            return 1
        for r in rows:
            pairs[(r[0], r[1])] = r
    order = {n: i for i, n in enumerate(names)}
    wanted = [(a, b) for a in names for b in names if order[a] < order[b]]
    missing = [p for p in wanted if p not in pairs]
    if missing:
        sys.stderr.write("Error: no tile holds the pair %s, %s.\n" % missing[0])
        return 1
    with open(opts["out"] + ".rg.tsv", "w", encoding="utf-8") as out:
        if header:
            out.write("\t".join(header) + "\n")
        for key in wanted:
            out.write("\t".join(pairs[key]) + "\n")
    for suffix, column, diagonal in QUANTITIES:
        col = header.index(column) if header else 0

        def cell(a, b, col=col):
            key = (a, b) if order[a] < order[b] else (b, a)
            return pairs[key][col]
        write_matrix("%s.%s" % (opts["out"], suffix), names, cell, diagonal)
    return 0


def parse(argv):
    opts = {"diagonal": False}
    rest, i = [], 0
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
    if len(argv) < 2 or argv[1] not in ("tile", "merge"):
        sys.stderr.write("Error: usage: rg_batch.py tile|merge ....\n")
        return 2
    opts, rest, extra = parse(argv[2:])
    try:
        if argv[1] == "tile":
            return tile(opts, extra)
        return merge(opts, rest)
    except (KeyError, RuntimeError) as err:
        sys.stderr.write("Error: rg_batch.py %s: %s.\n" % (argv[1], err))
        return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
