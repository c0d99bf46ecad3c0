// tessar --l2: options, log and the per-chromosome loop; see l2_run.h.
#include "tessar/genotype/l2_run.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/fields.h"
#include "foundation/thread_group.h"
#include "tessar/genotype/l2.h"
#include "tessar/genotype/l2_write.h"
#include "tessar/readers/ldscore.h"

namespace varnel2 {

namespace {

// The command line as parsed. The string fields hold the argv pointers themselves, and null means
// the option was not given, which is what CheckArgs and Run test. window_ct counts how often a
// window option was applied, so that CheckArgs can tell none, one and several apart.
struct L2ArgsStruct {
  const char* bfile = nullptr;
  const char* bfile_chr = nullptr;
  const char* vcf = nullptr;
  const char* annot = nullptr;
  const char* annot_chr = nullptr;
  const char* extract = nullptr;
  const char* keep = nullptr;
  const char* print_snps = nullptr;
  const char* out = nullptr;
  const char* window_opt = nullptr;
  uint32_t window_ct = 0;
  uint32_t thin = 0;
  TessarL2OptionsStruct opts;
};

// A whole argument as a number; false when it is not one.
bool WholeNumber(const char* arg, double* out) {
  // The scan must end exactly at the terminator, so "12x" is refused although it begins with a
  // number.
  const char* end = ScanadvDouble(arg, out);
  return end && *end == '\0';
}

// Shared by the three window options, which differ only in unit and in the whole-number rule for
// SNP counts. Each success overwrites the previous window but still raises window_ct, so
// "--ld-wind-cm 1 --ld-wind-kb 100" ends with a count of 2 and CheckArgs rejects it, as it does
// the same option given twice.
bool SetWindow(const char* name, const char* arg, TessarL2WindowKind kind, L2ArgsStruct* a) {
  double v;
  // The test is written as !(v >= 0) rather than v < 0 because every comparison with NaN is false;
  // this form refuses NaN and the other would let it through.
  if (!WholeNumber(arg, &v) || !(v >= 0) ||
      (kind == kTessarL2WindowSnps && v != static_cast<double>(static_cast<int64_t>(v)))) {
    fprintf(stderr, "Error: %s must be a non-negative %s, not '%s'.\n", name,
            kind == kTessarL2WindowSnps ? "whole number" : "number", arg);
    return false;
  }
  a->opts.window_kind = kind;
  a->opts.window = v;
  a->window_opt = name;
  ++a->window_ct;
  return true;
}

// Handles --maf, and treats any other name as --threads. The caller must therefore pass no name
// but these two.
bool SetNumber(const char* name, const char* arg, L2ArgsStruct* a) {
  double v;
  if (strcmp(name, "--maf") == 0) {
    if (!WholeNumber(arg, &v) || !(v >= 0 && v <= 0.5)) {
      fprintf(stderr, "Error: --maf must be a number from 0 to 0.5, not '%s'.\n", arg);
      return false;
    }
    a->opts.maf = v;
    return true;
  }
  // The range is tested before the cast, so the conversion to int64_t only sees values from 1 to
  // 512. The round trip then finds fractions: 2.5 becomes 2, which differs from 2.5, and is
  // refused.
  if (!WholeNumber(arg, &v) || !(v >= 1 && v <= 512) ||
      v != static_cast<double>(static_cast<int64_t>(v))) {
    fprintf(stderr, "Error: --threads must be a whole number from 1 to 512, not '%s'.\n", arg);
    return false;
  }
  a->opts.thread_ct = static_cast<uint32_t>(v);
  return true;
}

// One value option; false after its message.
bool ApplyValue(const char* name, const char* arg, L2ArgsStruct* a) {
  struct Str {
    const char* name;
    const char** field;
  };
  // Pairs each string option with the address of its field, so a new one needs a row here and its
  // name in kValueOpts. The argument is stored unchecked, and a repeated option keeps its last
  // value.
  const Str strs[] = {
      {"--bfile", &a->bfile},     {"--bfile-chr", &a->bfile_chr}, {"--vcf", &a->vcf},
      {"--annot", &a->annot},     {"--annot-chr", &a->annot_chr}, {"--extract", &a->extract},
      {"--keep", &a->keep},       {"--print-snps", &a->print_snps}, {"--out", &a->out},
  };
  for (const Str& s : strs) {
    if (strcmp(name, s.name) == 0) {
      *s.field = arg;
      return true;
    }
  }
  // Whatever falls past these three lines is parsed as a number by SetNumber. A name added to
  // kValueOpts without a branch or table row would end up setting the thread count.
  if (strcmp(name, "--ld-wind-cm") == 0) return SetWindow(name, arg, kTessarL2WindowCm, a);
  if (strcmp(name, "--ld-wind-kb") == 0) return SetWindow(name, arg, kTessarL2WindowKb, a);
  if (strcmp(name, "--ld-wind-snps") == 0) return SetWindow(name, arg, kTessarL2WindowSnps, a);
  return SetNumber(name, arg, a);
}

// The options that take a value. ParseArgs uses this list to tell an unknown argument from one
// whose value is missing, before ApplyValue picks the field; the two must name the same options.
const char* const kValueOpts[] = {
    "--bfile", "--bfile-chr", "--vcf", "--annot", "--annot-chr", "--extract", "--keep",
    "--print-snps", "--out", "--ld-wind-cm", "--ld-wind-kb", "--ld-wind-snps", "--maf",
    "--threads"};

// Walks argv once from left to right, stopping at the first error, whose message is already
// printed by then. Only single arguments are judged here; combinations wait for CheckArgs, so the
// order of options does not matter.
bool ParseArgs(int argc, char** argv, L2ArgsStruct* a) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (strcmp(arg, "--l2") == 0) continue;
    if (strcmp(arg, "--yes-really") == 0) {
      a->opts.yes_really = 1;
      continue;
    }
    if (strcmp(arg, "--thin-annot") == 0) {
      a->thin = 1;
      continue;
    }
    bool known = false;
    for (const char* name : kValueOpts) known = known || strcmp(arg, name) == 0;
    if (!known) {
      fprintf(stderr, "Error: unrecognized argument '%s'.\n", arg);
      return false;
    }
    if (i + 1 == argc) {
      fprintf(stderr, "Error: %s needs a value.\n", arg);
      return false;
    }
    // The increment consumes the value as well, so the loop does not read it again as an option.
    // The check above guarantees that argv[i + 1] exists.
    if (!ApplyValue(arg, argv[++i], a)) return false;
  }
  return true;
}

