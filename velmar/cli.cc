// velmar's command line and run driver; see cli.h.
#include "velmar/cli.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/errors.h"
#include "foundation/fields.h"
#include "foundation/thread_group.h"
#include "velmar/phases.h"
#include "velmar/run_log.h"
#include "velmar/run_summary.h"
#include "velmar/sigma_inputs.h"
#include "velmar/sumstats.h"
#include "velmar/trait_files.h"
#include "velmar/zn.h"

namespace varnel2 {

namespace {

// Drives a multi-trait run from command line to output files. VelmarMain parses the options,
// refuses incomplete or conflicting ones and calls Run, which reads the traits, obtains Sigma from
// a matrix file or from LD Scores, estimates Omega from the data and Sigma, computes the
// per-variant estimates and writes them. The steps share one RunStateStruct, where earlier ones
// fill what later ones read, so their order is fixed. A step's nonzero return ends the run, and
// the struct's destructor frees what was allocated.
const char kTitle[] =
    "Multi-trait analysis of GWAS summary statistics: joint per-variant\n"
    "effect estimates across correlated traits.\n";

const char kUsage[] =
    "Usage: velmar --sumstats <file1,file2,...> --ldscore <file>\n"
    "            --out <prefix> [--m <count>] [--threads <n>]\n"
    "\n"
    "  --sumstats One GWAS summary statistics file per trait, comma\n"
    "             separated.  Columns are detected case-insensitively:\n"
    "             an ID (SNP/ID/MarkerName), A1 and A2, an effect\n"
    "             (Z, or BETA and SE, or OR and SE), and a sample size\n"
    "             (N, or N_CAS and N_CON).  The traits are inner-joined\n"
    "             on ID and put on a common allele orientation; effect\n"
    "             directions are flipped where A1/A2 are swapped, and\n"
    "             strand-ambiguous A/T and C/G variants are dropped,\n"
    "             since their orientation cannot be recovered.\n"
    "  --n        Sample size to use where a file has no N column.\n"
    "  --keep-palindromic   Keep strand-ambiguous variants.  Only safe\n"
    "             if every input is known to be on the same strand.\n"
    "  --zn       Alternative pre-merged input, with a header line\n"
    "             'ID Z1 N1 Z2 N2 ...' and one row per variant.\n"
    "  --ldscore  LD Scores, with SNP and L2 columns.  Sigma is then\n"
    "             estimated by LD Score regression: univariate intercepts\n"
    "             on the diagonal, bivariate intercepts off it.\n"
    "  --sigma    Supply the residual covariance matrix directly instead,\n"
    "             one row per trait.\n"
    "  --m        Number of variants the LD Scores were estimated from;\n"
    "             defaults to the number read from --ldscore.\n"
    "  --out      Output prefix; writes <prefix>.velmar.\n"
    "  --intervals  maxFDR grid resolution per dimension (default 10).\n"
    "  --p-sig      Significance threshold for maxFDR (default 5e-8).\n"
    "  --no-maxfdr  Skip the maxFDR diagnostic.  Not recommended: VELMAR\n"
    "               assumes one effect covariance matrix for every\n"
    "               variant, and maxFDR is what bounds the cost of that\n"
    "               assumption being wrong.\n"
    "\n"
    "  --ref-ld-chr  LD Scores as per-chromosome files, in place of\n"
    "             --ldscore: <prefix><chr>.l2.ldscore[.gz] for chromosomes\n"
    "             1-22 (an '@' in the prefix is replaced by the number),\n"
    "             the L2 column.  M is read from the .l2.M_5_50 files\n"
    "             beside them unless --m is given.\n"
    "  --per-trait  Also write <prefix>.trait<k>.txt for each trait k: SNP,\n"
    "             CHR and BP, A1, A2, input_z and N as used, FRQ, then\n"
    "             velmar_beta, velmar_se, velmar_z and its two-sided\n"
    "             velmar_p, tab-separated, one row per variant; tessar\n"
    "             --munge reads them with --signed-sumstats velmar_z,0\n"
    "             --p velmar_p.  CHR (CHR/CHROM/chromosome) and BP\n"
    "             (BP/POS/position/base_pair_location) are the trait's\n"
    "             own, or the first input's that has them; FRQ (FRQ/EAF/\n"
    "             FREQ/FREQ1/A1FREQ/effect_allele_frequency, or a VCF's\n"
    "             AF) only when the trait's input has it, as the\n"
    "             frequency of A1 (1 - FRQ where its alleles were\n"
    "             swapped).  Columns no input has are left out; a value a\n"
    "             row lacks reads NA.\n"
    "  Every run also writes <prefix>.sigma and <prefix>.omega (the\n"
    "  matrices at full precision, in the form --sigma reads) and\n"
    "  <prefix>.log (everything printed but the errors).\n";

// The usage text: on standard error when the command line is incomplete, on
// standard output when asked for with --help.
void PrintUsage(FILE* to = stderr) {
  fprintf(to, "%s\n%s\n", kVelmarVersion, kTitle);
  fputs(kUsage, to);
}

// Where a value option stores its argument, and how it is checked.
enum ValueKind { kPath, kN, kM, kIntervals, kPSig, kThreads };

struct ValueOpt {
  const char* name;
  ValueKind kind;
  // A pointer to member, so the single kPath case can fill whichever field the row names. Null in
  // the other rows, whose cases never read it.
  const char* VelmarOptsStruct::*path;  // kPath: the option's field
};

const ValueOpt kValueOpts[] = {
    {"--zn", kPath, &VelmarOptsStruct::zn},
    {"--sumstats", kPath, &VelmarOptsStruct::sumstats},
    {"--sigma", kPath, &VelmarOptsStruct::sigma},
    {"--ldscore", kPath, &VelmarOptsStruct::ldscore},
    {"--ref-ld-chr", kPath, &VelmarOptsStruct::ref_ld_chr},
    {"--out", kPath, &VelmarOptsStruct::out},
    {"--n", kN, nullptr},
    {"--m", kM, nullptr},
    {"--intervals", kIntervals, nullptr},
    {"--p-sig", kPSig, nullptr},
    {"--threads", kThreads, nullptr},
};

// Base-10 integer as strtol reads it (leading blanks, a sign, digits; the
// rest ignored; no digits gives 0), low 32 bits kept.
uint32_t Low32Integer(const char* word) {
  // Keeping the low half means 4294967298, which is 2^32 + 2, comes out as 2, and -1 becomes
  // 4294967295, which the --threads case casts back to -1.
  return static_cast<uint32_t>(strtoll(word, nullptr, 10));
}

// Applies one value option; false after printing its message.
bool ApplyValueOpt(const ValueOpt& opt, const char* word, VelmarOptsStruct* opts) {
  double val = 0;
  const bool scanned = ScanadvDouble(word, &val) != nullptr;
  switch (opt.kind) {
    case kPath:
      // Stores the argv pointer itself, not a copy, so argv must outlive opts.
      opts->*opt.path = word;
      return true;
    case kN:
      if (!scanned || val < 3) {
        fputs("Error: --n must be at least 3.\n", stderr);
        return false;
      }
      opts->n = val;
      return true;
    case kM:
      // Written as !(val > 0) so that NaN fails too; --p-sig uses the same form for both its ends.
      if (!scanned || !(val > 0)) {
        fprintf(stderr, "Error: --m argument '%s' is not a positive number.\n", word);
        return false;
      }
      opts->m = val;
      return true;
    case kIntervals:
      opts->intervals = Low32Integer(word);
      if (opts->intervals < 2) {
        fputs("Error: --intervals must be at least 2.\n", stderr);
        return false;
      }
      return true;
    case kPSig:
      if (!scanned || !(val > 0) || !(val < 1)) {
        fputs("Error: --p-sig must be in (0, 1).\n", stderr);
        return false;
      }
      opts->p_sig = val;
      return true;
    case kThreads:
      // Zero and negative counts are kept here and given their meaning in VelmarThreadCt.
      opts->threads = static_cast<int32_t>(Low32Integer(word));
      return true;
  }
  return true;
}

}  // namespace

// Walks the words once, filling opts as it goes, so a repeated option keeps its last value.
// --version and --help return at once, leaving later words unread, yet a bad word before them
// still fails. Fields set before a failure stay set.
VelmarParseResult VelmarParseArgs(int argc, char** argv, VelmarOptsStruct* opts) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const ValueOpt* value_opt = nullptr;
    // A value option needs a word after it; as the last word it finds no match here and ends in
    // the unrecognized-argument message.
    if (i + 1 < argc) {
      for (const ValueOpt& opt : kValueOpts) {
        if (strcmp(arg, opt.name) == 0) value_opt = &opt;
      }
    }
    if (value_opt) {
      if (!ApplyValueOpt(*value_opt, argv[++i], opts)) return kVelmarParseFail;
    } else if (strcmp(arg, "--keep-palindromic") == 0) {
      opts->keep_palindromic = 1;
    } else if (strcmp(arg, "--no-maxfdr") == 0) {
      opts->no_maxfdr = 1;
    } else if (strcmp(arg, "--per-trait") == 0) {
      opts->per_trait = 1;
    } else if (strcmp(arg, "--version") == 0) {
      return kVelmarParseVersion;
    } else if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
      return kVelmarParseHelp;
    } else {
      fprintf(stderr, "Error: unrecognized argument '%s'.\n", arg);
      return kVelmarParseFail;
    }
  }
  return kVelmarParseOk;
}

