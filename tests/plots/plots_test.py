#!/usr/bin/python3
"""Tests of tools/plots: each figure drawn from small fixture outputs, with
what was drawn checked against values worked out here by hand or with
math.erfc (one heatmap cell per pair, one bar per cell type, one QQ point
per variant, ...), the files written, and the one-line error on bad inputs.

Runs under Debian's /usr/bin/python3; PLOTS_TOOL is the path of tools/plots.
"""

import bz2
import contextlib
import gzip
import importlib.machinery
import importlib.util
import io
import math
import os
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

import numpy as np

TOOL = os.environ.get("PLOTS_TOOL") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "plots")
sys.path.insert(0, os.path.dirname(os.path.realpath(TOOL)))
sys.dont_write_bytecode = True


def _load_cli():
    loader = importlib.machinery.SourceFileLoader("plots_cli", TOOL)
    found = importlib.util.spec_from_loader("plots_cli", loader)
    module = importlib.util.module_from_spec(found)
    loader.exec_module(module)
    return module


CLI = _load_cli()
FIGURES = CLI._figures()
PARSER = CLI.build_parser(FIGURES)

from plotting import stats  # noqa: E402


def neglog10_p(z):
    return -math.log10(math.erfc(abs(z) / math.sqrt(2.0)))


def write(path, text, gz=False):
    if gz == "zst":
        subprocess.run(["zstd", "-q", "-f", "-o", path], input=text.encode(), check=True)
        return path
    opener = {False: open, True: gzip.open, "bz2": bz2.open}[gz]
    with opener(path, "wt") as f:
        f.write(text)
    return path


def tsv(rows):
    return "".join("\t".join(str(x) for x in r) + "\n" for r in rows)


def draw(argv):
    """The figure tools/plots would save for argv."""
    args = PARSER.parse_args(argv)
    return FIGURES[args.figure].draw(args)


def by_gid(fig, gid):
    found = [a for a in fig.findobj() if a.get_gid() == gid]
    assert len(found) == 1, (gid, len(found))
    return found[0]


def points_axes(fig, gid):
    return by_gid(fig, gid).axes


def tick_labels(axis):
    return [t.get_text() for t in axis.get_ticklabels()]


def svg_count(path, gid, tag):
    """Elements <tag> inside the SVG group with id gid."""
    ns = "{http://www.w3.org/2000/svg}"
    root = ET.parse(path).getroot()
    group = [e for e in root.iter() if e.get("id") == gid]
    if not group:
        return 0
    return sum(1 for e in group[0].iter(ns + tag))


# Four traits given in the order A, C, B, D; the A-D pair is not estimated.
RG_NAMES = ["A", "C", "B", "D"]
RG = {("A", "B"): 0.8, ("A", "C"): -0.3, ("B", "C"): 0.1, ("B", "D"): 0.5,
      ("C", "D"): 0.7}
RG_P = {("A", "B"): 1e-6, ("A", "C"): 0.02, ("B", "C"): 0.6, ("B", "D"): 0.004,
        ("C", "D"): 1e-5}


def rg_matrix_text(values, diagonal):
    rows = [["trait"] + RG_NAMES]
    for a in RG_NAMES:
        row = [a]
        for b in RG_NAMES:
            v = diagonal if a == b else values.get((a, b), values.get((b, a), "NA"))
            row.append(v)
        rows.append(row)
    return tsv(rows)