// The combinations the mode needs; false after the message.
bool CheckArgs(const L2ArgsStruct& a) {
  // Each comparison adds 0 or 1, so the sum is the number of panel sources given; both 0 and 2
  // fail the test below.
  const int panels = (a.bfile != nullptr) + (a.bfile_chr != nullptr) + (a.vcf != nullptr);
  // The chain keeps the first failing rule only, so one message is printed per run. Later code
  // relies on these rules without testing again: TessarL2Main builds the log path from out, and
  // Run prints window_opt, neither of which may be null.
  const char* msg = nullptr;
  if (panels != 1) {
    msg = "Error: --l2 needs exactly one of --bfile, --bfile-chr and --vcf.\n";
  } else if (a.window_ct != 1) {
    msg = "Error: --l2 needs exactly one of --ld-wind-cm, --ld-wind-kb and\n--ld-wind-snps.\n";
  } else if (!a.out) {
    msg = "Error: --l2 needs --out.\n";
  } else if (a.annot && a.annot_chr) {
    msg = "Error: --annot and --annot-chr are mutually exclusive.\n";
  } else if (a.annot_chr && !a.bfile_chr) {
    msg = "Error: --annot-chr goes with --bfile-chr (one .annot file per chromosome).\n";
  } else if (a.annot && a.bfile_chr) {
    msg = "Error: --bfile-chr needs --annot-chr (one .annot file per chromosome), not\n--annot.\n";
  } else if (a.thin && !a.annot && !a.annot_chr) {
    msg = "Error: --thin-annot needs --annot or --annot-chr.\n";
  }
  if (msg) fputs(msg, stderr);
  return msg == nullptr;
}