// Positive counts are taken as given and 0 means one thread. A negative count asks for the
// machine's CPU count but at least 2, so -1 gives 8 with 8 CPUs and 2 with a single one.
uint32_t VelmarThreadCt(int32_t threads) {
  if (threads > 0) return static_cast<uint32_t>(threads);
  if (threads == 0) return 1;
  const uint32_t cpu_ct = NumCpu();
  return cpu_ct < 2 ? 2 : cpu_ct;
}

namespace {

// Everything the driver owns for the run, freed on every path.
struct RunStateStruct {
  VelmarDataStruct data;
  double* sigma = nullptr;
  double* omega = nullptr;
  double* omega_scratch = nullptr;
  double* omega_cond = nullptr;
  double* omega_ratio = nullptr;
  double* beta = nullptr;
  double* se = nullptr;
  // Puts data in a state the destructor can clean up even if reading never starts. The null
  // pointers serve the same end, since free ignores null.
  RunStateStruct() { VelmarDataPreinit(&data); }
  ~RunStateStruct() {
    VelmarDataCleanup(&data);
    free(sigma);
    free(omega);
    free(omega_scratch);
    free(omega_cond);
    free(omega_ratio);
    free(beta);
    free(se);
  }
  // A copy would hold the same pointers, and both destructors would free them.
  RunStateStruct(const RunStateStruct&) = delete;
  RunStateStruct& operator=(const RunStateStruct&) = delete;
};

// Reads the files one trait at a time into a shared ID table, then merges the table into data,
// which outlives it. The trait limits are checked before anything is allocated or read.
int ReadSumstatsRoute(const VelmarOptsStruct& opts, VelmarDataStruct* data) {
  uint32_t name_ct = 1;
  for (const char* p = opts.sumstats; *p; ++p) name_ct += (*p == ',');
  if (name_ct > 64) {
    fputs("Error: at most 64 traits.\n", stderr);
    return 1;
  }
  if (name_ct == 1) {
    fputs("Error: VELMAR needs at least two traits.\n", stderr);
    return 1;
  }
  // The list is copied and cut at every comma; empty names stay.
  const size_t list_len = strlen(opts.sumstats);
  char* list = static_cast<char*>(malloc(list_len + 1));
  if (!list) {
    fputs("Error: out of memory.\n", stderr);
    return 1;
  }
  memcpy(list, opts.sumstats, list_len + 1);
  // The size matches the limit of 64 checked above, which keeps names[k++] in bounds.
  const char* names[64];
  names[0] = list;
  // k starts at 1 because the first name begins at the list itself; each comma becomes the end of
  // one name, and the character after it starts the next.
  for (uint32_t k = 1, i = 0; i < list_len; ++i) {
    if (list[i] == ',') {
      list[i] = '\0';
      names[k++] = &list[i + 1];
    }
  }
  printf("%s\nReading %u summary statistics files:\n", kVelmarVersion, name_ct);
  VelmarIdTableStruct table;
  VelmarIdTablePreinit(name_ct, &table);
  // From here errors go into rc instead of returning, so that the table and the list are released
  // on each path.
  int rc = 0;
  if (opts.per_trait && VelmarIdTableKeepExtras(&table)) {
    fputs("Error: out of memory.\n", stderr);
    rc = 1;
  }
  for (uint32_t t = 0; t < name_ct && !rc; ++t) {
    rc = VelmarReadSumstats(names[t], t, opts.n, &table);
  }
  if (!rc) rc = VelmarMergeTraits(&table, opts.keep_palindromic, data);
  VelmarIdTableCleanup(&table);
  free(list);
  if (rc) return 1;
  // This floor applies to the --sumstats route alone; ReadInputs sets none for --zn.
  if (data->variant_ct < 100) {
    fprintf(stderr, "Error: only %lu variants are shared across all traits.\n",
            static_cast<unsigned long>(data->variant_ct));
    return 1;
  }
  printf("%lu variants x %u traits after merging.\n",
         static_cast<unsigned long>(data->variant_ct), data->trait_ct);
  return 0;
}

// When both inputs are given, --sumstats wins and --zn is ignored. VelmarMain has made sure that
// one of them is set, so opts.zn is not null on the second path.
int ReadInputs(const VelmarOptsStruct& opts, uint32_t thread_ct,
               VelmarDataStruct* data) {
  if (opts.sumstats) return ReadSumstatsRoute(opts, data);
  if (VelmarReadZn(opts.zn, thread_ct, data)) return 1;
  printf("%s\n%lu variants x %u traits loaded from %s.\n", kVelmarVersion,
         static_cast<unsigned long>(data->variant_ct), data->trait_ct, opts.zn);
  return 0;
}

// Sigma, Omega, the work arrays and the result matrices.
int AllocateMatrices(RunStateStruct* run) {
  // Held as size_t so that the products are not computed in 32 bits. For 3 traits and 1000
  // variants, tt is 9, omega_cond takes 27 doubles, and beta and se take 3000 each.
  const size_t t = run->data.trait_ct;
  const size_t tt = t * t;
  const size_t vt = run->data.variant_ct * t;
  run->sigma = static_cast<double*>(calloc(tt, sizeof(double)));
  run->omega = static_cast<double*>(calloc(tt, sizeof(double)));
  run->omega_scratch = static_cast<double*>(malloc(tt * sizeof(double)));
  run->omega_cond = static_cast<double*>(malloc(tt * t * sizeof(double)));
  run->omega_ratio = static_cast<double*>(malloc(tt * sizeof(double)));
  run->beta = static_cast<double*>(malloc(vt * sizeof(double)));
  run->se = static_cast<double*>(malloc(vt * sizeof(double)));
  // Checked once for all seven; after a partial failure the RunStateStruct destructor frees those
  // that succeeded.
  if (!run->sigma || !run->omega || !run->omega_scratch || !run->omega_cond ||
      !run->omega_ratio || !run->beta || !run->se) {
    fputs("Error: out of memory.\n", stderr);
    return 1;
  }
  return 0;
}

// Fills run->sigma from the --sigma file if there is one, and otherwise by regression on LD
// Scores, read with the IDs of the variants already loaded. It therefore needs ReadInputs and
// AllocateMatrices first.
int EstimateSigma(const VelmarOptsStruct& opts, RunStateStruct* run) {
  const uint32_t trait_ct = run->data.trait_ct;
  if (opts.sigma) {
    if (VelmarReadMatrix(opts.sigma, trait_ct, run->sigma)) return 1;
  } else {
    VelmarLdscoreTableStruct ldscores;
    VelmarLdscoreTablePreinit(&ldscores);
    const char* source = opts.ldscore;
    double m = opts.m;
    int rc;
    if (opts.ref_ld_chr) {
      source = opts.ref_ld_chr;
      VelmarFilesetColsStruct cols;
      rc = VelmarReadLdscoreFileset(source, run->data.ids, run->data.variant_ct,
                                    &ldscores, &cols);
      // A positive m, such as one from --m, is kept; otherwise M is read for the same fileset,
      // using the cols filled by the call above.
      if (!rc && !(m > 0)) rc = VelmarFilesetM(source, cols, &m);
    } else {
      rc = VelmarReadLdscores(source, run->data.ids, run->data.variant_ct, &ldscores);
    }
    if (!rc) {
      rc = VelmarSigmaFromLdscores(source, &ldscores, m, &run->data, run->sigma);
    }
    // Reached whether or not the steps above failed, so the table is cleaned up before rc is acted
    // on.
    VelmarLdscoreTableCleanup(&ldscores);
    if (rc) return 1;
  }
  VelmarPrintMatrix("Sigma", trait_ct, run->sigma);
  return 0;
}

// Needs a filled run->sigma. The estimate is adjusted in place before it is printed, so the matrix
// shown is the one the later steps and the .omega file use.
int EstimateOmega(RunStateStruct* run) {
  const VelmarDataStruct& d = run->data;
  if (VelmarGmmOmega(d.z, d.n, run->sigma, d.variant_ct, d.trait_ct, run->omega)) {
    return 1;
  }
  uint32_t iteration_ct = 0;
  VelmarPosDefAdjustment(d.trait_ct, run->omega, run->omega_scratch, &iteration_ct);
  if (iteration_ct) {
    printf("Omega required %u positive-semidefiniteness iterations.\n", iteration_ct);
  }
  VelmarPrintMatrix("Omega", d.trait_ct, run->omega);
  return 0;
}

// The output files, <prefix>.velmar first; 0 or 1.
int WriteOutputs(const VelmarOptsStruct& opts, uint32_t thread_ct,
                 const RunStateStruct& run) {
  const uint32_t trait_ct = run.data.trait_ct;
  if (VelmarWriteResults(opts.out, &run.data, run.beta, run.se, thread_ct) ||
      VelmarWriteMatrixFile(opts.out, ".sigma", "Sigma", trait_ct, run.sigma) ||
      VelmarWriteMatrixFile(opts.out, ".omega", "Omega", trait_ct, run.omega)) {
    return 1;
  }
  if (!opts.per_trait) return 0;
  return VelmarWriteTraitFiles(opts.out, &run.data, run.beta, run.se, thread_ct);
}

// The steps of a run after the options; 0 or 1.
int Run(const VelmarOptsStruct& opts) {
  const uint32_t thread_ct = VelmarThreadCt(opts.threads);
  // Begun before the first step prints, so that the log can take in the run's output; declared
  // ahead of run, it is destroyed after it.
  VelmarLogScope log(opts.out);
  if (log.Begin()) return 1;
  RunStateStruct run;
  // Order matters: the matrix sizes come from the trait and variant counts just read, and Omega is
  // estimated from Sigma.
  if (ReadInputs(opts, thread_ct, &run.data) || AllocateMatrices(&run) ||
      EstimateSigma(opts, &run) || EstimateOmega(&run)) {
    return 1;
  }
  if (VelmarComputeEstimates(&run.data, run.sigma, run.omega, thread_ct,
                             run.omega_cond, run.omega_ratio, run.beta, run.se)) {
    return 1;
  }
  VelmarReportGain(&run.data, run.beta, run.se);
  // Runs ahead of WriteOutputs, so a failure here ends the run before that step writes its result
  // files.
  if (!opts.no_maxfdr && VelmarMaxFdr(&run.data, run.sigma, run.omega,
                                      opts.intervals, opts.p_sig, thread_ct)) {
    return 1;
  }
  if (WriteOutputs(opts, thread_ct, run)) return 1;
  // The log's own status is the last word: a failure to finish it fails the run even though the
  // results are already written.
  return log.Finish();
}

}  // namespace

int VelmarMain(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage();
    return 1;
  }
  VelmarOptsStruct opts;
  switch (VelmarParseArgs(argc, argv, &opts)) {
    case kVelmarParseFail: return 1;
    case kVelmarParseVersion: printf("%s\n", kVelmarVersion); return 0;
    case kVelmarParseHelp: PrintUsage(stdout); return 0;
    case kVelmarParseOk: break;
  }
  if ((!opts.sumstats && !opts.zn) || !opts.out ||
      (!opts.ldscore && !opts.ref_ld_chr && !opts.sigma)) {
    PrintUsage();
    return 1;
  }
  // Giving both is allowed alongside --sigma, because EstimateSigma then reads neither.
  if (opts.ldscore && opts.ref_ld_chr && !opts.sigma) {
    fputs("Error: --ldscore and --ref-ld-chr name two sources of LD Scores; give one.\n",
          stderr);
    return 1;
  }
  return Run(opts) ? 1 : 0;
}

}  // namespace varnel2
