#!/usr/bin/env python3
"""Writes the small crafted --rg fixtures of this directory (run it in this
directory; the files are committed, the script says how they were made).

4000 variants on chromosome 1 with LD Scores l from 1 to about 150 and
M = 20000 (pass --M 20000, or use the two-annotation set ld2, which has its
.l2.M_5_50 file). Under the LD Score model E[z1 z2] = c + sqrt(N1 N2) g l / M
each trait's z-scores are drawn with a chosen slope per unit of l:
  t1        h2 about 0.5, N 2000
  t2        rg about 0.6 with t1, noise correlation 0.2 (sample overlap)
  t2flip    t2 with A1 and A2 swapped and Z negated; a third of its rows on
            the other strand (complementary bases): the same trait as t2
  t2mix     t2 with one row in ten given alleles that match nothing, and
            one in twenty strand-ambiguous (A/T): those rows are dropped
  weak      a heritability barely above 0: some jackknife block of the
            pair has a nonpositive heritability
  neg       variance falling with l: a negative heritability estimate
  high      0.5 t1 plus noise whose variance falls with l: the genetic
            covariance of t2's size over a small h2, so rg is far above 1
  allbad    t1's IDs with alleles that match none of t1's
  noa2      no A2 column
"""
import math
import random

rng = random.Random(20261215)
V = 4000
M = 20000.0
ids = ["rs%d" % (i + 1) for i in range(V)]
ld = [math.exp(rng.uniform(0, math.log(150))) for _ in range(V)]
ld2b = [l * rng.uniform(0.0, 0.4) for l in ld]   # second annotation's share
bases = "ACGT"
comp = {"A": "T", "C": "G", "G": "C", "T": "A"}


def allele_pair():
    while True:
        a, b = rng.choice(bases), rng.choice(bases)
        if a != b and comp[a] != b:
            return a, b


alleles = [allele_pair() for _ in range(V)]

with open("ld.l2.ldscore", "w") as f:
    f.write("CHR\tSNP\tBP\tL2\n")
    for i in range(V):
        f.write("1\t%s\t%d\t%.3f\n" % (ids[i], 1000 * (i + 1), ld[i]))
with open("ld2.l2.ldscore", "w") as f:
    f.write("CHR\tSNP\tBP\tbaseL2\textraL2\n")
    for i in range(V):
        f.write("1\t%s\t%d\t%.3f\t%.3f\n" % (ids[i], 1000 * (i + 1), ld[i] - ld2b[i], ld2b[i]))
with open("ld2.l2.M_5_50", "w") as f:
    f.write("16000\t4000\n")
# Weights: nine variants in ten.
with open("w.l2.ldscore", "w") as f:
    f.write("CHR\tSNP\tBP\tL2\n")
    for i in range(V):
        if i % 10 != 7:
            f.write("1\t%s\t%d\t%.3f\n" % (ids[i], 1000 * (i + 1), ld[i]))

N1, N2 = 2000.0, 1500.0
WEAK = float(__import__("os").environ.get("WEAK", "0.005"))
s1 = 0.5 * N1 / M            # per-unit-l slope of E[z1^2]
s2 = 0.4 * N2 / M
g12 = 0.6 * math.sqrt(0.5 * 0.4) * math.sqrt(N1 * N2) / M
u = [(rng.gauss(0, 1), rng.gauss(0, 1), rng.gauss(0, 1)) for _ in range(V)]
z1, z2, zneg, zhigh = [], [], [], []
for i in range(V):
    l = ld[i]
    v1, v2, c = 1 + s1 * l, 1 + s2 * l, 0.2 + g12 * l
    a = math.sqrt(v1)
    b = c / a
    z1.append(a * u[i][0])
    z2.append(b * u[i][0] + math.sqrt(max(v2 - b * b, 1e-9)) * u[i][1])
    zneg.append(math.sqrt(max(1.6 - 0.012 * l, 0.05)) * u[i][2])
    # 0.5 z1 has variance 0.25 v1; the noise brings the intercept back to 1
    # while taking away most of the slope.
    ve = 0.75 - 0.25 * s1 * l * 0.85
    zhigh.append(0.5 * z1[i] + math.sqrt(max(ve, 0.02)) * u[i][1])


def write(name, z, n, rows=None, header="SNP\tA1\tA2\tZ\tN"):
    with open(name + ".sumstats", "w") as f:
        f.write(header + "\n")
        for i in range(V):
            a1, a2 = alleles[i]
            zi = z[i]
            if rows:
                a1, a2, zi = rows(i, a1, a2, zi)
            if header.count("\t") == 3:
                f.write("%s\t%s\t%.3f\t%d\n" % (ids[i], a1, zi, n))
            else:
                f.write("%s\t%s\t%s\t%.3f\t%d\n" % (ids[i], a1, a2, zi, n))


def flip(i, a1, a2, z):
    if i % 3 == 0:
        a1, a2 = comp[a1], comp[a2]
    return a2, a1, -z


def mix(i, a1, a2, z):
    if i % 10 == 3:
        return bad(i, a1, a2, z)
    if i % 20 == 11:
        return "A", "T", z
    return a1, a2, z


def bad(i, a1, a2, z):
    return a1, comp[a2], z


uw = [rng.gauss(0, 1) for _ in range(V)]
zweak = [math.sqrt(1 + WEAK * s1 * ld[i]) * uw[i] for i in range(V)]

write("t1", z1, N1)
write("t2", z2, N2)
write("t2flip", z2, N2, flip)
write("t2mix", z2, N2, mix)
write("neg", zneg, N2)
write("high", zhigh, N1)
write("weak", zweak, N2)
write("allbad", z1, N1, bad)
write("noa2", z1, N1, header="SNP\tA1\tZ\tN")

# The tables are kept compressed (the readers detect gzip by content).
for name in ("ld.l2.ldscore", "ld2.l2.ldscore", "w.l2.ldscore", "t1.sumstats", "t2.sumstats",
             "t2flip.sumstats", "t2mix.sumstats", "neg.sumstats", "high.sumstats",
             "weak.sumstats", "allbad.sumstats", "noa2.sumstats"):
    __import__("subprocess").run(["gzip", "-n", "-9", "-f", name], check=True)