// State of the progress line of one fileset: when it was last drawn, the label it carries, and
// whether it was drawn at all, which tells RunOne if there is a line to erase.
struct ProgressStruct {
  std::chrono::steady_clock::time_point last;
  const char* what;
  uint32_t shown;
};

// Progress callback; raw is the ProgressStruct that RunOne registered. The carriage return redraws
// the same terminal line each time.
void ShowProgress(void* raw, uint64_t done, uint64_t total) {
  auto* p = static_cast<ProgressStruct*>(raw);
  const auto now = std::chrono::steady_clock::now();
  // Draws at most twice a second. RunOne sets last to the start time, so a fileset finished within
  // half a second shows no progress line.
  if (now - p->last < std::chrono::milliseconds(500)) return;
  p->last = now;
  p->shown = 1;
  // A total of 0 stands for an unknown count and also must not reach the division. With 250 of
  // 1000 variants done the line shows 25%.
  if (total) {
    fprintf(stderr, "\r--l2 %s: %llu of %llu variants read (%u%%)  ", p->what,
            static_cast<unsigned long long>(done), static_cast<unsigned long long>(total),
            static_cast<uint32_t>(100 * done / total));
  } else {
    fprintf(stderr, "\r--l2 %s: %llu variants read  ", p->what,
            static_cast<unsigned long long>(done));
  }
}

void LogCounts(const char* panel, const char* out, const TessarL2OptionsStruct& opts,
               const TessarL2SummaryStruct& s) {
  TessarLog("Read %llu variants and %llu samples from %s; %llu samples kept.\n",
            static_cast<unsigned long long>(s.panel_variant_ct),
            static_cast<unsigned long long>(s.panel_sample_ct), panel,
            static_cast<unsigned long long>(s.sample_ct));
  if (s.vcf_skipped_ct) {
    TessarLog("Skipped %llu VCF records that are not biallelic SNPs.\n",
              static_cast<unsigned long long>(s.vcf_skipped_ct));
  }
  if (opts.lists && opts.lists->has_extract) {
    TessarLog("Left out %llu variants not in --extract; %llu --extract IDs are not in the "
              "panel.\n",
              static_cast<unsigned long long>(s.extract_dropped_ct),
              static_cast<unsigned long long>(s.extract_absent_ct));
  }
  TessarLog("Left out %llu monomorphic variants (or without genotypes) and %llu with MAF "
            "below %g.\n",
            static_cast<unsigned long long>(s.constant_ct),
            static_cast<unsigned long long>(s.maf_dropped_ct), opts.maf);
  TessarLog("Reference set: %llu variants. Wrote %llu rows of LD Scores to %s.l2.ldscore.gz "
            "and the counts to %s.l2.M and %s.l2.M_5_50 .\n",
            static_cast<unsigned long long>(s.reference_ct),
            static_cast<unsigned long long>(s.printed_ct), out, out, out);
}

// Sums over the filesets of a run, filled by AddTotals after each success and printed by
// LogSummary. A run with a single panel passes through it too, with filesets equal to 1.
struct TotalsStruct {
  uint64_t panel = 0, reference = 0, printed = 0, filesets = 0;
  std::vector<std::string> names;
  std::vector<double> m, m_5_50;
  TessarL2ColumnStatsStruct stats;
};

void AddTotals(const TessarL2SummaryStruct& s, TotalsStruct* t) {
  ++t->filesets;
  t->panel += s.panel_variant_ct;
  t->reference += s.reference_ct;
  t->printed += s.printed_ct;
  t->names = s.column_names;
  // The first fileset fixes the number of columns. Later ones are added by position, and the loop
  // bound keeps the index inside both vectors if the sizes differ.
  if (t->m.empty()) {
    t->m.assign(s.m.size(), 0.0);
    t->m_5_50.assign(s.m.size(), 0.0);
  }
  for (size_t c = 0; c != s.m.size() && c != t->m.size(); ++c) {
    t->m[c] += s.m[c];
    t->m_5_50[c] += s.m_5_50[c];
  }
  TessarL2MergeStats(s.stats, &t->stats);
}

