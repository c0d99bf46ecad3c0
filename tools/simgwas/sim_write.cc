/*
 * Writes a complete simulated GWAS data set: LD Scores, annotations, frequencies, per-trait
 * statistics, the true parameters and a script that uses them. SimGenerate builds the whole genome
 * first, because the trait scales depend on a genome-wide sum, then writes one chromosome at a
 * time. A RunStruct carries everything between the steps: the model, the per-trait outputs that
 * stay open across chromosomes, the first error, and the sums from which truth.json is made at the
 * end. The JSON functions must therefore run after the last chromosome.
 */
#include "tools/simgwas/sim_write.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tools/simgwas/sim_rng.h"
#include "tools/simgwas/sim_sink.h"

namespace varnel2 {
namespace {

// Sums behind the true parameters, gathered while the files are written.
struct TruthAccumStruct {
  // For each annotation, m_ sums its values and hv_ sums value times the variant's v; _common
  // restricts either to variants that pass SimIsCommon. InitAccum must size these before a
  // chromosome is written, as the writers index them directly.
  std::vector<double> m_all, m_common, hv_all, hv_common;      // baseline
  std::vector<double> ct_m_all, ct_m_common, ct_hv_all, ct_hv_common;
  // Filled by BuildGenome, before any file is written, unlike the other sums.
  double v_all = 0.0, v_common = 0.0;
  double lv_multi = 0.0;  // sum of variance-weighted LD Scores, multi-trait set
  uint64_t multi_ct = 0;
  std::vector<double> exp_ss, obs_ss, exp_reg, obs_reg;  // per trait
  uint64_t ss_ct = 0, reg_ct = 0;
  // The minimum starts at a huge value so that the first LD Score replaces it.
  double l2_min = 1e300, l2_max = 0.0, l2_sum = 0.0;
  uint64_t l2_ct = 0, block_ct = 0, common_ct = 0, variant_ct = 0;
};

// One trait's allele order on one chromosome: A1, A2 and the sign that puts
// the alt-allele Z on A1.
struct OrientStruct {
  // Indexed by variant within the chromosome. A strand flip changes the letters but not the sign.
  std::vector<char> a1, a2;
  std::vector<int8_t> sign;
};

// cfg and opt point to the caller's objects, which must outlive the run. sumstats, raw and multi
// hold one output per trait and, like zn and multi_ld, collect rows from all chromosomes before
// CloseTraitFiles ends them.
struct RunStruct {
  const SimConfigStruct* cfg;
  const SimOptionsStruct* opt;
  SimArchStruct arch;
  SimTraitsStruct tr;
  std::vector<SimChromStruct> chroms;
  std::vector<SimOutStruct> sumstats, raw, multi;
  SimOutStruct zn, multi_ld;
  TruthAccumStruct acc;
  std::string error;
};

// mkdir -p: creates every missing directory along the path.
int MakeDirs(const std::string& path, std::string* error) {
  // Starts at 1 so that the leading slash of an absolute path does not yield an empty name. For
  // "out/ld" it creates "out" and then "out/ld"; a directory that exists already is no error.
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      *error = "Failed to create directory " + part;
      return 1;
    }
  }
  return 0;
}

std::string Join(const std::string& a, const std::string& b) {
  // An empty directory gives b unchanged, so the path stays relative instead of starting at the
  // root.
  return a.empty() || a.back() == '/' ? a + b : a + "/" + b;
}

bool EndsWith(const std::string& s, const char* suf) {
  const size_t n = strlen(suf);
  return s.size() >= n && s.compare(s.size() - n, n, suf) == 0;
}

// Opens rel under the output directory (gzip when it ends in .gz), plus the
// BGZF and zstd copies when asked for and `copies` is set.
int OpenOut(RunStruct* run, const std::string& rel, int copies, SimOutStruct* out) {
  const SimOptionsStruct& opt = *run->opt;
  const SimSinkKind kind = EndsWith(rel, ".gz") ? kSinkGzip : kSinkPlain;
  int bad = SimOutOpen(out, Join(opt.out_dir, rel), kind, opt.gzip_level);
  // The copies become further sinks of the same SimOutStruct, so one pass of writing fills all of
  // them with the same text.
  if (copies && opt.bgzf && !bad) {
    bad = SimOutOpen(out, Join(opt.out_dir, "bgzf/" + rel), kSinkBgzf, opt.gzip_level);
  }
  if (copies && opt.zstd && !bad) {
    // Replaces the suffix instead of stacking it: "raw/trait1.txt.gz" becomes
    // "zstd/raw/trait1.txt.zst". The bgzf copy keeps its name.
    std::string z = kind == kSinkGzip ? rel.substr(0, rel.size() - 3) : rel;
    bad = SimOutOpen(out, Join(opt.out_dir, "zstd/" + z + ".zst"), kSinkZstd, 3);
  }
  if (bad) run->error = out->error;
  return bad;
}

int CloseOut(RunStruct* run, SimOutStruct* out) {
  // SimOutClose stands first so that the output is released even when the run has already failed.
  if (SimOutClose(out) && run->error.empty()) run->error = out->error;
  // Reports the state of the whole run: after an earlier error it returns 1 even if this output
  // closed well.
  return run->error.empty() ? 0 : 1;
}

// A small plain file at rel, and at the copies' places when asked.
int WriteSmall(RunStruct* run, const std::string& rel, const std::string& text,
               int copies) {
  const SimOptionsStruct& opt = *run->opt;
  if (SimWriteSmallFile(Join(opt.out_dir, rel), text, &run->error)) return 1;
  if (copies && opt.bgzf &&
      SimWriteSmallFile(Join(opt.out_dir, "bgzf/" + rel), text, &run->error)) {
    return 1;
  }
  if (copies && opt.zstd &&
      SimWriteSmallFile(Join(opt.out_dir, "zstd/" + rel), text, &run->error)) {
    return 1;
  }
  return 0;
}

// The text is cut at 63 characters, so this suits single numbers and not longer text.
std::string Fmt(const char* fmt, double v) {
  char buf[64];
  snprintf(buf, sizeof(buf), fmt, v);
  return buf;
}

std::string ChromName(const char* stem, uint32_t chrom, const char* suffix) {
  return std::string(stem) + std::to_string(chrom) + suffix;
}

char Complement(char a) {
  switch (a) {
    case 'A': return 'T';
    case 'T': return 'A';
    case 'C': return 'G';
    case 'G': return 'C';
  }
  // Any other letter comes back unchanged.
  return a;
}

void PutId(SimOutStruct* out, const SimChromStruct& c, size_t k) {
  SimPut(out, "rs");
  SimPutU64(out, c.rs[k]);
}

// LD Scores of the per-variant values a over one chromosome, block by block.
void ChromLd(const SimChromStruct& c, const std::vector<double>& a,
             std::vector<double>* out) {
  out->resize(c.n);
  // block_start holds one boundary more than there are blocks, so block b covers [start[b],
  // start[b + 1]). SimGeomSum sees one block at a time, which means variants in different blocks
  // add nothing to each other's scores.
  for (size_t b = 0; b + 1 < c.block_start.size(); ++b) {
    const size_t lo = c.block_start[b], hi = c.block_start[b + 1];
    const double rho = c.block_rho[b];
    SimGeomSum(rho * rho, a.data() + lo, hi - lo, out->data() + lo);
  }
}

