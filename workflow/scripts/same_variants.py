#!/usr/bin/python3
"""Checks that computed LD Scores list the variants of the baseline's.

  same_variants.py <computed .l2.ldscore.gz> <baseline .l2.ldscore[.gz|.bz2]>

The partitioned regression reads the annotations' LD Scores beside the
baseline's, row by row, and refuses files whose variants differ. Checking
each chromosome once, when its LD Scores are made, reports a panel that
does not match the baseline once, before any trait's regression runs,
rather than as a failure of every trait.

Compares the sets of IDs of the two files' SNP columns (the regression also
needs them in the same order, which it checks itself). Exits 0 when they
are equal; else prints one "Error: ..." message with the counts and an
example of each difference, and exits 1.
"""
import bz2
import gzip
import sys
import zlib


def open_text(path):
    if path.endswith(".gz"):
        return gzip.open(path, "rt", encoding="utf-8")
    if path.endswith(".bz2"):
        return bz2.open(path, "rt", encoding="utf-8")
    return open(path, encoding="utf-8")


def variant_ids(path):
    """The IDs of an LD Score file's SNP column, as a set."""
    with open_text(path) as handle:
        header = handle.readline().split()
        if "SNP" not in header:
            raise ValueError("%s has no SNP column" % path)
        col = header.index("SNP")
        ids = set()
        for line in handle:
            fields = line.split()
            if not fields:
                break
            if len(fields) <= col:
                raise ValueError("%s has a row without a SNP field" % path)
            ids.add(fields[col])
    return ids


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("Error: usage: same_variants.py <computed> <baseline>.\n")
        return 1
    computed, baseline = argv[1], argv[2]
    ids = []
    for path in (computed, baseline):
        try:
            ids.append(variant_ids(path))
        except (OSError, EOFError, UnicodeDecodeError, zlib.error):
            sys.stderr.write("Error: Failed to read %s.\n" % path)
            return 1
        except ValueError as err:
            sys.stderr.write("Error: %s.\n" % err)
            return 1
    mine, theirs = ids
    if mine == theirs:
        return 0
    lacking, extra = sorted(theirs - mine), sorted(mine - theirs)
    parts = []
    if lacking:
        parts.append("%d of the baseline's variants are missing (%s, ...)" % (len(lacking), lacking[0]))
    if extra:
        parts.append("%d are not in the baseline (%s, ...)" % (len(extra), extra[0]))
    sys.stderr.write(
        "Error: %s and the baseline's %s list different variants: %s. The annotations' "
        "panel must be the one the baseline LD Scores come from (with annotations: "
        "print_snps naming the baseline's variants), or the baseline's LD Scores "
        "computed from it too (baseline: annot_chr).\n" % (computed, baseline, "; ".join(parts)))
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