class Fixtures(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def rg_matrices(self, with_p=True, with_se=False):
        write(self.path("all.rg.matrix"), rg_matrix_text(RG, 1))
        if with_p:
            write(self.path("all.rg_p.matrix"), rg_matrix_text(RG_P, "NA"))
        if with_se:
            se = {k: 0.25 for k in RG}
            write(self.path("all.rg_se.matrix"), rg_matrix_text(se, "NA"))
        return self.path("all.rg.matrix")

    def run_tool(self, argv):
        return subprocess.run([TOOL] + argv, capture_output=True, text=True)


class RgHeatmapTest(Fixtures):
    def test_one_cell_per_pair_and_stars_on_significant_pairs(self):
        matrix = self.rg_matrices()
        # p-values of five pairs: Bonferroni at 0.05 keeps p < 0.01 (three
        # pairs), no correction keeps p < 0.05 (four), and Benjamini-Hochberg
        # keeps the four with p <= 0.05 * rank / 5.
        for correction, pairs in (("bonferroni", 3), ("none", 4), ("fdr", 4)):
            fig = draw(["rg-heatmap", matrix, "--correction", correction])
            cells = by_gid(fig, "rg-cells")
            self.assertEqual(cells.get_array().size, 16)
            self.assertEqual(int(np.ma.getmaskarray(cells.get_array()).sum()), 2)
            stars = by_gid(fig, "rg-significant").get_offsets()
            self.assertEqual(len(stars), 2 * pairs, correction)

    def test_cells_hold_the_matrix_in_the_drawn_order(self):
        matrix = self.rg_matrices()
        # Average linkage on 1 - rg joins A-B (0.2), then C-D (0.3).
        for order, labels in (("cluster", ["A", "B", "C", "D"]),
                              ("input", ["A", "C", "B", "D"]),
                              ("D,B", ["D", "B"])):
            fig = draw(["rg-heatmap", matrix, "--order", order])
            ax = by_gid(fig, "rg-cells").axes
            self.assertEqual(tick_labels(ax.yaxis), labels)
            values = by_gid(fig, "rg-cells").get_array().reshape(len(labels), -1)
            for i, a in enumerate(labels):
                for j, b in enumerate(labels):
                    want = 1.0 if a == b else RG.get((a, b), RG.get((b, a)))
                    if want is None:
                        self.assertIs(values[i, j], np.ma.masked)
                    else:
                        self.assertAlmostEqual(float(values[i, j]), want)

    def test_p_values_from_the_se_matrix_without_a_p_matrix(self):
        matrix = self.rg_matrices(with_p=False, with_se=True)
        fig = draw(["rg-heatmap", matrix, "--correction", "none"])
        want = sum(1 for v in RG.values() if neglog10_p(v / 0.25) > -math.log10(0.05))
        self.assertEqual(len(by_gid(fig, "rg-significant").get_offsets()), 2 * want)

    def test_rg_tables_gather_into_one_matrix(self):
        # Two runs of tessar --rg: trait X against Y and Z, and Y against Z.
        header = ["p1", "p2", "rg", "se", "z", "p", "h2_p1", "h2_p1_se", "h2_obs",
                  "h2_obs_se", "h2_int", "h2_int_se", "gcov", "gcov_se", "gcov_int",
                  "gcov_int_se"]
        rest = [0.5] * 10
        one = write(self.path("x.rg"), tsv([header,
                                            ["d/X.sumstats", "d/Y.sumstats.gz", 0.4, 0.1,
                                             4, 6e-5] + rest,
                                            ["d/X.sumstats", "d/Z.sumstats", -0.2, 0.1,
                                             -2, 0.0455] + rest]))
        two = write(self.path("y.rg"), tsv([header, ["d/Y.sumstats.gz", "d/Z.sumstats",
                                                     0.9, 0.05, 18, 1e-70] + rest]))
        fig = draw(["rg-heatmap", one, two, "--order", "input"])
        self.assertEqual(tick_labels(by_gid(fig, "rg-cells").axes.yaxis), ["X", "Y", "Z"])
        values = by_gid(fig, "rg-cells").get_array().reshape(3, 3)
        self.assertAlmostEqual(float(values[1, 2]), 0.9)
        self.assertAlmostEqual(float(values[2, 0]), -0.2)
        self.assertEqual(len(by_gid(fig, "rg-significant").get_offsets()), 4)

    def test_writes_png_and_svg_with_every_cell(self):
        matrix = self.rg_matrices()
        out = self.path("fig")
        r = self.run_tool(["rg-heatmap", matrix, "--out", out])
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(out + ".png", "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        self.assertEqual(svg_count(out + ".svg", "rg-cells", "path"), 16)
        self.assertEqual(svg_count(out + ".svg", "rg-significant", "use"), 6)

    def test_many_traits_thin_their_labels(self):
        names = ["trait%03d" % i for i in range(150)]
        rng = np.random.default_rng(1)
        m = np.clip(rng.normal(0, 0.3, (150, 150)), -1, 1)
        m = (m + m.T) / 2
        np.fill_diagonal(m, 1)
        rows = [["trait"] + names] + [[names[i]] + ["%.3f" % v for v in m[i]]
                                      for i in range(150)]
        path = write(self.path("many.rg.matrix"), tsv(rows))
        fig = draw(["rg-heatmap", path, "--size", "8,8"])
        ax = by_gid(fig, "rg-cells").axes
        self.assertEqual(by_gid(fig, "rg-cells").get_array().size, 150 * 150)
        shown = tick_labels(ax.yaxis)
        self.assertLess(len(shown), 150)
        self.assertGreater(len(shown), 20)


class CellTypesTest(Fixtures):
    P = {"T1": 0.5, "T2": 1e-4, "T3": 0.03, "T4": 0.002, "T5": 0.9}

    def cts(self):
        rows = [["Name", "Coefficient", "Coefficient_std_error", "Coefficient_P_value"]]
        rows += [[name, 1e-5, 1e-6, p] for name, p in self.P.items()]
        return write(self.path("x.cell_type_results.txt"), tsv(rows))

    def bars(self, fig):
        return sorted((a for a in fig.findobj() if (a.get_gid() or "").startswith(
            "cts-bar-")), key=lambda a: int(a.get_gid().split("-")[-1]))

    def test_one_bar_per_cell_type_ranked_by_p(self):
        ranked = sorted(self.P, key=self.P.get)
        for orientation in ("horizontal", "vertical"):
            fig = draw(["cell-types", self.cts(), "--orientation", orientation])
            bars = self.bars(fig)
            self.assertEqual(len(bars), 5)
            for bar, name in zip(bars, ranked):
                length = bar.get_width() if orientation == "horizontal" else \
                    bar.get_height()
                self.assertAlmostEqual(length, -math.log10(self.P[name]))
            ax = bars[0].axes
            axis = ax.yaxis if orientation == "horizontal" else ax.xaxis
            self.assertEqual(tick_labels(axis), ranked)
            # Bonferroni over five: 0.01; T2 and T4 pass and are coloured apart.
            colours = [bar.get_facecolor() for bar in bars]
            self.assertEqual(colours[0], colours[1])
            self.assertNotEqual(colours[1], colours[2])
            self.assertEqual(len({c for c in colours[2:]}), 1)

    def test_many_cell_types_stand_upright_and_keep_significant_labels(self):
        rows = [["Name", "Coefficient", "Coefficient_std_error", "Coefficient_P_value"]]
        rows += [["ct%03d" % i, 1e-5, 1e-6, 1e-7 if i % 50 == 7 else 0.5 + i / 1000]
                 for i in range(300)]
        path = write(self.path("many.cell_type_results.txt"), tsv(rows))
        fig = draw(["cell-types", path, "--size", "8,4"])
        bars = self.bars(fig)
        self.assertEqual(len(bars), 300)
        shown = tick_labels(bars[0].axes.xaxis)
        self.assertLess(len(shown), 300)
        for name in ("ct007", "ct057", "ct107", "ct157", "ct207", "ct257"):
            self.assertIn(name, shown)

    def test_top_and_file_order(self):
        fig = draw(["cell-types", self.cts(), "--top", "3", "--order", "file"])
        self.assertEqual(tick_labels(self.bars(fig)[0].axes.yaxis), ["T2", "T3", "T4"])

    def test_svg_has_every_bar(self):
        out = self.path("cts")
        r = self.run_tool(["cell-types", self.cts(), "--out", out, "--format", "svg"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertFalse(os.path.exists(out + ".png"))
        root = ET.parse(out + ".svg").getroot()
        ids = [e.get("id") for e in root.iter() if (e.get("id") or "").startswith("cts-bar-")]
        self.assertEqual(len(ids), 5)


class EnrichmentTest(Fixtures):
    HEAD = ["Category", "Prop._SNPs", "Prop._h2", "Prop._h2_std_error", "Enrichment"]
    TAIL = ["Coefficient", "Coefficient_std_error", "Coefficient_z-score"]
    # name, Prop._SNPs, Prop._h2, its SE, enrichment, enrichment SE and p.
    ROWS = [("baseL2", 1, 1, 0, 1, 0, "NA"),
            ("CodingL2", 0.01, 0.1, 0.03, 10, 2.5, 0.001),
            ("DHSL2", 0.2, 0.4, 0.1, 2, 0.5, 0.04),
            ("RepressedL2", 0.3, 0.15, 0.05, 0.5, 0.2, 0.2)]

    def results(self, overlap):
        head = self.HEAD + (["Enrichment_std_error", "Enrichment_p"] if overlap else [])
        rows = [head + self.TAIL]
        for r in self.ROWS:
            rows.append(list(r[:5]) + (list(r[5:]) if overlap else []) + [1e-6, 1e-7, 10])
        return write(self.path("h.results"), tsv(rows))

    def test_points_and_intervals_without_the_all_variants_annotation(self):
        z = 1.959963984540054
        for overlap in (True, False):
            fig = draw(["enrichment", self.results(overlap)])
            points = by_gid(fig, "enrichment-points-0").get_offsets()
            self.assertEqual(list(points[:, 0]), [10, 2, 0.5])
            ax = by_gid(fig, "enrichment-points-0").axes
            self.assertEqual(tick_labels(ax.yaxis), ["Coding", "DHS", "Repressed"])
            segs = by_gid(fig, "enrichment-ci-0").get_segments()
            for seg, r in zip(segs, self.ROWS[1:]):
                # With --overlap-annot the file's SE; without, Prop._h2's SE
                # over Prop._SNPs.
                se = r[5] if overlap else r[3] / r[1]
                self.assertAlmostEqual(seg[0][0], r[4] - z * se, places=4)
                self.assertAlmostEqual(seg[1][0], r[4] + z * se, places=4)
            # Bonferroni over three: only Coding (p 0.001) is filled.
            faces = by_gid(fig, "enrichment-points-0").get_facecolors()
            filled = [tuple(f) != (1.0, 1.0, 1.0, 1.0) for f in faces]
            self.assertEqual(filled, [True, False, False] if overlap else [False] * 3)

    def test_several_files_are_series(self):
        a = self.results(True)
        with open(a) as f:
            b = write(self.path("g.results"), f.read())
        fig = draw(["enrichment", a, b, "--level", "0.9", "--order", "enrichment"])
        self.assertEqual(len(by_gid(fig, "enrichment-points-1").get_offsets()), 3)


class AssociationFixtures(Fixtures):
    # Two traits, twelve variants: rs1..rs6 on chromosome 1, rs7..rs11 on
    # chromosome 2, rs12 with no position; trait 2's rs4 is singular ("nan");
    # trait 1's single-trait file lacks rs5.
    IDS = ["rs%d" % i for i in range(1, 13)]
    Z1 = [0.5, -1.2, 6.1, 2.2, -0.3, 0.0, 7.4, -3.3, 1.1, -0.8, 2.9, -5.9]
    Z2 = [1.5, 0.2, -4.1, "nan", 0.9, -2.6, 3.0, 0.4, -6.2, 1.7, 0.1, -1.0]
    S1 = [0.4, -1.0, 5.0, 2.0, None, 0.1, 6.0, -3.0, 1.0, -0.5, 2.5, -5.0]
    S2 = [1.0, 0.3, -3.5, 0.2, 0.8, -2.0, 2.5, 0.5, -5.5, 1.5, 0.2, -0.7]

    def velmar(self):
        rows = [["ID", "BETA1", "SE1", "Z1", "BETA2", "SE2", "Z2"]]
        for i, v in enumerate(self.IDS):
            z2 = self.Z2[i]
            b2 = "nan" if z2 == "nan" else z2 * 0.01
            rows.append([v, self.Z1[i] * 0.01, 0.01, self.Z1[i], b2,
                         "nan" if z2 == "nan" else 0.01, z2])
        return write(self.path("m.velmar"), tsv(rows))

    def singles(self):
        one = [["SNP", "A1", "A2", "Z", "N"]] + [[v, "A", "G", z, 1000] for v, z in
                                                 zip(self.IDS, self.S1) if z is not None]
        two = [["SNP", "A1", "A2", "BETA", "SE", "N"]] + [[v, "A", "G", z * 0.02, 0.02, 900]
                                                          for v, z in zip(self.IDS, self.S2)]
        return (write(self.path("t1.txt.gz"), tsv(one), gz=True),
                write(self.path("t2.txt"), tsv(two)))

    def positions(self):
        rows = [["CHR", "SNP", "BP", "L2"]]
        rows += [[1 if i < 6 else 2, v, 1000 * (i + 1), 3.0]
                 for i, v in enumerate(self.IDS[:11])]
        return write(self.path("ld.txt.zst"), tsv(rows), gz="zst")

    def argv(self, figure, *extra):
        s1, s2 = self.singles()
        return [figure, self.velmar(), "--single", s1 + "," + s2,
                "--positions", self.positions()] + list(extra)


class QqTest(AssociationFixtures):
    def test_one_point_per_variant_at_its_p_value(self):
        fig = draw(self.argv("qq"))
        cases = (("qq-multi-0", self.Z1), ("qq-multi-1", self.Z2),
                 ("qq-single-0", self.S1), ("qq-single-1", self.S2))
        for gid, zs in cases:
            finite = [z for z in zs if z not in (None, "nan")]
            points = by_gid(fig, gid).get_offsets()
            self.assertEqual(len(points), len(finite), gid)
            want = sorted((neglog10_p(z) for z in finite), reverse=True)
            np.testing.assert_allclose(points[:, 1], want, rtol=1e-12)
            n = len(finite)
            np.testing.assert_allclose(points[:, 0],
                                       [-math.log10((i - 0.5) / n) for i in range(1, n + 1)])

    def test_null_band_behind_the_points(self):
        fig = draw(self.argv("qq"))
        band = by_gid(fig, "qq-band-0").get_paths()[0].vertices
        self.assertAlmostEqual(band[:, 0].max(), -math.log10(0.5 / 12))

    def test_lambda_in_the_legend(self):
        fig = draw(self.argv("qq", "--traits", "2"))
        labels = [t.get_text() for t in fig.axes[0].get_legend().get_texts()]
        z = [z for z in self.Z2 if z != "nan"]
        lam = float(np.median(np.square(z))) / 0.4549364231195724
        self.assertIn("multi-trait: lambda %.3f, 11 variants" % lam, labels)

    def test_svg_has_every_point(self):
        out = self.path("qq")
        r = self.run_tool(self.argv("qq", "--out", out))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(svg_count(out + ".svg", "qq-multi-0", "use"), 12)
        self.assertEqual(svg_count(out + ".svg", "qq-single-0", "use"), 11)


class ManhattanTest(AssociationFixtures):
    def test_points_on_the_genome_multi_up_single_down(self):
        fig = draw(self.argv("manhattan"))
        multi = by_gid(fig, "manhattan-multi-0").get_offsets()
        single = by_gid(fig, "manhattan-single-0").get_offsets()
        # rs12 has no position; trait 1's single file lacks rs5.
        self.assertEqual(len(multi), 11)
        self.assertEqual(len(single), 10)
        np.testing.assert_allclose(multi[:, 1], [neglog10_p(z) for z in self.Z1[:11]])
        self.assertTrue((single[:, 1] <= 0).all())
        # Chromosome 2 starts after chromosome 1 ends; within one, by position.
        self.assertTrue((np.diff(multi[:, 0]) > 0).all())
        self.assertGreater(multi[6, 0] - multi[5, 0], 1000)
        self.assertIn("1 variants without a position", fig.axes[0].get_title("left"))
        self.assertEqual(len(by_gid(fig, "manhattan-multi-1").get_offsets()), 10)

    def test_file_order_without_positions(self):
        fig = draw(["manhattan", self.velmar(), "--traits", "1"])
        multi = by_gid(fig, "manhattan-multi-0").get_offsets()
        self.assertEqual(list(multi[:, 0]), list(range(12)))
        self.assertEqual(len(fig.axes), 1)

    def trait_files(self, positions):
        paths = []
        for k, zs, ss in ((1, self.Z1, self.S2), (2, self.S2, self.S1)):
            head = ["SNP"] + (["CHR", "BP"] if positions else []) + [
                "A1", "A2", "Z" if positions else "input_z", "N", "velmar_beta",
                "velmar_se", "velmar_z", "velmar_p"]
            rows = [head]
            for i, v in enumerate(self.IDS):
                s = ss[i] if ss[i] is not None else "nan"
                where = [1 + i % 2, 100 * i] if positions else []
                rows.append([v] + where + ["A", "G", s, 1000, 0.1, 0.1, zs[i], 0.5])
            paths.append(write(self.path("m%d.trait%d.txt" % (positions, k)), tsv(rows)))
        return paths

    def test_per_trait_files(self):
        for positions in (True, False):
            fig = draw(["manhattan"] + self.trait_files(positions))
            multi = by_gid(fig, "manhattan-multi-0").get_offsets()
            self.assertEqual(len(multi), 12)
            self.assertEqual(len(by_gid(fig, "manhattan-single-1").get_offsets()), 11)
            self.assertEqual(fig.axes[1].get_title("left"), "trait2")
            # Odd rows on chromosome 2, drawn after chromosome 1; without
            # positions, in file order.
            in_order = (np.diff(multi[:, 0]) > 0).all()
            self.assertEqual(in_order, not positions)
        # Files without positions take them from --positions.
        fig = draw(["manhattan", "--positions", self.positions(), "--traits", "2"] +
                   self.trait_files(False))
        self.assertEqual(len(by_gid(fig, "manhattan-multi-0").get_offsets()), 11)
        self.assertIn("1 variants without a position", fig.axes[0].get_title("left"))


class LdScoreTest(Fixtures):
    def test_one_point_per_variant_from_per_chromosome_files(self):
        head = [["CHR", "SNP", "BP", "MAF", "L2"]]
        write(self.path("ref.1.l2.ldscore.gz"),
              tsv(head + [[1, "a%d" % i, 100 * i, 0.05 * i, i] for i in range(1, 6)]), gz=True)
        # Chromosome 2's file is bzip2, whatever its name says.
        write(self.path("ref.2.l2.ldscore.gz"),
              tsv(head + [["chrX", "b%d" % i, 100 * i, 0.1, 2.5] for i in range(1, 5)]),
              gz="bz2")
        fig = draw(["ldscore", self.path("ref.")])
        points = by_gid(fig, "ldscore-genome").get_offsets()
        self.assertEqual(len(points), 9)
        self.assertEqual(list(points[:, 1]), [1, 2, 3, 4, 5, 2.5, 2.5, 2.5, 2.5])
        self.assertEqual(tick_labels(points_axes(fig, "ldscore-genome").xaxis), ["1", "X"])
        # Against another set, joined on SNP: a2 and b3 only, in input order.
        other = write(self.path("other.l2.ldscore"),
                      tsv([["CHR", "SNP", "BP", "L2"], [2, "b3", 300, 7.5],
                           [9, "zz", 1, 1.0], [1, "a2", 200, 4.0]]))
        fig = draw(["ldscore", self.path("ref."), "--compare", other])
        points = by_gid(fig, "ldscore-compare").get_offsets()
        self.assertEqual(points.tolist(), [[4.0, 2.0], [7.5, 2.5]])


class StatsTest(unittest.TestCase):
    def test_p_values_past_where_erfc_underflows(self):
        # Both sides of the switch to the asymptotic series agree with erfc,
        # and far beyond it -log10 p keeps growing as z^2 / (2 ln 10).
        for z in (35.0, 35.4, 36.0):
            self.assertAlmostEqual(stats.neglog10_p_from_z([z])[0], neglog10_p(z), places=6)
        big = stats.neglog10_p_from_z([60.0, 80.0])
        self.assertTrue(np.isfinite(big).all())
        slope = (big[1] - big[0]) / (80.0 ** 2 - 60.0 ** 2)
        self.assertAlmostEqual(slope, 1 / (2 * math.log(10)), places=3)

    def test_qq_band_against_closed_forms(self):
        # Gamma(1) and Gamma(2) quantiles in closed form: -ln(1 - q), and the
        # root of 1 - e^-x (1 + x) = q; above a = 50 the approximation keeps
        # the series' probability within a few thousandths.
        for q in (0.025, 0.975):
            self.assertAlmostEqual(stats.gamma_quantile(1, q), -math.log(1 - q), places=9)
            x = stats.gamma_quantile(2, q)
            self.assertAlmostEqual(1 - math.exp(-x) * (1 + x), q, places=9)
            self.assertAlmostEqual(stats._gamma_cdf(200, stats.gamma_quantile(200, q)),
                                   q, delta=0.003)
        # The smallest of n uniform p-values is Beta(1, n): its quantiles are
        # 1 - (1 - q)^(1/n), which Gamma(1, 1) / n meets to O(1/n).
        n = 1000
        exp, lower, upper = stats.qq_band(n)
        top = list(exp).index(max(exp))
        self.assertAlmostEqual(exp[top], -math.log10(0.5 / n))
        self.assertAlmostEqual(lower[top], -math.log10(1 - 0.025 ** (1 / n)), delta=0.002)
        self.assertAlmostEqual(upper[top], -math.log10(1 - 0.975 ** (1 / n)), delta=0.002)
        self.assertTrue((lower <= exp + 1e-9).all() and (exp <= upper).all())

    def test_point_reduction_keeps_one_point_per_place(self):
        # Points on a 100 x 50 lattice, each place many times over: past
        # MAX_POINTS one point per place is drawn, and no place is lost.
        from plotting import style
        rng = np.random.default_rng(2)
        n = style.MAX_POINTS + 50000
        x = rng.integers(0, 100, n).astype(float)
        y = rng.integers(0, 50, n).astype(float)
        y[:10] = np.nan
        kept = style.reduce_points(x, y)
        places = set(zip(x[10:], y[10:]))
        self.assertEqual(len(kept), len(places))
        self.assertEqual(set(zip(x[kept], y[kept])), places)
        small = style.reduce_points(x[:1000], y[:1000])
        self.assertEqual(list(small), list(range(1000)))

    def test_average_linkage_heights(self):
        # Points 0 and 2 at distance 1, 1 and 3 at 2; every other pair 5 or
        # 6, so the last merge is at the mean of the four cross distances.
        d = np.array([[0, 5, 1, 6], [5, 0, 6, 2], [1, 6, 0, 5], [6, 2, 5, 0]], float)
        order, merges = stats.average_linkage(d)
        self.assertEqual([h for _, _, h in merges], [1.0, 2.0, 5.5])
        self.assertEqual(order, [0, 2, 1, 3])


def run_in_process(argv):
    """(status, stdout, stderr) of the tool's main on argv, without the
    second or two a new interpreter spends importing matplotlib."""
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            status = CLI.main(argv)
        except SystemExit as e:
            status = e.code
    return subprocess.CompletedProcess(argv, status, out.getvalue(), err.getvalue())


class ErrorTest(Fixtures):
    def one_error(self, argv, needle, named, run=run_in_process):
        r = run(argv)
        self.assertEqual(r.returncode, 1, (argv, r.stdout, r.stderr))
        lines = r.stderr.splitlines()
        self.assertEqual(len(lines), 1, r.stderr)
        self.assertTrue(lines[0].startswith("Error: "), lines[0])
        self.assertIn(needle, lines[0])
        if named:
            self.assertIn(named, lines[0])
        self.assertEqual(r.stdout, "")

    def test_malformed_and_wrong_kind_inputs(self):
        cts = write(self.path("c.cell_type_results.txt"),
                    "Name\tCoefficient\tCoefficient_std_error\tCoefficient_P_value\n"
                    "Blood\t1\t0.1\t0.01\n")
        short = write(self.path("short.cell_type_results.txt"),
                      "Name\tCoefficient\tCoefficient_std_error\tCoefficient_P_value\n"
                      "Blood\t1\t0.1\t0.01\nBone\t0.3\n")
        word = write(self.path("w.rg"), "p1\tp2\trg\tse\tz\tp\nA\tB\tabc\t0.1\t1\t0.5\n")
        empty = write(self.path("e.rg"), "")
        square = write(self.path("s.rg.matrix"), "trait\tA\tB\tC\nA\t1\t0\t0\nB\t0\t1\t0\n")
        binary = write(self.path("b.rg"), "p1\tp2\x00\x01\x02\n")
        p_matrix = write(self.path("s.rg_p.matrix"), "trait\tA\nA\tNA\n")
        velmar = write(self.path("m.velmar"), "ID\tBETA1\tSE1\tZ1\tBETA2\tSE2\tZ2\n"
                                              "rs1\t1\t1\t1\t1\t1\t1\n")
        with gzip.open(self.path("cut.l2.ldscore.gz"), "wt") as f:
            f.write("CHR\tSNP\tBP\tL2\n" + "1\trs1\t100\t2.5\n" * 5000)
        with open(self.path("cut.l2.ldscore.gz"), "rb") as f:
            data = f.read()
        cut = self.path("cut2.l2.ldscore.gz")
        with open(cut, "wb") as f:
            f.write(data[: len(data) // 2])
        with open(write(self.path("b.l2.ldscore.bz2"), "CHR\tSNP\tBP\tL2\n" * 3000,
                        gz="bz2"), "rb") as f:
            data = f.read()
        cut_bz2 = self.path("cut.l2.ldscore.bz2")
        with open(cut_bz2, "wb") as f:
            f.write(data[: len(data) // 2])
        missing = self.path("none.rg")
        cases = [
            (["rg-heatmap", cts], "is neither a genetic-correlation table", cts),
            (["rg-heatmap", word], "abc is not a number", word),
            (["rg-heatmap", empty], "is empty", empty),
            (["rg-heatmap", square], "has 2 rows for 3 traits", square),
            (["rg-heatmap", binary], "is not a text table", binary),
            (["rg-heatmap", p_matrix], "pass the .rg.matrix beside it", p_matrix),
            (["rg-heatmap", missing], "Failed to open", missing),
            (["cell-types", word], "is not a cell-type results file", word),
            (["cell-types", short], "line 3 has 2 fields; the header has 4", short),
            (["enrichment", cts], "is not a partitioned heritability results file", cts),
            (["manhattan", cts], "is not a multi-trait results file", cts),
            (["qq", velmar, "--single", cts], "--single lists 1 files", velmar),
            (["qq", velmar, "--traits", "3"], "--traits names trait 3", velmar),
            (["ldscore", cut], "Failed to read", cut),
            (["ldscore", cut_bz2], "Failed to read", cut_bz2),
            (["ldscore", cts], "is not an LD Score file", cts),
            (["ldscore", self.path("nothing.")], "Failed to open", "nothing."),
            (["rg-heatmap"], "the following arguments are required", None),
            (["cell-types", cts, "--size", "big"], "--size takes WIDTH,HEIGHT", None),
            (["manhattan", velmar, "--alpha", "5"], "--alpha must be between 0 and 1", None),
        ]
        for argv, needle, named in cases:
            with self.subTest(argv=argv):
                self.one_error(argv, needle, named)

    def test_names_with_dollar_signs_are_drawn_as_written(self):
        # A "$" would start matplotlib's math notation, and an unbalanced
        # one fail the drawing.
        cts = write(self.path("d.cell_type_results.txt"),
                    "Name\tCoefficient\tCoefficient_std_error\tCoefficient_P_value\n"
                    "$x^{$\t1\t0.1\t0.01\n$\t1\t0.1\t0.5\n")
        r = run_in_process(["cell-types", cts, "--out", self.path("d")])
        self.assertEqual((r.returncode, r.stderr), (0, ""))

    def test_unwritable_output_leaves_no_file(self):
        cts = write(self.path("c.cell_type_results.txt"),
                    "Name\tCoefficient\tCoefficient_std_error\tCoefficient_P_value\n"
                    "Blood\t1\t0.1\t0.01\n")
        out = self.path("no/such/dir/fig")
        self.one_error(["cell-types", cts, "--out", out], "Failed to write", out,
                       run=self.run_tool)
        self.assertFalse(os.path.exists(os.path.dirname(out)))


if __name__ == "__main__":
    unittest.main(verbosity=1)