std::string CountLine(const std::vector<double>& v) {
  std::string s;
  // 17 significant digits let a reader recover the exact double.
  for (size_t i = 0; i < v.size(); ++i) s += (i ? "\t" : "") + Fmt("%.17g", v[i]);
  return s + "\n";
}

// ---- reference, weight and multi-trait LD Scores -------------------------

int WriteRefLd(RunStruct* run, const SimChromStruct& c, const std::vector<double>& l2,
               const std::vector<double>& wl2) {
  SimOutStruct ref, w;
  const std::string stem = ChromName("ld/ref.", c.chrom, "");
  // From here on bad guards the later steps: a failed opening skips the rows and the count files
  // but not the two CloseOut calls.
  int bad = OpenOut(run, stem + ".l2.ldscore.gz", 1, &ref);
  bad = bad || OpenOut(run, ChromName("ld/weights.", c.chrom, ".l2.ldscore.gz"), 0, &w);
  if (!bad) {
    SimPut(&ref, "CHR\tSNP\tBP\tCM\tMAF\tL2\n");
    SimPut(&w, "CHR\tSNP\tBP\tCM\tMAF\tL2\n");
  }
  for (size_t k = 0; k < c.n && !bad; ++k) {
    for (int which = 0; which < 2; ++which) {
      // The reference file lists all variants, the weight file just the common ones; the matching
      // score is picked by the same flag below.
      if (which == 1 && !SimIsCommon(c, k)) continue;
      SimOutStruct* o = which == 0 ? &ref : &w;
      SimPutU64(o, c.chrom);
      SimPutc(o, '\t');
      PutId(o, c, k);
      SimPutc(o, '\t');
      SimPutI64(o, c.bp[k]);
      SimPutc(o, '\t');
      SimPutFixed(o, c.cm[k], 6);
      SimPutc(o, '\t');
      SimPutFixed(o, SimMaf(c, k), 4);
      SimPutc(o, '\t');
      SimPutFixed(o, which == 0 ? l2[k] : wl2[k], 3);
      SimPutc(o, '\n');
      SimOutMaybeFlush(o);
    }
  }
  // Closing runs even after a failed opening, because a sink may already be attached and has to be
  // freed.
  bad |= CloseOut(run, &ref);
  bad |= CloseOut(run, &w);
  double m_all = static_cast<double>(c.n), m_common = 0.0;
  // Counts the common variants. The two count files hold the number of all variants and of common
  // ones, so a user can choose which M belongs to the scores.
  for (size_t k = 0; k < c.n; ++k) m_common += SimIsCommon(c, k);
  bad = bad || WriteSmall(run, stem + ".l2.M", CountLine({m_all}), 1);
  bad = bad || WriteSmall(run, stem + ".l2.M_5_50", CountLine({m_common}), 1);
  return bad;
}

// Adds this chromosome's rows to an output shared by the whole run. OpenTraitFiles wrote the
// header, and a write error shows up when CloseTraitFiles closes it.
void AppendMultiLd(RunStruct* run, const SimChromStruct& c, const std::vector<double>& l2) {
  SimOutStruct* o = &run->multi_ld;
  for (size_t k = 0; k < c.n; ++k) {
    SimPutU64(o, c.chrom);
    SimPutc(o, '\t');
    PutId(o, c, k);
    SimPutc(o, '\t');
    SimPutI64(o, c.bp[k]);
    SimPutc(o, '\t');
    SimPutFixed(o, l2[k], 3);
    SimPutc(o, '\n');
    SimOutMaybeFlush(o);
  }
}

// ---- baseline annotations ------------------------------------------------

void BaselineColumn(const SimConfigStruct& cfg, const SimChromStruct& c, uint32_t a,
                    std::vector<double>* col) {
  col->resize(c.n);
  for (size_t k = 0; k < c.n; ++k) (*col)[k] = SimBaselineValue(cfg, c, k, a);
}

// A non-continuous annotation is written as a single digit, with any non-zero value becoming 1.
void PutAnnotValue(SimOutStruct* o, double v, int continuous) {
  if (continuous) {
    SimPutFixed(o, v, 4);
  } else {
    SimPutc(o, v != 0.0 ? '1' : '0');
  }
}

int WriteAnnotFile(RunStruct* run, const SimChromStruct& c) {
  const SimConfigStruct& cfg = *run->cfg;
  SimOutStruct o;
  if (OpenOut(run, ChromName("baseline/baseline.", c.chrom, ".annot.gz"), 0, &o)) {
    // SimOutOpen attaches the sink before it can fail, so the output is closed here to release it.
    CloseOut(run, &o);
    return 1;
  }
  SimPut(&o, "CHR\tBP\tSNP\tCM");
  for (const auto& a : run->arch.baseline) SimPut(&o, "\t" + a.name);
  SimPutc(&o, '\n');
  for (size_t k = 0; k < c.n; ++k) {
    SimPutU64(&o, c.chrom);
    SimPutc(&o, '\t');
    SimPutI64(&o, c.bp[k]);
    SimPutc(&o, '\t');
    PutId(&o, c, k);
    SimPutc(&o, '\t');
    SimPutFixed(&o, c.cm[k], 6);
    for (uint32_t a = 0; a < cfg.baseline_ct; ++a) {
      SimPutc(&o, '\t');
      PutAnnotValue(&o, SimBaselineValue(cfg, c, k, a), run->arch.baseline[a].continuous);
    }
    SimPutc(&o, '\n');
    SimOutMaybeFlush(&o);
  }
  return CloseOut(run, &o);
}

int WriteBaselineLd(RunStruct* run, const SimChromStruct& c) {
  const SimConfigStruct& cfg = *run->cfg;
  const uint32_t a_ct = cfg.baseline_ct;
  // Scores are computed one annotation at a time but printed one variant at a time, so they are
  // held as a variant-by-annotation table. With 3 annotations, variant 2 and annotation 1 use slot
  // 2 * 3 + 1 = 7.
  std::vector<double> ld(c.n * a_ct), col, lcol;
  std::vector<double> m_all(a_ct, 0.0), m_common(a_ct, 0.0);
  for (uint32_t a = 0; a < a_ct; ++a) {
    BaselineColumn(cfg, c, a, &col);
    ChromLd(c, col, &lcol);
    for (size_t k = 0; k < c.n; ++k) {
      ld[k * a_ct + a] = lcol[k];
      m_all[a] += col[k];
      if (SimIsCommon(c, k)) m_common[a] += col[k];
      // Weights the annotation by the variant's v. Divided by v_all later, this sum gives the
      // annotation's true share of heritability.
      run->acc.hv_all[a] += col[k] * c.v[k];
      if (SimIsCommon(c, k)) run->acc.hv_common[a] += col[k] * c.v[k];
    }
    // The local sums go to this chromosome's count files, the accumulated ones to truth.json.
    run->acc.m_all[a] += m_all[a];
    run->acc.m_common[a] += m_common[a];
  }
  SimOutStruct o;
  const std::string stem = ChromName("baseline/baseline.", c.chrom, "");
  int bad = OpenOut(run, stem + ".l2.ldscore.gz", 0, &o);
  if (!bad) {
    SimPut(&o, "CHR\tSNP\tBP");
    for (const auto& a : run->arch.baseline) SimPut(&o, "\t" + a.name + "L2");
    SimPutc(&o, '\n');
  }
  for (size_t k = 0; k < c.n && !bad; ++k) {
    SimPutU64(&o, c.chrom);
    SimPutc(&o, '\t');
    PutId(&o, c, k);
    SimPutc(&o, '\t');
    SimPutI64(&o, c.bp[k]);
    for (uint32_t a = 0; a < a_ct; ++a) {
      SimPutc(&o, '\t');
      SimPutFixed(&o, ld[k * a_ct + a], 3);
    }
    SimPutc(&o, '\n');
    SimOutMaybeFlush(&o);
  }
  // Uses |= so that the close runs whatever bad holds; the lines after it use || so that they are
  // skipped after a failure.
  bad |= CloseOut(run, &o);
  bad = bad || WriteSmall(run, stem + ".l2.M", CountLine(m_all), 0);
  bad = bad || WriteSmall(run, stem + ".l2.M_5_50", CountLine(m_common), 0);
  return bad || WriteAnnotFile(run, c);
}

