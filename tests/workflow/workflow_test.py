#!/usr/bin/python3
"""Runs the workflow (workflow/Snakefile) on the bundled example and checks
every summary table against single runs of the programs on the same files.

  workflow_test.py <source dir> <tessar> <velmar> <work dir>

Cases:
  example    the example config as shipped (rg in one job, LD Scores of the
             annotations, the baseline and the cell types computed from the
             genotype panel): every LD Score file equals --make-annot,
             --l2 and --make-cts run by hand; every summary table equals
             the single runs on those, cell for cell, as printed; every
             figure is drawn; a second dry run has nothing to do
  tiles      the same batch with rg.tile_size 2 (three tiles and a merge):
             only the rg jobs run, and the rg files equal the one-job ones
             (one tessar --rg-all run) byte for byte
  rerun      a changed sample size of one trait reruns that trait's jobs,
             the two rg tiles that hold it and the batch-wide jobs, nothing
             of the other traits
  failure    a trait with an unusable raw file, with analyses.ldscores off
             (the ready baseline and cell-type list): the batch finishes,
             the check rule fails naming it, the other traits' rows are as
             in their single runs
  panel      reference LD Scores computed from the example's genotype
             panel: h2.tsv equals --l2 then --h2 by hand
  sheet      a sample sheet with several problems is refused before any job
             runs, each problem with its row
  ldconfig   an annotations section with several problems is refused before
             any job runs, each problem named
  mismatch   annotation LD Scores from a panel that lacks some of the ready
             baseline's variants: each chromosome's LD Score job fails
             naming the difference, and no partitioned regression runs
Prints "N passed, N failed" and exits 1 when a case fails.
"""
import gzip
import os
import re
import shutil
import subprocess
import sys

import yaml

SNAKEMAKE = "/usr/bin/snakemake"
SRC, TESSAR, VELMAR, WORK = (os.path.abspath(a) for a in sys.argv[1:5])
EX = "examples/simdata"
REF = ["--ref-ld-chr", EX + "/ld/ref.", "--w-ld-chr", EX + "/ld/weights."]
BASE = ["--ref-ld-chr", EX + "/baseline/baseline.", "--w-ld-chr", EX + "/ld/weights."]


class Failure(Exception):
    pass


def expect(cond, text):
    if not cond:
        raise Failure(text)


def run(args, **kw):
    """Runs in the work directory, where examples/ and workflow/ link to
    the source's, so that the engine's own records (.snakemake/) stay out of the source."""
    return subprocess.run(args, cwd=WORK, capture_output=True, text=True, **kw)


def write_config(name, out, samples, tile_size=100, plots=False, ldscores=True):
    """The example config with the built programs and its own output; the
    figures only when asked for, as they take longer than the rest; the
    computed LD Scores unless ldscores is false."""
    with open(os.path.join(SRC, "workflow/example/config.yaml"), encoding="utf-8") as f:
        text = f.read()
    text = re.sub(r"(?m)^samples: .*$", "samples: " + samples, text)
    text = re.sub(r"(?m)^out: .*$", "out: " + out, text)
    text = text.replace("  tessar: build/tessar/tessar", "  tessar: " + TESSAR)
    text = text.replace("  velmar: build/velmar/velmar", "  velmar: " + VELMAR)
    text = re.sub(r"(?m)^  tile_size: .*$", "  tile_size: %d" % tile_size, text)
    text = text.replace("  plots: tools/plots", "  plots: " + os.path.join(SRC, "tools/plots"))
    text = re.sub(r"(?m)^  plots: true", "  plots: %s" % ("true" if plots else "false"), text)
    if not ldscores:
        text = re.sub(r"(?m)^  ldscores: true", "  ldscores: false", text)
    path = os.path.join(WORK, name + ".yaml")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def snakemake(config, *extra):
    return run([SNAKEMAKE, "--snakefile", os.path.join(SRC, "workflow/Snakefile"), "--cores", "2",
                "--keep-going", "--configfile", config] + list(extra))