void LogSummary(const TotalsStruct& t) {
  std::vector<TessarL2ColumnSummaryStruct> cols;
  TessarL2Summarize(t.stats, &cols);
  TessarLog("\nSummary of the %llu rows of LD Scores written", static_cast<unsigned long long>(t.printed));
  // The sample holds one value per column for each sampled row, so dividing by the number of
  // columns gives rows: 30000 values in 3 columns are 10000 rows. The empty case avoids a division
  // by zero. Fewer sampled rows than row_ct means the quartiles are estimates, which the log then
  // says.
  const uint64_t sampled = t.stats.sum.empty() ? 0 : t.stats.sample.size() / t.stats.sum.size();
  if (sampled < t.stats.row_ct) {
    TessarLog(" (quartiles from every %llu-th row)",
              static_cast<unsigned long long>(t.stats.sample_stride));
  }
  TessarLog(":\n%-20s %10s %10s %10s %10s %10s %10s %10s %12s %12s\n", "column", "mean", "SD",
            "min", "25%", "50%", "75%", "max", "M", "M_5_50");
  for (size_t c = 0; c != cols.size(); ++c) {
    const TessarL2ColumnSummaryStruct& s = cols[c];
    TessarLog("%-20s %10.4g %10.4g %10.4g %10.4g %10.4g %10.4g %10.4g %12.6g %12.6g\n",
              t.names[c].c_str(), s.mean, s.sd, s.min, s.q1, s.median, s.q3, s.max, t.m[c],
              t.m_5_50[c]);
  }
  TessarLog("Variants: %llu in the panel%s, %llu in the reference set, %llu rows written.\n",
            static_cast<unsigned long long>(t.panel), t.filesets > 1 ? "'s filesets" : "",
            static_cast<unsigned long long>(t.reference),
            static_cast<unsigned long long>(t.printed));
}

// One fileset: computes, logs its counts, adds to the totals.
int RunOne(const char* bfile, const char* vcf, const char* annot, uint32_t thin,
           const std::string& out, TessarL2OptionsStruct* opts, TotalsStruct* totals) {
  TessarL2AnnotInputStruct in;
  in.annot_path = annot;
  in.thin = thin;
  ProgressStruct progress{std::chrono::steady_clock::now(), out.c_str(), 0};
  // Progress is drawn only on a terminal, so redirected error output stays free of carriage
  // returns. The context points at a local of this call while opts outlives it, so it has to be
  // set again for each fileset.
  if (isatty(fileno(stderr))) {
    opts->progress = ShowProgress;
    opts->progress_ctx = &progress;
  }
  TessarL2SummaryStruct summary;
  std::string err;
  const int rc = TessarL2WriteFileset(bfile, vcf, in, *opts, out.c_str(), &summary, &err);
  // Returns to the line start and clears it, so that the error or the log text below does not run
  // into the remains of the progress line.
  if (progress.shown) fputs("\r\033[K", stderr);
  if (rc) {
    fputs(err.c_str(), stderr);
    return 1;
  }
  LogCounts(vcf ? vcf : bfile, out.c_str(), *opts, summary);
  AddTotals(summary, totals);
  return 0;
}

// The .annot(.gz) of one chromosome, or empty after the message.
std::string ChromAnnot(const char* annot_chr, uint32_t chr) {
  const std::string base = TessarSubChr(annot_chr, chr);
  // The plain file wins when both exist. A found path is never empty because it ends in the
  // suffix, so the caller can take an empty string as failure.
  for (const char* suffix : {".annot", ".annot.gz"}) {
    if (TessarFileExists((base + suffix).c_str())) return base + suffix;
  }
  fprintf(stderr, "Error: Could not find %s.annot[.gz].\n", base.c_str());
  return std::string();
}