int WriteFrq(RunStruct* run, const SimChromStruct& c) {
  SimOutStruct o;
  int bad = OpenOut(run, ChromName("frq/ref.", c.chrom, ".frq.gz"), 0, &o);
  if (!bad) SimPut(&o, "CHR\tSNP\tA1\tA2\tMAF\tNCHROBS\n");
  for (size_t k = 0; k < c.n && !bad; ++k) {
    // A1 is the minor allele here, unlike in the trait files, so the MAF column is the frequency
    // of A1.
    const char minor = c.alt_minor[k] ? c.alt[k] : c.ref[k];
    const char major = c.alt_minor[k] ? c.ref[k] : c.alt[k];
    SimPutU64(&o, c.chrom);
    SimPutc(&o, '\t');
    PutId(&o, c, k);
    SimPutc(&o, '\t');
    SimPutc(&o, minor);
    SimPutc(&o, '\t');
    SimPutc(&o, major);
    SimPutc(&o, '\t');
    SimPutFixed(&o, SimMaf(c, k), 4);
    SimPutc(&o, '\t');
    SimPutU64(&o, kSimChromObs);
    SimPutc(&o, '\n');
    SimOutMaybeFlush(&o);
  }
  // The bitwise | evaluates both sides, so a failed opening still closes the output and still
  // returns 1.
  return CloseOut(run, &o) | bad;
}

// ---- cell types ----------------------------------------------------------

int WriteCellTypeLd(RunStruct* run, const SimChromStruct& c, const std::string& name,
                    const std::vector<uint8_t>& annot, int ct_index) {
  // ct_index selects the slot for the truth sums. A negative one, as WriteCellTypes passes for the
  // control, writes the files but leaves the sums alone.
  std::vector<double> col(c.n), lcol;
  double m_all = 0.0, m_common = 0.0;
  for (size_t k = 0; k < c.n; ++k) {
    col[k] = annot[k];
    m_all += col[k];
    if (SimIsCommon(c, k)) m_common += col[k];
    if (ct_index >= 0) {
      run->acc.ct_hv_all[ct_index] += col[k] * c.v[k];
      if (SimIsCommon(c, k)) run->acc.ct_hv_common[ct_index] += col[k] * c.v[k];
    }
  }
  if (ct_index >= 0) {
    run->acc.ct_m_all[ct_index] += m_all;
    run->acc.ct_m_common[ct_index] += m_common;
  }
  // Needs the finished col, and fills lcol with the scores written below.
  ChromLd(c, col, &lcol);
  SimOutStruct o;
  const std::string stem = "cts/" + name + "." + std::to_string(c.chrom);
  int bad = OpenOut(run, stem + ".l2.ldscore.gz", 0, &o);
  if (!bad) SimPut(&o, "CHR\tSNP\tBP\tL2\n");
  for (size_t k = 0; k < c.n && !bad; ++k) {
    SimPutU64(&o, c.chrom);
    SimPutc(&o, '\t');
    PutId(&o, c, k);
    SimPutc(&o, '\t');
    SimPutI64(&o, c.bp[k]);
    SimPutc(&o, '\t');
    SimPutFixed(&o, lcol[k], 3);
    SimPutc(&o, '\n');
    SimOutMaybeFlush(&o);
  }
  bad |= CloseOut(run, &o);
  bad = bad || WriteSmall(run, stem + ".l2.M", CountLine({m_all}), 0);
  return bad || WriteSmall(run, stem + ".l2.M_5_50", CountLine({m_common}), 0);
}

int WriteCellTypes(RunStruct* run, const SimChromStruct& c) {
  std::vector<uint8_t> annot, control(c.n, 0);
  for (size_t g = 0; g < c.gene_lo.size(); ++g) {
    // gene_hi is exclusive. Overlapping genes set the same 1 again, so the control is the union of
    // all genes and not a count.
    for (uint32_t k = c.gene_lo[g]; k < c.gene_hi[g]; ++k) control[k] = 1;
  }
  if (WriteCellTypeLd(run, c, "Control", control, -1)) return 1;
  for (uint32_t i = 0; i < run->cfg->cell_type_ct; ++i) {
    // Refills annot for each cell type; control is kept apart because it comes from all genes.
    SimCellTypeAnnot(*run->cfg, c, i, &annot);
    if (WriteCellTypeLd(run, c, run->arch.cell_types[i].name, annot, static_cast<int>(i))) {
      return 1;
    }
  }
  return 0;
}

// ---- per-trait statistics ------------------------------------------------

void Orient(const SimConfigStruct& cfg, const SimChromStruct& c, uint32_t t,
            OrientStruct* o) {
  SimRngStruct rng;
  // One substream per trait and chromosome: trait index 2 on chromosome 5 uses 2 * 64 + 5 = 133.
  // Keys stay distinct as long as chromosome numbers are below 64.
  SimRngSeed(&rng, cfg.seed, kStreamAlleles, static_cast<uint64_t>(t) * 64 + c.chrom);
  o->a1.resize(c.n);
  o->a2.resize(c.n);
  o->sign.resize(c.n);
  for (size_t k = 0; k < c.n; ++k) {
    // Consortia report different effect alleles, and a few report the
    // other strand (never for A/T or C/G, where that would read as a swap).
    const bool swap = SimRngUniform(&rng) < 0.35;
    // The draw comes before the other conditions, so each variant takes two draws whatever the
    // trait or alleles, and a changed condition does not shift later variants. The first trait is
    // never flipped.
    const bool flip = SimRngUniform(&rng) < 0.02 && t > 0 &&
                      !SimIsAmbiguous(c.ref[k], c.alt[k]);
    char a1 = swap ? c.ref[k] : c.alt[k];
    char a2 = swap ? c.alt[k] : c.ref[k];
    if (flip) {
      a1 = Complement(a1);
      a2 = Complement(a2);
    }
    o->a1[k] = a1;
    o->a2[k] = a2;
    // Only a swap reverses the sign, since a flip names the same allele on the other strand. Ref A
    // and alt C with both give A1 = T, A2 = G and sign -1.
    o->sign[k] = swap ? -1 : 1;
  }
}

