"""Readers of the tab-separated tables the programs write and read.

Every reader raises InputError with a one-line message that names the file;
the program layer (tools/plots) prints it as "Error: ..." and exits with
status 1. Nothing here prints except the progress line on a terminal.

Tables are plain, gzip (BGZF included), bzip2 or zstd text, recognised
from the first bytes. Fields are runs of non-blank bytes separated by spaces and tabs,
header names are matched case-insensitively as whole names (one leading "#"
skipped), and the data end at the first empty line, as in the programs' own
readers. A read failure (corrupt or truncated compressed data, an I/O error)
is never the end of the data: it is "Failed to read <path>.".
"""

import bz2
import gzip
import io
import math
import os
import subprocess
import sys
import zlib

import numpy as np


class InputError(Exception):
    """A bad input or output file; str() is the message without "Error: "."""


# Texts the programs write for a value that is not available.
_MISSING = {"na", "nan", "-nan", "+nan", ""}

# Rows between progress updates on a terminal.
_PROGRESS_ROWS = 500000


def parse_number(text):
    """The float a field holds, NaN for the not-available spellings; None
    when the field is not a number."""
    if text.lower() in _MISSING:
        return math.nan
    try:
        return float(text)
    except ValueError:
        return None


class _Lines:
    """Iterates the decoded lines of a plain, gzip, bzip2 or zstd file and turns
    every decoding or read failure into InputError."""

    def __init__(self, path):
        self.path = path
        self._proc = None
        self._raw = None
        try:
            raw = open(path, "rb")
        except OSError as e:
            raise InputError("Failed to open %s: %s." % (path, e.strerror or e))
        magic = raw.read(4)
        raw.seek(0)
        if magic[:2] == b"\x1f\x8b":
            self._raw = raw
            stream = gzip.GzipFile(fileobj=raw)
        elif magic[:3] == b"BZh":
            self._raw = raw
            stream = bz2.BZ2File(raw)
        elif magic == b"\x28\xb5\x2f\xfd":
            raw.close()
            try:
                self._proc = subprocess.Popen(["zstd", "-dcq", "--", path],
                                              stdout=subprocess.PIPE,
                                              stderr=subprocess.DEVNULL)
            except OSError:
                raise InputError("%s is zstd-compressed and the zstd program is "
                                 "not installed." % path)
            stream = self._proc.stdout
        else:
            stream = raw
        self._text = io.TextIOWrapper(stream, encoding="utf-8", errors="replace")

    def __iter__(self):
        try:
            for line in self._text:
                if "\x00" in line:
                    raise InputError("%s is not a text table." % self.path)
                yield line
        except (OSError, EOFError, zlib.error, gzip.BadGzipFile):
            raise InputError("Failed to read %s." % self.path)
        if self._proc is not None and self._proc.wait() != 0:
            raise InputError("Failed to read %s." % self.path)

    def close(self):
        try:
            self._text.close()
        except (OSError, EOFError, zlib.error):
            pass
        if self._raw is not None:
            self._raw.close()
        if self._proc is not None:
            self._proc.kill()
            self._proc.wait()


def header_names(fields):
    """Header fields with one leading "#" of the first removed."""
    names = list(fields)
    if names and names[0].startswith("#"):
        names[0] = names[0][1:]
    return names


def find_column(names, aliases):
    """Index of the first header name equal (case-insensitively) to one of
    the aliases, or None."""
    wanted = [a.lower() for a in aliases]
    for i, name in enumerate(names):
        if name.lower() in wanted:
            return i
    return None


class _Progress:
    """"Reading <path>: N rows" on a terminal's stderr, never in logs."""

    def __init__(self, path):
        self.path = path
        self.shown = False
        self.on = sys.stderr.isatty()

    def update(self, rows):
        if self.on and rows % _PROGRESS_ROWS == 0:
            sys.stderr.write("\rReading %s: %d rows" % (self.path, rows))
            sys.stderr.flush()
            self.shown = True

    def done(self):
        if self.shown:
            sys.stderr.write("\r\033[K")
            sys.stderr.flush()


class Table:
    """Selected columns of a table: numeric columns as float arrays (NaN
    where not available or, in a lenient read, unusable), text columns as
    lists of strings. `skipped` counts rows a lenient read left out."""

    def __init__(self, path, names):
        self.path = path
        self.names = names
        self.columns = {}
        self.rows = 0
        self.skipped = 0

    def __getitem__(self, key):
        return self.columns[key]

    def has(self, key):
        return key in self.columns


def read_header(path, kind):
    """The header names of a table, InputError when it has none."""
    lines = _Lines(path)
    try:
        for line in lines:
            fields = line.split()
            if not fields:
                break
            return header_names(fields)
    finally:
        lines.close()
    raise InputError("%s is empty; expected %s." % (path, kind))