// Runs chromosomes 1 to 22 in order and stops at the first failure. Each gets its own output
// prefix with the number appended directly: "scores." gives "scores.3" for chromosome 3.
int RunPerChromosome(const L2ArgsStruct& a, TessarL2OptionsStruct* opts, TotalsStruct* t) {
  for (uint32_t chr = 1; chr <= 22; ++chr) {
    const std::string prefix = TessarSubChr(a.bfile_chr, chr);
    // A chromosome without a .bed is skipped, so a panel may cover only some of them. This comes
    // before the annotation lookup, which makes a missing .annot an error only where genotypes
    // exist.
    if (!TessarFileExists((prefix + ".bed").c_str())) continue;
    std::string annot;
    if (a.annot_chr && (annot = ChromAnnot(a.annot_chr, chr)).empty()) return 1;
    const std::string out = std::string(a.out) + std::to_string(chr);
    if (RunOne(prefix.c_str(), nullptr, a.annot_chr ? annot.c_str() : nullptr, a.thin, out,
               opts, t)) {
      return 1;
    }
  }
  // Since absent chromosomes are passed over silently, a mistyped prefix would otherwise end as a
  // success with nothing computed.
  if (t->filesets == 0) {
    fprintf(stderr, "Error: No binary filesets found for %s (expected %s<chr>.bed).\n",
            a.bfile_chr, a.bfile_chr);
    return 1;
  }
  return 0;
}

int Run(L2ArgsStruct* a) {
  TessarL2ListsStruct lists;
  std::string err;
  if (TessarL2ReadLists(a->extract, a->keep, a->print_snps, &lists, &err)) {
    fputs(err.c_str(), stderr);
    return 1;
  }
  // opts borrows the lists, which live on this frame, so the pointer is valid only until Run
  // returns.
  a->opts.lists = &lists;
  TessarLog("LD Scores from %s, window %s %g, %u threads.\n",
            a->vcf ? a->vcf : (a->bfile ? a->bfile : a->bfile_chr), a->window_opt,
            a->opts.window, a->opts.thread_ct);
  TotalsStruct totals;
  const int rc = a->bfile_chr ? RunPerChromosome(*a, &a->opts, &totals)
                              : RunOne(a->bfile, a->vcf, a->annot, a->thin, a->out,
                                       &a->opts, &totals);
  if (rc) return 1;
  LogSummary(totals);
  return 0;
}

}  // namespace

bool TessarArgsHaveL2(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--l2") == 0) return true;
  }
  return false;
}

int TessarL2Main(int argc, char** argv) {
  L2ArgsStruct a;
  // Set before parsing, so that --threads replaces this default.
  a.opts.thread_ct = NumCpu();
  if (!ParseArgs(argc, argv, &a) || !CheckArgs(a)) return 1;
  const std::string log_path = std::string(a.out) + ".log";
  g_tessar_logfile = fopen(log_path.c_str(), "w");
  if (!g_tessar_logfile) {
    fprintf(stderr, "Error: Failed to open %s.\n", log_path.c_str());
    return 1;
  }
  TessarLog("%s\n", kTessarVersion);
  const int rc = Run(&a);
  FILE* f = g_tessar_logfile;
  // Cleared before the file is closed, so the global never refers to a closed stream.
  g_tessar_logfile = nullptr;
  // Must be read before fclose, after which the stream may not be touched. It catches earlier
  // failed writes, while fclose reports those that surface when the last buffer is flushed.
  const bool log_failed = ferror(f) != 0;
  // fclose stands first in the condition so that it runs whatever rc is. A log failure turns a
  // successful run into an error, but adds no second message to a run that already failed.
  if ((fclose(f) != 0 || log_failed) && rc == 0) {
    fprintf(stderr, "Error: Failed to write %s.\n", log_path.c_str());
    return 1;
  }
  return rc;
}

}  // namespace varnel2