void WriteSumstatsRows(RunStruct* run, const SimChromStruct& c, uint32_t t,
                       const OrientStruct& o, const SimStatsStruct& st) {
  const uint32_t t_ct = run->cfg->trait_ct;
  SimOutStruct* out = &run->sumstats[t];
  for (size_t k = 0; k < c.n; ++k) {
    // What munging keeps of a clean file: SNPs that are not strand-ambiguous,
    // with MAF > 0.01.
    if (SimIsAmbiguous(c.ref[k], c.alt[k]) || c.mac[k] < 11) continue;
    PutId(out, c, k);
    SimPutc(out, '\t');
    SimPutc(out, o.a1[k]);
    SimPutc(out, '\t');
    SimPutc(out, o.a2[k]);
    SimPutc(out, '\t');
    // z is stored by variant and then trait, for the alt allele; the sign turns it to the A1
    // written in this row.
    SimPutFixed(out, o.sign[k] * st.z[k * t_ct + t], 3);
    SimPutc(out, '\t');
    SimPutFixed(out, st.n[k * t_ct + t], 0);
    SimPutc(out, '\n');
    SimOutMaybeFlush(out);
  }
}

double FreqOfA1(const SimChromStruct& c, const OrientStruct& o, size_t k) {
  const double f = SimAltFreq(c, k);
  // A negative sign means A1 is the ref allele, whose frequency is the rest.
  return o.sign[k] > 0 ? f : 1.0 - f;
}

// Standard error of the per-allele effect for a standardised trait (or the
// log odds ratio of a case-control trait with case share phi).
double EffectSe(double f, double n, SimTraitKind kind, double phi) {
  // Needs f strictly between 0 and 1 and n above 0, or the result is infinite. With f = 0.5 and n
  // = 20,000, het is 10,000 and the error 0.01; a case share of 0.5 doubles it to 0.02.
  const double het = 2.0 * f * (1.0 - f) * n;
  return kind == kTraitCaseControl ? 1.0 / std::sqrt(het * phi * (1.0 - phi))
                                   : 1.0 / std::sqrt(het);
}

void WriteMultiRows(RunStruct* run, const SimChromStruct& c, uint32_t t,
                    const OrientStruct& o, const SimStatsStruct& st) {
  const SimConfigStruct& cfg = *run->cfg;
  const SimTraitKind kind = SimTraitKindOf(t);
  SimOutStruct* out = &run->multi[t];
  for (size_t k = 0; k < c.n; ++k) {
    // Keeps common variants, strand-ambiguous ones included, in contrast to the .sumstats rows.
    if (!SimIsCommon(c, k)) continue;
    const double z = o.sign[k] * st.z[k * cfg.trait_ct + t];
    const double n = st.n[k * cfg.trait_ct + t];
    const double se = EffectSe(FreqOfA1(c, o, k), n, kind, cfg.case_share);
    PutId(out, c, k);
    SimPutc(out, '\t');
    SimPutc(out, o.a1[k]);
    SimPutc(out, '\t');
    SimPutc(out, o.a2[k]);
    SimPutc(out, '\t');
    if (kind == kTraitQuant) {
      // The effect is z times the standard error, so effect / SE gives back z up to the printed
      // digits. The columns in these branches must stay in step with kMultiHeader.
      SimPutf(out, "%.6g\t", z * se);
      SimPutf(out, "%.6g\t", se);
      SimPutFixed(out, n, 0);
    } else if (kind == kTraitCaseControl) {
      // Controls are written as n minus the rounded cases, so the two columns add up to n.
      const double cases = std::round(n * cfg.case_share);
      SimPutf(out, "%.9g\t", std::exp(z * se));
      SimPutf(out, "%.6g\t", se);
      SimPutFixed(out, cases, 0);
      SimPutc(out, '\t');
      SimPutFixed(out, n - cases, 0);
    } else {
      SimPutFixed(out, z, 4);
      SimPutc(out, '\t');
      SimPutFixed(out, n, 0);
    }
    SimPutc(out, '\n');
    SimOutMaybeFlush(out);
  }
}

// Writes one row per common variant with Z and N of all traits. The Z values are not oriented,
// because the file names no alleles: they refer to the alt allele throughout and can differ in
// sign from the per-trait files.
void AppendZn(RunStruct* run, const SimChromStruct& c, const SimStatsStruct& st) {
  const uint32_t t_ct = run->cfg->trait_ct;
  SimOutStruct* out = &run->zn;
  for (size_t k = 0; k < c.n; ++k) {
    if (!SimIsCommon(c, k)) continue;
    PutId(out, c, k);
    for (uint32_t t = 0; t < t_ct; ++t) {
      SimPutc(out, '\t');
      SimPutFixed(out, st.z[k * t_ct + t], 4);
      SimPutc(out, '\t');
      SimPutFixed(out, st.n[k * t_ct + t], 0);
    }
    SimPutc(out, '\n');
    SimOutMaybeFlush(out);
  }
}

// ---- raw consortium-style files ------------------------------------------

struct RawRowStruct {
  // One line of a raw file before formatting. freq and z refer to a1. missing picks a single
  // column to blank, and p_zero makes P print as 0 whatever z is.
  std::string id;
  std::string a1, a2;
  double freq, info, z, n;
  int missing;  // -1 none; 0 P, 1 effect, 2 frequency, 3 sample size
  int p_zero;
};

// The column order here must match the order in which WriteRawRow prints its fields. The z-only
// layout has no SE and no sample size.
const char* RawHeader(SimTraitKind kind) {
  switch (kind) {
    case kTraitQuant: return "SNP\tCHR\tBP\tA1\tA2\tFRQ\tINFO\tBETA\tSE\tP\tN\n";
    case kTraitCaseControl:
      return "MarkerName\tCHR\tPOS\tEffect_allele\tOther_allele\tEAF\tINFO\tOR\tSE\tP\t"
             "N_CASES\tN_CONTROLS\n";
    case kTraitZOnly: return "rsid\tchromosome\tposition\tallele1\tallele2\teaf\tinfo\tzscore\tpval\n";
  }
  return "";
}

void PutOrNa(SimOutStruct* out, bool missing, const char* na, const char* fmt, double v) {
  // A missing value prints na alone, without any tabs that fmt contains, so callers with a tab in
  // fmt have to add it themselves.
  if (missing) {
    SimPut(out, na);
  } else {
    SimPutf(out, fmt, v);
  }
}

