#!/usr/bin/python3
"""Summary tables of a batch, one per analysis, across all traits.

  summarize.py table --dir <step dir> --suffix <result suffix> --traits a,b,...
      --out <file>
      For each trait, in the given order, the rows of <dir>/<trait><suffix>
      (tessar's .h2, .results or .cell_type_results.txt) behind the columns
      "trait" and "status"; a trait whose step did not end "ok" gets one row
      with its status, NA values and the reason in the last column,
      "message". Values are copied as the program printed them.
  summarize.py velmar --dir <velmar dir> --out <file> <group>=<a>,<b>,... ...
      One row per group and trait, read from the run's <group>.log:
      velmar's LD Score regression h2 and intercept, the mean chi-square
      of the input and of the multi-trait Z, the GWAS-equivalent sample
      size, and the trait's maxFDR.
  summarize.py failed --out <file> <status file> ...
      Every step that did not end "ok": step, name, status, message.
  summarize.py check --failed <failed.tsv> --out <file>
      The batch's verdict: writes "ok" to --out when failed.tsv lists no
      step, else names the failed traits in one "Error:" line and exits 1.

Each table is written to a temporary file and renamed, so a table that
exists is complete.
"""
import os
import re
import sys

import step


def write_table(path, header, rows):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as out:
        out.write("\t".join(header) + "\n")
        for row in rows:
            out.write("\t".join(row) + "\n")
    os.replace(tmp, path)


def read_rows(path):
    with open(path, encoding="utf-8") as handle:
        lines = [l for l in handle.read().split("\n") if l]
    return lines[0].split("\t"), [l.split("\t") for l in lines[1:]]


def table(opts):
    header, rows, pending = None, [], []
    for name in opts["traits"].split(","):
        base = os.path.join(opts["dir"], name)
        status = step.read_status(base + ".status")
        if status.get("status") == "ok":
            columns, found = read_rows(base + opts["suffix"])
            if header is not None and columns != header:
                raise ValueError("%s%s has other columns than the traits before it"
                                 % (base, opts["suffix"]))
            header = columns
            rows += [[name, "ok"] + r + [""] for r in found]
        else:
            rows.append((name, status.get("status", "missing"), status.get("message", "")))
            pending.append(len(rows) - 1)
    header = header or ["value"]
    for i in pending:
        name, state, message = rows[i]
        rows[i] = [name, state] + ["NA"] * len(header) + [message]
    write_table(opts["out"], ["trait", "status"] + header + ["message"], rows)
    return 0


VELMAR_H2 = re.compile(r"^\s*trait (\d+): h2 = (\S+), intercept = (\S+)$")
VELMAR_GAIN = re.compile(r"^\s*trait (\d+): mean chi\^2 (\S+) -> (\S+), "
                         r"GWAS-equivalent N = (\S+) ")
VELMAR_FDR = re.compile(r"^\s*trait (\d+): maxFDR (?:= )?(.*)$")
VELMAR_COLUMNS = ["h2", "intercept", "mean_chisq_input", "mean_chisq_velmar",
                  "gwas_equivalent_n", "maxFDR"]


def velmar_values(path):
    """{trait number: {column: value}} from a velmar log."""
    values = {}
    with open(path, encoding="utf-8", errors="replace") as handle:
        for line in handle:
            line = line.rstrip("\n")
            for pattern, names in ((VELMAR_H2, ("h2", "intercept")),
                                   (VELMAR_GAIN, ("mean_chisq_input", "mean_chisq_velmar",
                                                  "gwas_equivalent_n")),
                                   (VELMAR_FDR, ("maxFDR",))):
                match = pattern.match(line)
                if match:
                    cells = values.setdefault(int(match.group(1)), {})
                    cells.update(zip(names, match.groups()[1:]))
    return values


def velmar(opts, groups):
    rows = []
    for group_text in groups:
        group, _, members = group_text.partition("=")
        members = members.split(",")
        base = os.path.join(opts["dir"], group)
        status = step.read_status(base + ".status")
        if status.get("status") != "ok":
            rows += [[group, m, status.get("status", "missing")] + ["NA"] * len(VELMAR_COLUMNS)
                     + [status.get("message", "")] for m in members]
            continue
        values = velmar_values(base + ".log")
        for k, member in enumerate(members, start=1):
            cells = values.get(k, {})
            rows.append([group, member, "ok"] + [cells.get(c, "NA") for c in VELMAR_COLUMNS]
                        + [""])
    write_table(opts["out"], ["group", "trait", "status"] + VELMAR_COLUMNS + ["message"], rows)
    return 0


def failed(opts, paths):
    rows = []
    for path in paths:
        status = step.read_status(path)
        if status.get("status") == "ok":
            continue
        step_name = os.path.basename(os.path.dirname(path))
        name = os.path.basename(path)[:-len(".status")]
        rows.append([step_name, name, status.get("status", "missing"),
                     status.get("message", "")])
    write_table(opts["out"], ["step", "name", "status", "message"], rows)
    return 0


def check(opts):
    _, rows = read_rows(opts["failed"])
    if rows:
        names = sorted({r[1] for r in rows})
        sys.stderr.write("Error: %d step%s failed, for %s; the reasons are in %s .\n"
                         % (len(rows), "" if len(rows) == 1 else "s", ", ".join(names),
                            opts["failed"]))
        return 1
    with open(opts["out"], "w", encoding="utf-8") as out:
        out.write("ok\n")
    return 0


def main(argv):
    if len(argv) < 2 or argv[1] not in ("table", "velmar", "failed", "check"):
        sys.stderr.write("Error: usage: summarize.py table|velmar|failed|check ....\n")
        return 2
    opts, rest, i = {}, [], 2
    while i < len(argv):
        if argv[i].startswith("--") and i + 1 < len(argv):
            opts[argv[i][2:]] = argv[i + 1]
            i += 2
        else:
            rest.append(argv[i])
            i += 1
    try:
        if argv[1] == "table":
            return table(opts)
        if argv[1] == "velmar":
            return velmar(opts, rest)
        if argv[1] == "check":
            return check(opts)
        return failed(opts, rest)
    except (OSError, ValueError, KeyError, IndexError) as err:
        sys.stderr.write("Error: summarize.py %s: %s.\n" % (argv[1], err))
        return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
