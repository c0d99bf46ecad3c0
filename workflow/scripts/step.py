#!/usr/bin/python3
"""Runs one program step of the workflow and records how it ended.

  step.py --status <file> --log <file> [--needs <status> ...] -- <command ...>

The status file is what the workflow tracks. It holds tab-separated
"key<TAB>value" lines:
  status   ok, failed or skipped
  message  for failed: the program's "Error: ..." line; for skipped: which
           step it depended on failed
  command  the command line, as a shell would take it
  seconds  wall time of the command

A program that exits with status 1 has refused its input with an "Error:"
message; that is a property of the trait's data, so it is recorded as
"failed" and the step ends successfully, letting the rest of the batch run
and the summaries name the trait. Anything else (a signal, an exit status
other than 0 and 1, a missing program) fails the step itself, so that the
workflow engine reports it and runs it again next time.

When a --needs status is not "ok" the command is not run and the step is
recorded as "skipped". The command's standard output goes to --log, its
standard error after it.
"""
import os
import shlex
import subprocess
import sys
import time


def read_status(path):
    """The key/value pairs of a status file ({} when it cannot be read)."""
    fields = {}
    try:
        with open(path, encoding="utf-8") as handle:
            for line in handle:
                key, _, value = line.rstrip("\n").partition("\t")
                fields[key] = value
    except OSError:
        pass
    return fields


def write_status(path, fields):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as handle:
        for key in ("status", "message", "command", "seconds"):
            if key in fields:
                value = str(fields[key]).replace("\n", " ").replace("\t", " ")
                handle.write("%s\t%s\n" % (key, value))
    os.replace(tmp, path)


def error_message(text, log_path):
    """The program's last "Error: ..." message, its continuation lines
    joined, or a fallback naming the log."""
    found = []
    for line in text.split("\n"):
        if line.startswith("Error:"):
            found = [line.strip()]
        elif found and line.strip():
            found.append(line.strip())
    return " ".join(found) or "exited with status 1 (see %s)" % log_path


def error_line(log_path):
    """error_message of a log file's text."""
    try:
        with open(log_path, encoding="utf-8", errors="replace") as handle:
            return error_message(handle.read(), log_path)
    except OSError:
        return error_message("", log_path)


def parse_args(argv):
    opts = {"status": None, "log": None, "needs": []}
    i = 1
    while i < len(argv) and argv[i] != "--":
        key = argv[i].lstrip("-")
        if key not in opts or i + 1 >= len(argv):
            raise ValueError("unknown or incomplete option %s" % argv[i])
        if key == "needs":
            opts["needs"].append(argv[i + 1])
        else:
            opts[key] = argv[i + 1]
        i += 2
    if opts["status"] is None or opts["log"] is None or i + 1 >= len(argv):
        raise ValueError("--status, --log and a command after -- are required")
    return opts, argv[i + 1:]


def main(argv):
    try:
        opts, command = parse_args(argv)
    except ValueError as err:
        sys.stderr.write("Error: step.py: %s.\n" % err)
        return 2
    record = {"command": " ".join(shlex.quote(a) for a in command)}
    for need in opts["needs"]:
        upstream = read_status(need)
        if upstream.get("status") != "ok":
            record["status"] = "skipped"
            record["message"] = "%s %s: %s" % (
                "/".join(need[:-len(".status")].split("/")[-2:]),
                upstream.get("status", "is missing"),
                upstream.get("message", ""))
            write_status(opts["status"], record)
            return 0
    os.makedirs(os.path.dirname(opts["status"]) or ".", exist_ok=True)
    start = time.monotonic()
    # Standard error is kept apart, so that its message is not interleaved
    # with buffered standard output, and added to the log after it.
    with open(opts["log"], "w", encoding="utf-8") as log:
        try:
            run = subprocess.run(command, stdout=log, stderr=subprocess.PIPE)
        except OSError as err:
            sys.stderr.write("Error: cannot run %s: %s.\n" % (command[0], err))
            return 2
        errors = run.stderr.decode("utf-8", "replace")
        log.write(errors)
    code = run.returncode
    record["seconds"] = "%.3f" % (time.monotonic() - start)
    if code == 0:
        record["status"] = "ok"
    elif code == 1:
        record["status"] = "failed"
        record["message"] = error_message(errors, opts["log"])
        sys.stderr.write("%s failed: %s\n" % (opts["status"], record["message"]))
    else:
        sys.stderr.write("Error: %s ended with status %d (see %s).\n"
                         % (command[0], code, opts["log"]))
        return code if code > 0 else 1
    write_status(opts["status"], record)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