void WriteRawRow(SimOutStruct* out, SimTraitKind kind, double phi, uint32_t chrom,
                 int64_t bp, const RawRowStruct& r) {
  // Derived from the row's own n, so a row with a lowered sample size also gets a larger standard
  // error.
  const double se = EffectSe(r.freq, r.n, kind, phi);
  // Two-sided normal P value: z = 1.96 gives about 0.05.
  const double p = r.p_zero ? 0.0 : std::erfc(std::fabs(r.z) / std::sqrt(2.0));
  SimPut(out, r.id);
  SimPutc(out, '\t');
  SimPutU64(out, chrom);
  SimPutc(out, '\t');
  SimPutI64(out, bp);
  SimPut(out, "\t" + r.a1 + "\t" + r.a2 + "\t");
  PutOrNa(out, r.missing == 2, ".", "%.4f", r.freq);
  SimPutc(out, '\t');
  SimPutFixed(out, r.info, 3);
  SimPutc(out, '\t');
  if (kind == kTraitQuant) {
    PutOrNa(out, r.missing == 1, "NA", "%.4g", r.z * se);
    PutOrNa(out, false, "", "\t%.4g\t", se);
  } else if (kind == kTraitCaseControl) {
    PutOrNa(out, r.missing == 1, "NA", "%.5f", std::exp(r.z * se));
    PutOrNa(out, false, "", "\t%.4g\t", se);
  } else {
    PutOrNa(out, r.missing == 1, "NA", "%.4f\t", r.z);
    // The format above carries the tab after the Z score, and a missing value drops it; this puts
    // it back so that P stays in its column.
    if (r.missing == 1) SimPutc(out, '\t');
  }
  // Enough digits that Z recovered from p agrees with the true Z to the
  // three decimals of a .sumstats file.
  PutOrNa(out, r.missing == 0, "NA", "%.12g", p);
  if (kind == kTraitQuant) {
    SimPutc(out, '\t');
    PutOrNa(out, r.missing == 3, "NA", "%.0f", r.n);
  } else if (kind == kTraitCaseControl) {
    const double cases = std::round(r.n * phi);
    SimPutc(out, '\t');
    // Blanks the case count alone; the control count is still written.
    PutOrNa(out, r.missing == 3, "NA", "%.0f", cases);
    SimPutc(out, '\t');
    SimPutFixed(out, r.n - cases, 0);
  }
  SimPutc(out, '\n');
}

// Imputation quality: rare variants are imputed worse.
double DrawInfo(SimRngStruct* rng, bool common) {
  // Takes two draws whichever branch is used. A common variant scores between 0.9 and 1 with
  // chance 0.93, others with chance 0.6; the rest fall between 0.3 and 0.89.
  const double u = SimRngUniform(rng), w = SimRngUniform(rng);
  const double keep = common ? 0.93 : 0.6;
  return u < keep ? 0.9 + 0.1 * w : 0.3 + 0.59 * w;
}

void WriteRawRows(RunStruct* run, const SimChromStruct& c, uint32_t t,
                  const OrientStruct& o, const SimStatsStruct& st) {
  const SimConfigStruct& cfg = *run->cfg;
  const SimTraitKind kind = SimTraitKindOf(t);
  SimOutStruct* out = &run->raw[t];
  SimRngStruct rng;
  // The same numbering as in Orient but under another stream key, so the row quirks are drawn
  // apart from the allele order.
  SimRngSeed(&rng, cfg.seed, kStreamRaw, static_cast<uint64_t>(t) * 64 + c.chrom);
  for (size_t k = 0; k < c.n; ++k) {
    RawRowStruct r;
    r.id = "rs" + std::to_string(c.rs[k]);
    r.a1 = std::string(1, o.a1[k]);
    r.a2 = std::string(1, o.a2[k]);
    r.freq = FreqOfA1(c, o, k);
    r.info = DrawInfo(&rng, SimIsCommon(c, k));
    r.z = o.sign[k] * st.z[k * cfg.trait_ct + t];
    r.n = st.n[k * cfg.trait_ct + t];
    // All decisions are drawn before any is acted on, so their thresholds can change without
    // moving the draws of this row. The duplicate and indel branches take further draws, which do
    // shift the variants after them.
    const double u_mess = SimRngUniform(&rng), u_pick = SimRngUniform(&rng);
    const double u_dup = SimRngUniform(&rng), u_indel = SimRngUniform(&rng);
    const double u_low_n = SimRngUniform(&rng);
    r.missing = -1;
    r.p_zero = 0;
    // Truncation spreads u_pick evenly over the choices: 0.6 with four choices gives 2, the
    // frequency. A z-only file has no sample-size column, so choice 3 is left out there.
    if (u_mess < 0.002) r.missing = static_cast<int>(u_pick * (kind == kTraitZOnly ? 3 : 4));
    // Uses the range just above the one for missing values, so a row never has both quirks.
    if (u_mess >= 0.002 && u_mess < 0.0025) r.p_zero = 1;
    // Lowers N to 40% for a few rows; 50,000 becomes 20,000. Z keeps its value, so P does too.
    if (u_low_n < 0.003 && kind != kTraitZOnly) r.n = std::round(0.4 * r.n);
    WriteRawRow(out, kind, cfg.case_share, c.chrom, c.bp[k], r);
    if (u_dup < 0.001) {  // a second, different row under the same ID
      // Only z and missing change: the second row keeps the ID, alleles, position, sample size and
      // p_zero of the first.
      r.z = -0.5 * r.z + SimRngNormal(&rng);
      r.missing = -1;
      WriteRawRow(out, kind, cfg.case_share, c.chrom, c.bp[k], r);
    }
    if (u_indel < 0.004) {  // an indel next to the SNP
      const bool named = SimRngUniform(&rng) < 0.5;
      r.a1 = named ? "I" : std::string(1, o.a1[k]) + "T";
      r.a2 = named ? "D" : std::string(1, o.a1[k]);
      r.id = std::to_string(c.chrom) + ":" + std::to_string(c.bp[k] + 1) + ":" + r.a1 + ":" + r.a2;
      // The indel gets a z of its own, unrelated to the SNP's, while frequency, INFO and sample
      // size carry over.
      r.z = SimRngNormal(&rng);
      r.missing = -1;
      r.p_zero = 0;
      WriteRawRow(out, kind, cfg.case_share, c.chrom, c.bp[k] + 1, r);
    }
    SimOutMaybeFlush(out);
  }
}

// ---- truth sums over the simulated statistics ----------------------------

void AccumulateStats(RunStruct* run, const SimChromStruct& c, const std::vector<double>& lv,
                     const std::vector<double>& l2, const SimStatsStruct& st) {
  const uint32_t t_ct = run->cfg->trait_ct;
  TruthAccumStruct& acc = run->acc;
  for (size_t k = 0; k < c.n; ++k) {
    acc.l2_min = std::min(acc.l2_min, l2[k]);
    acc.l2_max = std::max(acc.l2_max, l2[k]);
    acc.l2_sum += l2[k];
    ++acc.l2_ct;
    const bool amb = SimIsAmbiguous(c.ref[k], c.alt[k]);
    // The same filter as in WriteSumstatsRows; in_reg narrows it further to common variants. The
    // regression means in truth.json are taken over that second set.
    const bool in_ss = !amb && c.mac[k] >= 11;
    const bool in_reg = !amb && SimIsCommon(c, k);
    acc.ss_ct += in_ss;
    acc.reg_ct += in_reg;
    if (in_reg) {
      acc.lv_multi += lv[k];
      ++acc.multi_ct;
    }
    for (uint32_t t = 0; t < t_ct; ++t) {
      const double n = st.n[k * t_ct + t], z = st.z[k * t_ct + t];
      // Expected chi-square: the trait's intercept plus N times its per-variant scale times the
      // variance-weighted LD Score. An intercept of 1, N = 50,000, scale 1e-6 and score 4 give 1 +
      // 0.2 = 1.2. Nothing is oriented here, as z * z has no sign.
      const double e = run->tr.sigma[t * t_ct + t] + n * run->tr.scale[t] * lv[k];
      if (in_ss) {
        acc.exp_ss[t] += e;
        acc.obs_ss[t] += z * z;
      }
      if (in_reg) {
        acc.exp_reg[t] += e;
        acc.obs_reg[t] += z * z;
      }
    }
  }
  // There is one boundary more than there are blocks.
  acc.block_ct += c.block_start.size() - 1;
  acc.variant_ct += c.n;
  for (size_t k = 0; k < c.n; ++k) acc.common_ct += SimIsCommon(c, k);
}