def jobs_of(dry_run_output):
    """{rule: count} from a dry run's job-stats table."""
    counts, inside = {}, False
    for line in dry_run_output.split("\n"):
        if line.startswith("job ") and "count" in line:
            inside = True
            continue
        if inside:
            fields = line.split()
            if not fields:
                break
            if len(fields) >= 2 and fields[1].isdigit() and fields[0] != "total":
                counts[fields[0]] = int(fields[1])
    return counts


def table(path):
    with open(path, encoding="utf-8") as f:
        lines = [l.split("\t") for l in f.read().split("\n") if l]
    return lines[0], lines[1:]


def sheet_rows(path):
    """(name, raw, extra munge args) of each row of a sample sheet."""
    header, rows = None, []
    with open(os.path.join(SRC, path), encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            fields = line.split("\t")
            if header is None:
                header = fields
                continue
            cell = dict(zip(header, fields + [""] * len(header)))
            extra = (["--N", cell["N"]] if cell.get("N") else []) + cell.get("munge_flags", "").split()
            rows.append((cell["trait"], cell["raw"], extra, cell.get("group", "")))
    return rows


def example_config():
    with open(os.path.join(SRC, "workflow/example/config.yaml"), encoding="utf-8") as f:
        return yaml.safe_load(f)


def single_ldscores(single):
    """The example config's LD Scores by hand: --make-annot and --l2 per
    chromosome for its annotations and its baseline's .annot files, and
    --make-cts for its cell types. Returns the baseline, annotation and
    cell-type list arguments of the regressions."""
    config = example_config()
    annot, base = config["annotations"], config["baseline"]
    panel, window = annot["panel_bfile_chr"], ["--ld-wind-cm", str(annot["ld_wind_cm"])]
    names = list(annot["bed_files"]) + list(annot["gene_sets"])
    for c in (1, 2, 3):
        for args in (["--make-annot", "--bimfile", "%s%d.bim" % (panel, c),
                      "--bed-file", ",".join(annot["bed_files"].values()),
                      "--gene-set-file", ",".join(annot["gene_sets"].values()),
                      "--gene-coord-file", annot["gene_coord_file"],
                      "--windowsize", str(annot["windowsize"]), "--annot-name", ",".join(names),
                      "--full-annot", "--out", "%s/annotations.%d" % (single, c)],
                     ["--l2", "--bfile", "%s%d" % (panel, c), "--annot",
                      "%s/annotations.%d.annot.gz" % (single, c)] + window
                     + ["--out", "%s/annotations.%d" % (single, c)],
                     ["--l2", "--bfile", "%s%d" % (panel, c), "--annot",
                      "%s%d.annot.gz" % (base["annot_chr"], c)] + window
                     + ["--out", "%s/baseline.%d" % (single, c)]):
            result = run([TESSAR] + args)
            expect(result.returncode == 0, "single run %s: %s" % (args, result.stderr))
        shutil.copy(os.path.join(WORK, "%s%d.annot.gz" % (base["annot_chr"], c)),
                    "%s/baseline.%d.annot.gz" % (single, c))
    args = ["--make-cts", "--gene-sets", config["cell_types"]["gene_sets"],
            "--gene-coord-file", annot["gene_coord_file"], "--windowsize", str(annot["windowsize"]),
            "--bfile-chr", panel] + window + ["--out", single + "/cell_types"]
    result = run([TESSAR] + args)
    expect(result.returncode == 0, "single run %s: %s" % (args, result.stderr))
    return (single + "/baseline.", single + "/annotations.", single + "/cell_types/cell_types.ldcts")


def single_runs(rows, single):
    """Each program once per trait (and pair, and group), by hand: the
    partitioned and cell-type runs both on the ready files (.part, .cts)
    and on the LD Scores of single_ldscores (.part_ld, .cts_ld)."""
    os.makedirs(single, exist_ok=True)
    base_ld, annot_ld, ldcts = single_ldscores(single)
    weights = ["--w-ld-chr", EX + "/ld/weights."]
    overlap = ["--overlap-annot", "--frqfile-chr", EX + "/frq/ref."]
    for name, raw, extra, _ in rows:
        p = os.path.join(single, name)
        for args in (["--munge", raw] + extra + ["--out", p],
                     ["--h2", p + ".sumstats"] + REF + ["--out", p + ".h2run"],
                     ["--h2", p + ".sumstats"] + BASE + overlap + ["--out", p + ".part"],
                     ["--h2-cts", p + ".sumstats"] + BASE + ["--ref-ld-chr-cts",
                                                             EX + "/celltypes.ldcts", "--out", p + ".cts"],
                     ["--h2", p + ".sumstats", "--ref-ld-chr", base_ld + "," + annot_ld] + weights
                     + overlap + ["--out", p + ".part_ld"],
                     ["--h2-cts", p + ".sumstats", "--ref-ld-chr", base_ld] + weights
                     + ["--ref-ld-chr-cts", ldcts, "--out", p + ".cts_ld"]):
            result = run([TESSAR] + args)
            expect(result.returncode == 0, "single run %s: %s" % (args, result.stderr))
    names = [r[0] for r in rows]
    for i, a in enumerate(names):
        for b in names[i + 1:]:
            p = os.path.join(single, "rg_%s_%s" % (a, b))
            result = run([TESSAR, "--rg", "%s/%s.sumstats,%s/%s.sumstats" % (single, a, single, b)]
                         + REF + ["--out", p])
            expect(result.returncode == 0, "single --rg %s %s: %s" % (a, b, result.stderr))
    groups = {}
    for name, _, _, group in rows:
        for g in filter(None, group.split(",")):
            groups.setdefault(g, []).append(name)
    for g, members in groups.items():
        result = run([VELMAR, "--sumstats", ",".join("%s/%s.sumstats" % (single, m) for m in members),
                      "--ldscore", EX + "/multi/ldscores.txt.gz", "--threads", "2", "--per-trait",
                      "--out", os.path.join(single, "velmar_" + g)])
        expect(result.returncode == 0, "single velmar %s: %s" % (g, result.stderr))
        with open(os.path.join(single, "velmar_%s.out" % g), "w", encoding="utf-8") as f:
            f.write(result.stdout)
    return names, groups


def unpacked(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rb") as f:
        return f.read()


def check_ldscores(out, single):
    """The workflow's computed LD Scores, their .annot files and the cell
    types' list against single_ldscores's, file for file (decompressed)."""
    for name in ("annotations", "baseline"):
        for c in (1, 2, 3):
            for suffix in ("annot.gz", "l2.ldscore.gz", "l2.M", "l2.M_5_50"):
                path = "%s.%d.%s" % (name, c, suffix)
                expect(unpacked(os.path.join(out, "ldscores", path))
                       == unpacked(os.path.join(single, path)), "ldscores/%s differs" % path)
    mine = read(os.path.join(out, "ldscores", "cell_types", "cell_types.ldcts"))
    want = read(os.path.join(single, "cell_types", "cell_types.ldcts"))
    expect(mine.replace(os.path.join(out, "ldscores") + "/", "")
           == want.replace(single + "/", ""), "cell_types.ldcts differs:\n" + mine)
    files = sorted(f for f in os.listdir(os.path.join(single, "cell_types")) if ".l2." in f)
    expect(len(files) == 7 * 3 * 3, "--make-cts wrote %s" % files)
    for f in files:
        expect(unpacked(os.path.join(out, "ldscores", "cell_types", f))
               == unpacked(os.path.join(single, "cell_types", f)), "cell_types/%s differs" % f)


def check_tables(out, single, names, groups, skip=(), ldscores=True):
    """Every summary table of <out> against the single runs (on the
    computed LD Scores, or with ldscores false on the ready ones); traits
    in skip are checked to be named as not ok instead."""
    part, cts = (".part_ld", ".cts_ld") if ldscores else (".part", ".cts")
    for analysis, suffix in (("h2", ".h2run.h2"), ("partitioned", part + ".results"),
                             ("cell_types", cts + ".cell_type_results.txt")):
        header, rows = table(os.path.join(out, "summary", analysis + ".tsv"))
        expect(header[:2] == ["trait", "status"] and header[-1] == "message",
               "%s.tsv header %s" % (analysis, header))
        for name in names:
            mine = [r for r in rows if r[0] == name]
            if name in skip:
                expect(len(mine) == 1 and mine[0][1] != "ok" and mine[0][-1],
                       "%s.tsv does not name %s as failed" % (analysis, name))
                continue
            want_header, want = table(os.path.join(single, name + suffix))
            expect(header[2:-1] == want_header, "%s.tsv columns %s" % (analysis, header))
            expect([r[2:-1] for r in mine] == want and all(r[1] == "ok" for r in mine),
                   "%s.tsv rows of %s differ from its single run" % (analysis, name))
    ok = [n for n in names if n not in skip]
    trait_of = lambda path: os.path.basename(path)[:-len(".sumstats")]
    header, pairs = table(os.path.join(out, "summary", "all.rg"))
    named = [(trait_of(r[0]), trait_of(r[1])) for r in pairs]
    expect(named == [(a, b) for i, a in enumerate(ok) for b in ok[i + 1:]], "all.rg pairs %s" % named)
    cells = {}
    for (a, b), r in zip(named, pairs):
        want_header, want = table(os.path.join(single, "rg_%s_%s.rg" % (a, b)))
        expect(header == want_header, "all.rg columns %s" % header)
        expect(r[2:] == want[0][2:], "all.rg row %s %s differs from its one-pair --rg" % (a, b))
        cells[(a, b)] = cells[(b, a)] = dict(zip(want_header, want[0]))
    # Each trait's own heritability and intercept, beside the matrices and on
    # the gcov_int diagonal, are its --h2 run's.
    header, rows = table(os.path.join(out, "summary", "all.rg.traits"))
    expect([r[0] for r in rows] == ok, "all.rg.traits traits %s" % [r[0] for r in rows])
    own = {}
    for r in rows:
        want_header, want = table(os.path.join(single, r[0] + ".h2run.h2"))
        h2 = dict(zip(want_header, want[0]))
        expect(r[2:] == [h2["h2"], h2["h2_se"], h2["intercept"], h2["intercept_se"]],
               "all.rg.traits row %s differs from its --h2" % r[0])
        own[r[0]] = h2["intercept"]
    for suffix, column in (("rg", "rg"), ("rg_se", "se"), ("rg_p", "p"), ("gcov_int", "gcov_int")):
        header, rows = table(os.path.join(out, "summary", "all.%s.matrix" % suffix))
        expect(header == ["trait"] + ok, "all.%s.matrix header %s" % (suffix, header))
        diagonal = {"rg": lambda n: "1", "gcov_int": lambda n: own[n]}.get(suffix, lambda n: "NA")
        for r in rows:
            want = [diagonal(b) if r[0] == b else cells[(r[0], b)][column] for b in ok]
            expect(r[1:] == want, "all.%s.matrix row %s" % (suffix, r[0]))
    header, rows = table(os.path.join(out, "summary", "velmar.tsv"))
    for g, members in groups.items():
        with open(os.path.join(single, "velmar_%s.out" % g), encoding="utf-8") as f:
            text = f.read()
        mine = [r for r in rows if r[0] == g]
        expect([r[1] for r in mine] == members, "velmar.tsv members of %s" % g)
        if not any(m in skip for m in members):
            expect(read(os.path.join(out, "velmar", g + ".velmar"))
                   == read(os.path.join(single, "velmar_%s.velmar" % g)),
                   "velmar/%s.velmar differs from its run" % g)
        for k, r in enumerate(mine, start=1):
            if any(m in skip for m in members):
                expect(r[2] != "ok" and r[-1], "velmar.tsv does not name %s as failed" % g)
                continue
            expect("trait %d: h2 = %s, intercept = %s" % (k, r[3], r[4]) in text
                   and "trait %d: mean chi^2 %s -> %s, GWAS-equivalent N = %s " % (k, r[5], r[6], r[7])
                   in text and "trait %d: maxFDR = %s" % (k, r[8]) in text,
                   "velmar.tsv row %s %s differs from its run" % (g, r[1]))


def case_example(state):
    config = write_config("example", state["out"], os.path.join(SRC, "workflow/example/samples.tsv"),
                          plots=True)
    result = snakemake(config)
    expect(result.returncode == 0, "workflow run failed:\n" + result.stdout[-3000:] + result.stderr[-3000:])
    rows = sheet_rows("workflow/example/samples.tsv")
    names, groups = single_runs(rows, state["single"])
    state.update(config=config, names=names, groups=groups, rows=rows)
    check_ldscores(state["out"], state["single"])
    check_tables(state["out"], state["single"], names, groups)
    with open(os.path.join(state["out"], "summary", "failed.tsv"), encoding="utf-8") as f:
        expect(f.read() == "step\tname\tstatus\tmessage\n", "failed.tsv lists a step")
    figures = ["rg_heatmap"] + ["%s/%s" % (f, n) for f in ("enrichment", "cell_types") for n in names]
    figures += ["%s/%s" % (f, g) for f in ("manhattan", "qq") for g in groups]
    for figure in figures:
        path = os.path.join(state["out"], "plots", figure)
        expect(os.path.getsize(path + ".png") > 0 and os.path.getsize(path + ".svg") > 0,
               "the figure %s is missing" % figure)
    dry = snakemake(config, "-n")
    expect(dry.returncode == 0 and "Nothing to be done" in dry.stdout + dry.stderr,
           "a second run would do something:\n" + dry.stdout[-2000:])


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def case_tiles(state):
    summary = os.path.join(state["out"], "summary")
    before = {s: read(os.path.join(summary, "all." + s)) for s in
              ("rg", "rg.matrix", "rg_se.matrix", "rg_p.matrix", "gcov_int.matrix", "rg.traits")}
    config = write_config("tiles", state["out"], os.path.join(SRC, "workflow/example/samples.tsv"),
                          tile_size=2, plots=True)
    dry = snakemake(config, "-n")
    expect(jobs_of(dry.stdout) == {"rg_tile": 3, "rg_merge": 1, "plot_rg_heatmap": 1,
                                   "summary_failed": 1, "check": 1, "all": 1},
           "tiling the rg matrix plans %s" % jobs_of(dry.stdout))
    result = snakemake(config)
    expect(result.returncode == 0, "tiled run failed:\n" + result.stderr[-3000:])
    for name, text in before.items():
        expect(read(os.path.join(summary, "all." + name)) == text, "tiled all.%s differs" % name)


def case_rerun(state):
    sheet = os.path.join(WORK, "rerun.tsv")
    text = read(os.path.join(SRC, "workflow/example/samples.tsv"))
    with open(sheet, "w", encoding="utf-8") as f:
        f.write(text)
    config = write_config("rerun", state["out"], sheet, tile_size=2, plots=True)
    expect(jobs_of(snakemake(config, "-n").stdout) == {}, "a copied sheet reruns jobs")
    with open(sheet, "w", encoding="utf-8") as f:
        f.write(re.sub(r"(?m)^(trait3\t[^\t]*\t)2500", r"\g<1>2600", text))
    jobs = jobs_of(snakemake(config, "-n").stdout)
    want = {"munge": 1, "h2": 1, "partitioned": 1, "cell_types": 1, "velmar": 1, "rg_tile": 2,
            "rg_merge": 1, "plot_rg_heatmap": 1, "plot_trait": 2, "plot_velmar": 2,
            "summary_table": 3, "summary_velmar": 1, "summary_failed": 1, "check": 1, "all": 1}
    expect(jobs == want, "a changed N of one trait plans %s" % jobs)


def case_failure(state):
    bad = os.path.join(WORK, "bad.txt")
    with open(bad, "w", encoding="utf-8") as f:
        f.write("SNP\tA1\tA2\tP\nrs1\tA\tC\t0.5\n")
    sheet = os.path.join(WORK, "failure.tsv")
    text = read(os.path.join(SRC, "workflow/example/samples.tsv"))
    with open(sheet, "w", encoding="utf-8") as f:
        f.write(text + "broken\t%s\t1000\t\tall\n" % bad)
    out = os.path.join(WORK, "failure-out")
    config = write_config("failure", out, sheet, ldscores=False)
    result = snakemake(config)
    expect(result.returncode != 0, "a failed trait left the batch's exit status 0")
    expect("Error: 5 steps failed, for all, broken;" in result.stderr,
           "the check rule does not name the failed trait:\n" + result.stderr[-2000:])
    header, rows = table(os.path.join(out, "summary", "failed.tsv"))
    expect([r[:3] for r in rows] == [["munge", "broken", "failed"], ["h2", "broken", "skipped"],
                                     ["partitioned", "broken", "skipped"],
                                     ["cell_types", "broken", "skipped"], ["velmar", "all", "skipped"]]
           and rows[0][3].startswith("Error: "), "failed.tsv: %s" % rows)
    check_tables(out, state["single"], state["names"] + ["broken"], {"all": [
        r[0] for r in state["rows"] if r[3]] + ["broken"]}, skip=("broken",), ldscores=False)


def case_panel(state):
    """Reference LD Scores computed from the example's genotype panel: the
    heritabilities equal --l2 then --h2 run by hand."""
    text = read(write_config("panel0", os.path.join(WORK, "panel-out"),
                             os.path.join(SRC, "workflow/example/samples.tsv"), ldscores=False))
    text = text.replace("  ref_ld_chr: examples/simdata/ld/ref.\n",
                        "  panel_bfile_chr: examples/genes/panel.\n")
    text = re.sub(r"(?m)^  w_ld_chr: .*\n", "", text)
    for analysis in ("partitioned", "cell_types", "rg", "velmar"):
        text = re.sub(r"(?m)^  %s: true" % analysis, "  %s: false" % analysis, text)
    config = os.path.join(WORK, "panel.yaml")
    with open(config, "w", encoding="utf-8") as f:
        f.write(text)
    result = snakemake(config)
    expect(result.returncode == 0, "panel run failed:\n" + result.stderr[-3000:])
    single = os.path.join(WORK, "panel-single")
    os.makedirs(single)
    for c in (1, 2, 3):
        done = run([TESSAR, "--l2", "--bfile", "examples/genes/panel.%d" % c, "--ld-wind-cm", "1",
                    "--out", "%s/ref.%d" % (single, c)])
        expect(done.returncode == 0, "single --l2: " + done.stderr)
    header, rows = table(os.path.join(WORK, "panel-out", "summary", "h2.tsv"))
    for row in rows:
        done = run([TESSAR, "--h2", "%s/%s.sumstats" % (state["single"], row[0]), "--ref-ld-chr",
                    single + "/ref.", "--w-ld-chr", single + "/ref.", "--out", single + "/" + row[0]])
        expect(done.returncode == 0, "single --h2 on the panel: " + done.stderr)
        want_header, want = table("%s/%s.h2" % (single, row[0]))
        expect(row[2:-1] == want[0] and row[1] == "ok", "h2.tsv row %s differs" % row[0])


def case_sheet(state):
    sheet = os.path.join(WORK, "bad-sheet.tsv")
    with open(sheet, "w", encoding="utf-8") as f:
        f.write("trait\traw\tN\n"
                "ok1\texamples/simdata/raw/trait1.txt.gz\t\n"
                "../x\texamples/simdata/raw/trait2.txt.gz\t\n"
                "ok1\texamples/simdata/raw/trait3.txt.gz\t\n"
                "gone\tno/such/file.txt\t\n"
                "n\texamples/simdata/raw/trait3.txt.gz\tmany\n"
                "OK1\texamples/simdata/raw/trait3.txt.gz\t\n")
    out = os.path.join(WORK, "sheet-out")
    result = snakemake(write_config("sheet", out, sheet))
    expect(result.returncode != 0 and not os.path.exists(out), "a bad sheet ran jobs")
    for row, text in ((3, "trait name '../x' has characters other than"),
                      (4, "trait name 'ok1' is already used on row 2"),
                      (5, "raw file no/such/file.txt does not exist"),
                      (6, "N 'many' is not a positive number"),
                      (7, "trait name 'OK1' is already used on row 2 (as 'ok1'; names may not "
                          "differ only in case)")):
        expect("Error: sample sheet %s, row %d: %s" % (sheet, row, text) in result.stdout + result.stderr,
               "row %d's problem is not reported:\n%s" % (row, result.stdout + result.stderr))


def case_ldconfig(state):
    text = read(write_config("ldconfig0", os.path.join(WORK, "ldconfig-out"),
                             os.path.join(SRC, "workflow/example/samples.tsv")))
    text = text.replace("  ld_wind_cm: 1 ", "  ld_wind_cm: 1\n  ld_wind_kb: 100 ")
    text = text.replace("    regions: workflow/example/regions.bed",
                        "    regions: no/such.bed\n    ../x: workflow/example/regions.bed")
    text = text.replace("    Adrenal: examples", "    blood: examples")
    text = text.replace("  annot_chr: examples/simdata/baseline/baseline.",
                        "  annot_chr: examples/simdata/baseline/base.")
    config = os.path.join(WORK, "ldconfig.yaml")
    with open(config, "w", encoding="utf-8") as f:
        f.write(text)
    result = snakemake(config)
    expect(result.returncode != 0 and not os.path.exists(os.path.join(WORK, "ldconfig-out")),
           "a bad annotations section ran jobs")
    for problem in ("annotations gives ld_wind_cm and ld_wind_kb; give one window",
                    "annotations.bed_files.regions 'no/such.bed' is not a file",
                    "annotations.bed_files.../x: the name has characters other than letters",
                    "annotations.gene_sets.blood: the name is already used by "
                    "annotations.gene_sets.Blood",
                    "baseline.annot_chr 'examples/simdata/baseline/base.' names no file"):
        expect("Error: config: %s" % problem in result.stdout + result.stderr,
               "not reported: %s\n%s" % (problem, result.stdout + result.stderr))


def case_mismatch(state):
    text = read(write_config("mismatch0", os.path.join(WORK, "mismatch-out"),
                             os.path.join(SRC, "workflow/example/samples.tsv")))
    text = text.replace("  annot_chr: examples/", "  # annot_chr: examples/")
    for analysis in ("cell_types", "rg", "velmar"):
        text = re.sub(r"(?m)^  %s: true" % analysis, "  %s: false" % analysis, text)
    config = os.path.join(WORK, "mismatch.yaml")
    with open(config, "w", encoding="utf-8") as f:
        f.write(text)
    result = snakemake(config)
    expect(result.returncode != 0, "a panel without the baseline's variants ran to the end")
    for c, missing in ((1, 584), (2, 561), (3, 477)):
        expect("Error: mismatch-out/ldscores/annotations.%d.l2.ldscore.gz and the baseline's "
               "examples/simdata/baseline/baseline.%d.l2.ldscore.gz list different variants: %d "
               "of the baseline's variants are missing" % (c, c, missing)
               in result.stderr.replace(WORK + "/", ""),
               "chromosome %d's mismatch is not reported:\n%s" % (c, result.stderr[-3000:]))
    expect(not os.path.exists(os.path.join(WORK, "mismatch-out", "partitioned")),
           "partitioned regressions ran on mismatched LD Scores")


def main():
    if not os.access(SNAKEMAKE, os.X_OK):
        print("%s is missing: run scripts/install-deps." % SNAKEMAKE)
        print("0 passed, 1 failed")
        return 1
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    for linked in ("examples", "workflow"):
        os.symlink(os.path.join(SRC, linked), os.path.join(WORK, linked))
    state = {"out": os.path.join(WORK, "out"), "single": os.path.join(WORK, "single")}
    passed = failed = 0
    for case in (case_example, case_tiles, case_rerun, case_failure, case_panel, case_sheet,
                 case_ldconfig, case_mismatch):
        try:
            case(state)
            passed += 1
            print("ok   %s" % case.__name__)
        except Failure as err:
            failed += 1
            print("FAIL %s: %s" % (case.__name__, err))
            if case is case_example:
                break
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