def read_table(path, kind, numeric, text=None, strict=True):
    """Reads the columns a figure needs.

    numeric and text map a key to (aliases, required). kind names the file
    kind in messages ("a cell-type results file (.cell_type_results.txt)").
    A required column the header lacks makes the file the wrong kind. In a
    strict read (the programs' own outputs) a row with too few fields or a
    field that is not a number is an error; a lenient read (users' GWAS
    files) skips such rows and counts them.
    """
    lines = _Lines(path)
    try:
        return _read_rows(lines, path, kind, numeric, text or {}, strict)
    finally:
        lines.close()


def _layout(path, kind, names, numeric, text):
    cols = {}
    for columns, is_text in ((numeric, False), (text, True)):
        for key, (aliases, required) in columns.items():
            i = find_column(names, aliases)
            if i is None and required:
                raise InputError("%s is not %s: it has no %s column." %
                                 (path, kind, aliases[0]))
            if i is not None:
                cols[key] = (i, is_text)
    return cols


def _read_rows(lines, path, kind, numeric, text, strict):
    it = iter(lines)
    names = None
    for line in it:
        names = header_names(line.split())
        break
    if not names:
        raise InputError("%s is empty; expected %s." % (path, kind))
    cols = _layout(path, kind, names, numeric, text)
    need = 1 + max(i for i, _ in cols.values()) if cols else 0
    # Fields are gathered as text, column by column, and converted to
    # numbers a column at a time: the per-row work stays a split and a few
    # appends.
    keys = list(cols)
    index = [cols[k][0] for k in keys]
    fields_of = [[] for _ in keys]
    line_of = []
    progress = _Progress(path)
    line_no = 1
    for line in it:
        line_no += 1
        fields = line.split()
        if not fields:
            break
        if len(fields) < need or (strict and len(fields) != len(names)):
            if strict:
                raise InputError("%s line %d has %d fields; the header has %d." %
                                 (path, line_no, len(fields), len(names)))
            continue
        for store, i in zip(fields_of, index):
            store.append(fields[i])
        line_of.append(line_no)
        progress.update(len(line_of))
    progress.done()
    table = Table(path, names)
    table.skipped = line_no - 1 - len(line_of)
    bad = np.zeros(len(line_of), bool)
    numbers = {}
    for key, store in zip(keys, fields_of):
        if not cols[key][1]:
            numbers[key] = _numbers(store, bad, path, line_of, names[cols[key][0]], strict)
    keep = ~bad
    table.skipped += int(bad.sum())
    table.rows = int(keep.sum())
    for key, store in zip(keys, fields_of):
        if cols[key][1]:
            table.columns[key] = store if keep.all() else \
                [v for v, k in zip(store, keep) if k]
        else:
            table.columns[key] = numbers[key][keep]
    return table


def _numbers(texts, bad, path, line_of, name, strict):
    """One column's fields as floats; fields that are not numbers raise
    InputError (strict) or are marked in bad."""
    try:
        return np.array(texts, dtype=float)
    except ValueError:
        pass
    out = np.empty(len(texts))
    for r, text in enumerate(texts):
        v = parse_number(text)
        if v is None:
            if strict:
                raise InputError("%s line %d: %s is not a number (column %s)." %
                                 (path, line_of[r], text, name))
            bad[r] = True
            v = math.nan
        out[r] = v
    return out


def read_matrix(path, kind):
    """A square trait-by-trait matrix: header "trait" then the names, one
    row per trait in the same order, "NA" where not available. Returns
    (names, n x n float array)."""
    lines = _Lines(path)
    try:
        rows = []
        names = None
        for line_no, line in enumerate(lines, 1):
            fields = line.split()
            if not fields:
                break
            if names is None:
                if fields[0].lower() != "trait" or len(fields) < 2:
                    raise InputError('%s is not %s: its header does not start '
                                     'with "trait".' % (path, kind))
                names = fields[1:]
                continue
            rows.append(_matrix_row(fields, names, len(rows), path, line_no))
    finally:
        lines.close()
    if names is None:
        raise InputError("%s is empty; expected %s." % (path, kind))
    if len(rows) != len(names):
        raise InputError("%s has %d rows for %d traits." % (path, len(rows), len(names)))
    return names, np.array(rows, float)


def _matrix_row(fields, names, index, path, line_no):
    if len(fields) != len(names) + 1:
        raise InputError("%s line %d has %d fields; the header has %d." %
                         (path, line_no, len(fields), len(names) + 1))
    if index >= len(names) or fields[0] != names[index]:
        raise InputError("%s line %d: row %s is not the trait its column "
                         "order expects." % (path, line_no, fields[0]))
    row = []
    for text in fields[1:]:
        v = parse_number(text)
        if v is None:
            raise InputError("%s line %d: %s is not a number." % (path, line_no, text))
        row.append(v)
    return row


def display_name(path, suffixes):
    """A short label for a file: its base name without the first matching
    suffix (".sumstats.gz", ".results", ...)."""
    base = os.path.basename(path)
    for s in suffixes:
        if base.endswith(s) and len(base) > len(s):
            return base[: -len(s)]
    return base