int WriteChrom(RunStruct* run, const SimChromStruct& c) {
  const SimConfigStruct& cfg = *run->cfg;
  std::vector<double> ones(c.n, 1.0), common(c.n), l2, wl2, lv;
  for (size_t k = 0; k < c.n; ++k) common[k] = SimIsCommon(c, k);
  // Three scores over the same blocks: with a weight of 1 for all variants, with common variants
  // alone for the regression weights, and with v for the expected chi-squares.
  ChromLd(c, ones, &l2);
  ChromLd(c, common, &wl2);
  ChromLd(c, c.v, &lv);
  if (WriteRefLd(run, c, l2, wl2) || WriteBaselineLd(run, c) || WriteFrq(run, c)) return 1;
  AppendMultiLd(run, c, l2);
  SimStatsStruct st;
  // Both calls fill the same st, which the trait writers, AppendZn and AccumulateStats then share,
  // so all files describe the same simulated study.
  SimSampleSizes(cfg, c, &st);
  SimSimulateZ(cfg, run->tr, c, &st);
  for (uint32_t t = 0; t < cfg.trait_ct; ++t) {
    // Drawn once per trait and handed to all three writers, so a variant has the same A1, A2 and
    // sign in the trait's three files.
    OrientStruct o;
    Orient(cfg, c, t, &o);
    WriteSumstatsRows(run, c, t, o, st);
    WriteMultiRows(run, c, t, o, st);
    WriteRawRows(run, c, t, o, st);
  }
  AppendZn(run, c, st);
  AccumulateStats(run, c, lv, l2, st);
  // The rows for the run-wide outputs report no error here; their failures surface in
  // CloseTraitFiles.
  return WriteCellTypes(run, c);
}

// ---- run-wide files --------------------------------------------------------

std::string TraitName(uint32_t t) { return "trait" + std::to_string(t + 1); }

int OpenTraitFiles(RunStruct* run) {
  const uint32_t t_ct = run->cfg->trait_ct;
  // Sized once before any file is opened, and not resized later, because rows are written through
  // pointers to these elements.
  run->sumstats.resize(t_ct);
  run->raw.resize(t_ct);
  run->multi.resize(t_ct);
  // Indexed by SimTraitKindOf, so the order has to follow the enum, and the columns those of
  // WriteMultiRows.
  static const char* const kMultiHeader[3] = {"SNP\tA1\tA2\tBETA\tSE\tN\n",
                                              "SNP\tA1\tA2\tOR\tSE\tN_CAS\tN_CON\n",
                                              "SNP\tA1\tA2\tZ\tN\n"};
  for (uint32_t t = 0; t < t_ct; ++t) {
    const std::string name = TraitName(t);
    if (OpenOut(run, "sumstats/" + name + ".sumstats.gz", 1, &run->sumstats[t]) ||
        OpenOut(run, "raw/" + name + ".txt.gz", 1, &run->raw[t]) ||
        OpenOut(run, "multi/" + name + ".txt.gz", 1, &run->multi[t])) {
      // Outputs opened so far stay attached to run; SimGenerate calls CloseTraitFiles after a
      // failure too, which releases them.
      return 1;
    }
    SimPut(&run->sumstats[t], "SNP\tA1\tA2\tZ\tN\n");
    SimPut(&run->raw[t], RawHeader(SimTraitKindOf(t)));
    SimPut(&run->multi[t], kMultiHeader[SimTraitKindOf(t)]);
  }
  if (OpenOut(run, "multi/zn.txt.gz", 1, &run->zn) ||
      OpenOut(run, "multi/ldscores.txt.gz", 1, &run->multi_ld)) {
    return 1;
  }
  SimPut(&run->zn, "ID");
  // One Z and N pair per trait, numbered from 1, in the order in which AppendZn writes them.
  for (uint32_t t = 0; t < t_ct; ++t) {
    SimPut(&run->zn, "\tZ" + std::to_string(t + 1) + "\tN" + std::to_string(t + 1));
  }
  SimPutc(&run->zn, '\n');
  SimPut(&run->multi_ld, "CHR\tSNP\tBP\tL2\n");
  return 0;
}

int CloseTraitFiles(RunStruct* run) {
  int bad = 0;
  // Goes on after a failure so that all outputs are released. One that was never opened has no
  // sinks and closes without doing anything.
  for (auto* v : {&run->sumstats, &run->raw, &run->multi}) {
    for (SimOutStruct& o : *v) bad |= CloseOut(run, &o);
  }
  bad |= CloseOut(run, &run->zn);
  bad |= CloseOut(run, &run->multi_ld);
  return bad;
}

int WriteCellTypeList(RunStruct* run) {
  std::string text = "# cell type\tLD Score filesets (cell type, all-genes control)\n";
  const std::string dir = Join(run->opt->out_dir, "cts/");
  for (const auto& ct : run->arch.cell_types) {
    // The prefixes end in a dot, because the chromosome number follows it in the names that
    // WriteCellTypeLd builds, such as cts/Control.1.l2.ldscore.gz.
    text += ct.name + "\t" + dir + ct.name + ".," + dir + "Control.\n";
  }
  return WriteSmall(run, "celltypes.ldcts", text, 0);
}

}  // namespace

