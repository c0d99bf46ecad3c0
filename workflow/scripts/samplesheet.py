#!/usr/bin/python3
"""Reads and checks the workflow's sample sheet.

The sheet is tab-separated with a header line. Columns:
  trait        name of the trait; becomes part of file names, so only
               letters, digits, '.', '_' and '-' (required, unique, also
               when case is ignored)
  raw          the raw GWAS file given to `tessar --munge` (required, must exist)
  N            sample size, for files without a sample-size column
  N_cas N_con  case and control counts (both or neither)
  munge_flags  further `tessar --munge` options, split like a shell line
  group        velmar groups the trait belongs to, comma-separated

Lines that are empty or start with '#' are ignored. Every problem is
reported with its line number ("row"), all of them before anything runs.
Relative paths are taken from the directory the workflow runs in.

Used by the Snakefile (check_sheet) and on its own:
  workflow/scripts/samplesheet.py samples.tsv
exits 0 and prints the trait count when the sheet is usable, else prints
one "Error: ..." line per problem on stderr and exits 1.
"""
import os
import re
import shlex
import sys

COLUMNS = ("trait", "raw", "N", "N_cas", "N_con", "munge_flags", "group")
NAME_RE = re.compile(r"^[A-Za-z0-9._-]+$")
# Options the workflow sets itself; a sheet that repeats them would write
# outputs where the workflow does not look for them.
RESERVED_FLAGS = ("--out", "--munge", "--N", "--N-cas", "--N-con")


class Trait:
    """One usable row of the sheet."""

    def __init__(self, row, name, raw, n, n_cas, n_con, flags, groups):
        self.row = row
        self.name = name
        self.raw = raw
        self.n = n
        self.n_cas = n_cas
        self.n_con = n_con
        self.flags = flags
        self.groups = groups

    def munge_args(self):
        """The `tessar --munge` options this row adds (sample sizes, flags)."""
        args = []
        if self.n:
            args += ["--N", self.n]
        if self.n_cas:
            args += ["--N-cas", self.n_cas, "--N-con", self.n_con]
        return args + self.flags


def _positive_number(text):
    try:
        value = float(text)
    except ValueError:
        return False
    return value > 0 and value != float("inf")


def _check_name(text, what):
    if text == "":
        return "%s is empty" % what
    if not NAME_RE.match(text):
        return ("%s '%s' has characters other than letters, digits, '.', '_' "
                "and '-'" % (what, text))
    if text in (".", ".."):
        return "%s '%s' is not a usable file name" % (what, text)
    return None


def _parse_row(lineno, fields, header, problems):
    """Checks one data row; returns a Trait or None, appending problems."""
    start = len(problems)

    def problem(text):
        problems.append((lineno, text))

    if len(fields) > len(header):
        problem("has %d fields, the header %d" % (len(fields), len(header)))
        return None
    cell = dict(zip(header, [f.strip() for f in fields]))
    for col in header[len(fields):]:
        cell[col] = ""
    name = cell.get("trait", "")
    bad = _check_name(name, "trait name")
    if bad:
        problem(bad)
    raw = cell.get("raw", "")
    if raw == "":
        problem("raw file is empty")
    elif not os.path.isfile(raw):
        problem("raw file %s does not exist or is not a file" % raw)
    elif not os.access(raw, os.R_OK):
        problem("raw file %s is not readable" % raw)
    for col in ("N", "N_cas", "N_con"):
        if cell.get(col, "") and not _positive_number(cell[col]):
            problem("%s '%s' is not a positive number" % (col, cell[col]))
    if bool(cell.get("N_cas", "")) != bool(cell.get("N_con", "")):
        problem("N_cas and N_con must be given together")
    if cell.get("N", "") and cell.get("N_cas", ""):
        problem("give N or N_cas with N_con, not both")
    try:
        flags = shlex.split(cell.get("munge_flags", ""))
    except ValueError as err:
        problem("munge_flags cannot be split: %s" % err)
        flags = []
    for flag in flags:
        if flag in RESERVED_FLAGS:
            problem("munge_flags may not contain %s (the workflow sets it; "
                    "use the N, N_cas and N_con columns for sample sizes)"
                    % flag)
    groups = [g.strip() for g in cell.get("group", "").split(",") if g.strip()]
    for group in groups:
        bad = _check_name(group, "group name")
        if bad:
            problem(bad)
    if len(problems) > start:
        return None
    return Trait(lineno, name, raw, cell.get("N", ""), cell.get("N_cas", ""),
                 cell.get("N_con", ""), flags, groups)


def _check_groups(traits, problems):
    """velmar takes 2 to 64 traits: a group outside that is reported on the
    row of its first trait."""
    members = {}
    for trait in traits:
        for group in trait.groups:
            members.setdefault(group, []).append(trait)
    for group, rows in members.items():
        if len(rows) < 2 or len(rows) > 64:
            problems.append((rows[0].row, "group '%s' has %d trait%s; velmar takes 2 to 64"
                             % (group, len(rows), "" if len(rows) == 1 else "s")))


def check_sheet(path):
    """Returns (traits, problems); problems are (line number, text) pairs,
    line number 0 for problems of the whole file."""
    try:
        with open(path, encoding="utf-8") as handle:
            lines = handle.read().split("\n")
    except (OSError, UnicodeDecodeError) as err:
        return [], [(0, "cannot be read: %s" % err)]
    header, traits, problems, seen = None, [], [], {}
    for lineno, line in enumerate(lines, start=1):
        line = line.rstrip("\r")
        if line.strip() == "" or line.startswith("#"):
            continue
        fields = line.split("\t")
        if header is None:
            header = [f.strip() for f in fields]
            unknown = [c for c in header if c not in COLUMNS]
            if unknown:
                problems.append((lineno, "unknown column(s) %s; the columns are %s"
                                 % (", ".join(unknown), ", ".join(COLUMNS))))
            for col in ("trait", "raw"):
                if col not in header:
                    problems.append((lineno, "the header has no '%s' column" % col))
            if len(set(header)) != len(header):
                problems.append((lineno, "the header repeats a column"))
            if problems:
                return [], problems
            continue
        trait = _parse_row(lineno, fields, header, problems)
        name = fields[header.index("trait")].strip() if len(fields) > header.index("trait") else ""
        # Names differing only in case would share files on a file system
        # that ignores case (the default on macOS and Windows).
        if name and name.lower() in seen:
            first, first_row = seen[name.lower()]
            problems.append((lineno, "trait name '%s' is already used on row %d%s"
                             % (name, first_row, "" if first == name else
                                " (as '%s'; names may not differ only in case)" % first)))
            trait = None
        elif name:
            seen[name.lower()] = (name, lineno)
        if trait is not None:
            traits.append(trait)
    _check_groups(traits, problems)
    if header is None:
        problems.append((0, "has no header line"))
    elif not traits and not problems:
        problems.append((0, "lists no trait"))
    problems.sort(key=lambda p: p[0])
    return traits, problems


def format_problems(path, problems):
    out = []
    for lineno, text in problems:
        where = "row %d" % lineno if lineno else "file"
        out.append("Error: sample sheet %s, %s: %s." % (path, where, text))
    return out


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("Error: usage: samplesheet.py <sample sheet>.\n")
        return 1
    traits, problems = check_sheet(argv[1])
    if problems:
        sys.stderr.write("\n".join(format_problems(argv[1], problems)) + "\n")
        return 1
    print("%s: %d traits." % (argv[1], len(traits)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