namespace {

// JSON has no NaN or infinity, so such values become null, for example a mean over zero variants.
// last leaves out the separator before a closing brace.
void JsonNum(std::string* s, const char* key, double v, bool last = false) {
  *s += std::string("\"") + key + "\": " + (std::isfinite(v) ? Fmt("%.10g", v) : "null") +
        (last ? "" : ", ");
}

std::string JsonMatrix(const std::vector<double>& m, uint32_t t) {
  std::string s = "[";
  for (uint32_t i = 0; i < t; ++i) {
    s += i ? ", [" : "[";
    // Reads m row by row: with t = 3, row 1 and column 2 are entry 5.
    for (uint32_t j = 0; j < t; ++j) s += (j ? ", " : "") + Fmt("%.10g", m[i * t + j]);
    s += "]";
  }
  return s + "]";
}

void JsonGenome(const RunStruct& run, std::string* s) {
  const TruthAccumStruct& a = run.acc;
  *s += "  \"genome\": {";
  JsonNum(s, "seed", static_cast<double>(run.cfg->seed));
  JsonNum(s, "variants", static_cast<double>(a.variant_ct));
  JsonNum(s, "variants_5_50", static_cast<double>(a.common_ct));
  JsonNum(s, "chromosomes", run.cfg->chrom_ct);
  JsonNum(s, "ld_blocks", static_cast<double>(a.block_ct));
  JsonNum(s, "l2_min", a.l2_min);
  // Mean over all variants, since AccumulateStats adds each one to l2_sum and l2_ct before any
  // filter.
  JsonNum(s, "l2_mean", a.l2_sum / static_cast<double>(a.l2_ct));
  JsonNum(s, "l2_max", a.l2_max);
  JsonNum(s, "sumstats_variants", static_cast<double>(a.ss_ct));
  JsonNum(s, "regression_variants", static_cast<double>(a.reg_ct), true);
  *s += "},\n";
}

// One annotation's shares over the common (5_50) variants and over all.
void JsonAnnot(const RunStruct& run, std::string* s, const SimAnnotStruct& an,
               double m_all, double m_common, double hv_all, double hv_common) {
  const TruthAccumStruct& a = run.acc;
  // Shares among common variants; the two lines after next repeat them over all variants. An
  // annotation with 5% of the variants and 20% of the heritability gets an enrichment of 0.2 /
  // 0.05 = 4. For a continuous annotation the sums hold its values and not a count.
  const double pv = m_common / static_cast<double>(a.common_ct);
  const double ph = hv_common / a.v_common;
  const double pv_all = m_all / static_cast<double>(a.variant_ct);
  const double ph_all = hv_all / a.v_all;
  *s += "    {\"name\": \"" + an.name + "\", ";
  *s += std::string("\"continuous\": ") + (an.continuous ? "true" : "false") + ", ";
  JsonNum(s, "M", m_all);
  JsonNum(s, "M_5_50", m_common);
  JsonNum(s, "prop_variants", pv);
  JsonNum(s, "prop_h2", ph);
  JsonNum(s, "enrichment", ph / pv);
  JsonNum(s, "prop_variants_all", pv_all);
  JsonNum(s, "prop_h2_all", ph_all);
  JsonNum(s, "enrichment_all", ph_all / pv_all);
  *s += "\"coefficient\": [";
  for (uint32_t t = 0; t < run.cfg->trait_ct; ++t) {
    *s += (t ? ", " : "") + Fmt("%.10g", an.tau * run.tr.scale[t]);
  }
  *s += "]}";
}

void JsonAnnotations(const RunStruct& run, std::string* s) {
  const TruthAccumStruct& a = run.acc;
  *s += "  \"baseline\": [\n";
  for (size_t i = 0; i < run.arch.baseline.size(); ++i) {
    // Index i must mean the same annotation in arch and in the sums, which holds because
    // WriteBaselineLd loops in the order of arch.baseline.
    JsonAnnot(run, s, run.arch.baseline[i], a.m_all[i], a.m_common[i], a.hv_all[i],
              a.hv_common[i]);
    *s += i + 1 < run.arch.baseline.size() ? ",\n" : "\n";
  }
  *s += "  ],\n  \"cell_types\": [\n";
  for (size_t i = 0; i < run.arch.cell_types.size(); ++i) {
    JsonAnnot(run, s, run.arch.cell_types[i], a.ct_m_all[i], a.ct_m_common[i],
              a.ct_hv_all[i], a.ct_hv_common[i]);
    *s += i + 1 < run.arch.cell_types.size() ? ",\n" : "\n";
  }
  *s += "  ],\n  \"enriched_cell_types\": [";
  // enriched holds positions in cell_types, not names.
  for (size_t i = 0; i < run.arch.enriched.size(); ++i) {
    *s += (i ? ", \"" : "\"") + run.arch.cell_types[run.arch.enriched[i]].name + "\"";
  }
  *s += "],\n";
}

void JsonTraits(const RunStruct& run, std::string* s) {
  static const char* const kKinds[3] = {"quantitative", "case-control", "z-only"};
  const SimConfigStruct& cfg = *run.cfg;
  const TruthAccumStruct& a = run.acc;
  const uint32_t t_ct = cfg.trait_ct;
  *s += "  \"traits\": [\n";
  for (uint32_t t = 0; t < t_ct; ++t) {
    *s += "    {\"name\": \"" + TraitName(t) + "\", \"kind\": \"" +
          kKinds[SimTraitKindOf(t)] + "\", ";
    JsonNum(s, "N", cfg.n[t]);
    if (SimTraitKindOf(t) == kTraitCaseControl) JsonNum(s, "case_share", cfg.case_share);
    JsonNum(s, "h2", cfg.h2[t]);
    // h2 above is the configured value; this one applies the trait's scale to the variance of all
    // variants, rare ones included.
    JsonNum(s, "h2_all", run.tr.scale[t] * a.v_all);
    JsonNum(s, "per_variant_h2_scale", run.tr.scale[t]);
    JsonNum(s, "confounding_a", cfg.confound[t]);
    JsonNum(s, "intercept", run.tr.sigma[t * t_ct + t]);
    const double nss = static_cast<double>(a.ss_ct), nreg = static_cast<double>(a.reg_ct);
    // Expected and observed means over the same rows stand side by side, so the simulation can be
    // checked against its own model.
    JsonNum(s, "mean_chisq_expected_sumstats", a.exp_ss[t] / nss);
    JsonNum(s, "mean_chisq_sumstats", a.obs_ss[t] / nss);
    JsonNum(s, "mean_chisq_expected_regression", a.exp_reg[t] / nreg);
    JsonNum(s, "mean_chisq_regression", a.obs_reg[t] / nreg, true);
    *s += t + 1 < t_ct ? "},\n" : "}\n";
  }
  *s += "  ],\n";
}

void JsonPairs(const RunStruct& run, std::string* s) {
  const uint32_t t_ct = run.cfg->trait_ct;
  const SimTraitsStruct& tr = run.tr;
  *s += "  \"pairs\": [\n";
  bool first = true;
  for (uint32_t i = 0; i < t_ct; ++i) {
    // Starts at i + 1, so each pair appears once and no trait is paired with itself: three traits
    // give 1-2, 1-3 and 2-3.
    for (uint32_t j = i + 1; j < t_ct; ++j) {
      const double cov = tr.effect_cov[i * t_ct + j];
      *s += first ? "    {" : ",\n    {";
      first = false;
      *s += "\"traits\": [\"" + TraitName(i) + "\", \"" + TraitName(j) + "\"], ";
      // Divides the effect covariance by the geometric mean of the two scales: 2e-6 with both
      // scales at 4e-6 gives 0.5.
      JsonNum(s, "rg", cov / std::sqrt(tr.scale[i] * tr.scale[j]));
      // A per-variant covariance times the summed v gives the genome-wide one, over common
      // variants here and over all on the next line.
      JsonNum(s, "gencov", cov * run.acc.v_common);
      JsonNum(s, "gencov_all", cov * run.acc.v_all);
      JsonNum(s, "intercept", tr.sigma[i * t_ct + j], true);
      *s += "}";
    }
  }
  *s += "\n  ],\n";
}

void JsonMulti(const RunStruct& run, std::string* s) {
  const uint32_t t_ct = run.cfg->trait_ct;
  // Mean variance-weighted LD Score over the common, strand-unambiguous variants. It scales the
  // effect covariance to the average variant of that set.
  const double mean_lv = run.acc.lv_multi / static_cast<double>(run.acc.multi_ct);
  std::vector<double> omega(run.tr.effect_cov);
  for (double& x : omega) x *= mean_lv;
  *s += "  \"multi_trait\": {";
  JsonNum(s, "variants", static_cast<double>(run.acc.multi_ct));
  JsonNum(s, "M", static_cast<double>(run.acc.variant_ct));
  *s += "\"omega\": " + JsonMatrix(omega, t_ct) + ", ";
  *s += "\"sigma\": " + JsonMatrix(run.tr.sigma, t_ct) + "}\n";
}

std::string TruthJson(const RunStruct& run) {
  std::string s = "{\n  \"generator\": \"simgwas\",\n";
  JsonGenome(run, &s);
  JsonAnnotations(run, &s);
  JsonTraits(run, &s);
  JsonPairs(run, &s);
  // Has to stay last: the sections before it end with a comma, and this one does not.
  JsonMulti(run, &s);
  return s + "}\n";
}

std::string Commands(const RunStruct& run) {
  const std::string d = run.opt->out_dir;
  const uint32_t t_ct = run.cfg->trait_ct;
  std::string ss_list;
  for (uint32_t t = 0; t < t_ct; ++t) {
    ss_list += (t ? "," : "") + d + "/sumstats/" + TraitName(t) + ".sumstats.gz";
  }
  std::string multi_list;
  for (uint32_t t = 0; t < t_ct; ++t) {
    multi_list += (t ? "," : "") + d + "/multi/" + TraitName(t) + ".txt.gz";
  }
  // Both options take prefixes ending in a dot, matching files named like ld/ref.1.l2.ldscore.gz.
  const std::string ld = " --ref-ld-chr " + d + "/ld/ref. --w-ld-chr " + d + "/ld/weights.";
  const std::string base = " --ref-ld-chr " + d + "/baseline/baseline. --w-ld-chr " + d + "/ld/weights.";
  std::string s =
      "#!/bin/sh\n# Runs both programs on this simulated data set; truth.json holds\n"
      "# the true values. TESSAR, VELMAR and OUT may be set in the environment.\n"
      "set -e\nTESSAR=${TESSAR:-tessar}\nVELMAR=${VELMAR:-velmar}\nOUT=${OUT:-simgwas-out}\n"
      "mkdir -p \"$OUT\"\n";
  for (uint32_t t = 0; t < t_ct; ++t) {
    const std::string n = TraitName(t);
    s += "\"$TESSAR\" --munge " + d + "/raw/" + n + ".txt.gz" +
         (SimTraitKindOf(t) == kTraitZOnly ? " --N " + Fmt("%.0f", run.cfg->n[t]) : "") +
         " --out \"$OUT\"/" + n + "\n";
  }
  const std::string first = d + "/sumstats/trait1.sumstats.gz";
  s += "\"$TESSAR\" --h2 " + first + ld + " --out \"$OUT\"/h2\n";
  // The same first trait again, now with the baseline scores; the frequency files written by
  // WriteFrq go with it.
  s += "\"$TESSAR\" --h2 " + first + base + " --overlap-annot --frqfile-chr " + d +
       "/frq/ref. --out \"$OUT\"/baseline\n";
  s += "\"$TESSAR\" --rg " + ss_list + ld + " --out \"$OUT\"/rg\n";
  s += "\"$TESSAR\" --h2-cts " + first + base + " --ref-ld-chr-cts " + d +
       "/celltypes.ldcts --out \"$OUT\"/cts\n";
  s += "\"$VELMAR\" --sumstats " + multi_list + " --ldscore " + d +
       "/multi/ldscores.txt.gz --out \"$OUT\"/multi\n";
  return s;
}

int BuildGenome(RunStruct* run) {
  const SimConfigStruct& cfg = *run->cfg;
  // The annotation model must exist before any chromosome is built, since SimBuildChrom takes it
  // as input.
  SimMakeArch(cfg, &run->arch);
  const std::vector<uint64_t> sizes = SimChromSizes(cfg);
  run->chroms.resize(cfg.chrom_ct);
  for (uint32_t c = 0; c < cfg.chrom_ct; ++c) {
    // Chromosomes are numbered from 1 but stored from 0.
    SimBuildChrom(cfg, run->arch, c + 1, sizes[c], &run->chroms[c]);
    for (size_t k = 0; k < run->chroms[c].n; ++k) {
      run->acc.v_all += run->chroms[c].v[k];
      if (SimIsCommon(run->chroms[c], k)) run->acc.v_common += run->chroms[c].v[k];
    }
  }
  // Catches NaN as well as 0. The common total is divided by in JsonAnnot and handed to
  // SimMakeTraits, so a run without it stops here.
  if (!(run->acc.v_common > 0.0)) {
    run->error = "no common variant carries heritability; use more variants";
    return 1;
  }
  // Needs the common total over all chromosomes, which is why the whole genome is held in memory
  // before the first file of results is written.
  if (SimMakeTraits(cfg, run->acc.v_common, &run->tr)) {
    run->error = "the trait correlations give a covariance that is not positive semidefinite";
    return 1;
  }
  return 0;
}

void InitAccum(RunStruct* run) {
  TruthAccumStruct& a = run->acc;
  const size_t b = run->cfg->baseline_ct, c = run->cfg->cell_type_ct, t = run->cfg->trait_ct;
  // Fixes the lengths that the writers index without a check: annotations, cell types and traits.
  for (auto* v : {&a.m_all, &a.m_common, &a.hv_all, &a.hv_common}) v->assign(b, 0.0);
  for (auto* v : {&a.ct_m_all, &a.ct_m_common, &a.ct_hv_all, &a.ct_hv_common}) v->assign(c, 0.0);
  for (auto* v : {&a.exp_ss, &a.obs_ss, &a.exp_reg, &a.obs_reg}) v->assign(t, 0.0);
}

int MakeTree(RunStruct* run) {
  static const char* const kDirs[] = {"ld", "baseline", "frq", "cts", "sumstats", "raw", "multi"};
  // The directories whose files are written with copies set. A new output with copies in another
  // directory needs an entry here, as opening a file does not create directories.
  static const char* const kCopied[] = {"ld", "sumstats", "raw", "multi"};
  const std::string& d = run->opt->out_dir;
  for (const char* sub : kDirs) {
    if (MakeDirs(Join(d, sub), &run->error)) return 1;
  }
  for (const char* sub : kCopied) {
    if (run->opt->bgzf && MakeDirs(Join(d, std::string("bgzf/") + sub), &run->error)) return 1;
    if (run->opt->zstd && MakeDirs(Join(d, std::string("zstd/") + sub), &run->error)) return 1;
  }
  return 0;
}

}  // namespace

int SimGenerate(const SimConfigStruct& cfg, const SimOptionsStruct& opt, std::string* error) {
  RunStruct run;
  run.cfg = &cfg;
  run.opt = &opt;
  InitAccum(&run);
  // The order matters: the directories must exist before files open, and the traits must be ready
  // before rows are written. || stops at the first failure.
  int bad = MakeTree(&run) || BuildGenome(&run) || OpenTraitFiles(&run);
  for (uint32_t c = 0; c < cfg.chrom_ct && !bad; ++c) {
    bad = WriteChrom(&run, run.chroms[c]);
    // Assigning an empty struct frees the chromosome's arrays, so memory falls as the run
    // proceeds.
    run.chroms[c] = SimChromStruct();  // release what is no longer needed
  }
  // Runs after a failure too, because it frees the sinks. Errors from buffered trait rows may
  // first appear here, which is why the truth file waits for it.
  bad |= CloseTraitFiles(&run);
  bad = bad || WriteCellTypeList(&run);
  bad = bad || WriteSmall(&run, "truth.json", TruthJson(run), 0);
  bad = bad || WriteSmall(&run, "commands.sh", Commands(run), 0);
  // The fallback text covers a failure that left no message, so a caller that sees 1 finds *error
  // set.
  if (bad) *error = run.error.empty() ? "failed" : run.error;
  return bad;
}

}  // namespace varnel2
