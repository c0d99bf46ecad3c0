// The --make-cts run; see make_cts.h.
#include "tessar/genotype/make_cts.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "foundation/errors.h"
#include "foundation/fields.h"
#include "foundation/thread_group.h"
#include "tessar/common/options.h"
#include "tessar/genotype/annot_marks.h"
#include "tessar/genotype/l2_write.h"
#include "tessar/genotype/ldscore_split.h"
#include "tessar/genotype/make_annot.h"
#include "tessar/genotype/panel.h"
#include "tessar/genotype/region_files.h"
#include "tessar/readers/ldscore.h"
#include "tessar/common/table_stream.h"

namespace varnel2 {

// Makes annotation and LD Score filesets for several gene sets and an all-genes control, and a
// list pairing each set with that control. TessarSetUpMakeCts must succeed first, as it checks the
// options and makes the output directory. TessarMakeCtsRun then reads the gene sets, coordinates
// and variant lists, and goes through the panels; on each one the columns are taken in batches, so
// several share one pass over the genotypes. CtsProgressStruct travels through these steps with
// the per-column sums and the paths written, which are removed when a later step fails.
const char kTessarCtsControlName[] = "Control";

namespace {

typedef unsigned long Ul;

// Bounds the chromosome numbers tried with --bfile-chr: 1 to 22.
constexpr uint32_t kChromCt = 22;

// The gene sets and the control (last): names and merged region sets.
struct CtsColumnsStruct {
  // names[c] and sets[c] belong together, and the control must stay last: the list writer and the
  // log message both take the columns before the last as the gene sets.
  std::vector<std::string> names;
  std::vector<TessarRegionSetStruct> sets;
};

// One panel fileset and the part its outputs add after the set's name:
// "" for --bfile, ".<chr>" for --bfile-chr.
struct CtsPanelStruct {
  std::string prefix;
  // For chromosome 3 this is ".3", so the set T gets files such as <out>/T.3.l2.M.
  std::string chr_part;
};

// What the run has written (removed on failure) and the per-column sums
// for the log.
struct CtsProgressStruct {
  // A path must be added here once its file is to be kept, or a later failure would leave that
  // file behind.
  std::vector<std::string> written;
  // Like m and m_5_50, indexed by column over all columns, not by position in a batch, and summed
  // over the panels.
  std::vector<uint64_t> annotated;
  std::vector<double> m, m_5_50;
  uint64_t variant_ct = 0;
  // True when stderr is a terminal; otherwise the progress line is left out, so redirected output
  // holds no carriage returns.
  bool tty = false;
};

// A set's name ends up in file names and in the list's first field.
int CheckSetName(const std::string& name, const std::string& path,
                 std::unordered_set<std::string>* seen, std::string* err) {
  bool bad = name.empty();
  // A blank would split the fields of the list, and a '/' would point the output path at another
  // directory.
  for (char c : name) bad |= static_cast<unsigned char>(c) <= 32 || c == '/';
  if (bad) {
    TessarFailMessage(err, "Error: The gene set %s gives the name '%s', which is empty or\n"
                           "holds a space.\n", path.c_str(), name.c_str());
    return 1;
  }
  // The control writes its files under this name, so a set of the same name would share their
  // paths.
  if (name == kTessarCtsControlName) {
    TessarFailMessage(err, "Error: The gene set %s is named %s, the name of the all-genes\n"
                           "control; rename the file.\n", path.c_str(), name.c_str());
    return 1;
  }
  // Paths that differ can still give the same name, and their outputs would then overwrite each
  // other.
  if (!seen->insert(name).second) {
    TessarFailMessage(err, "Error: Two gene sets are named %s.\n", name.c_str());
    return 1;
  }
  return 0;
}

// Columns follow the order of the listed paths, with the control added after the last. The
// coordinates are read once and serve every set and the control.
int BuildCtsColumns(const TessarMakeCtsOptsStruct& opts, CtsColumnsStruct* cols,
                    std::string* err) {
  std::vector<std::string> paths;
  if (TessarListGeneSets(opts.gene_sets, &paths, err)) return 1;
  TessarGeneCoordMap genes;
  if (TessarReadGeneCoords(opts.gene_coord_file, &genes, err)) return 1;
  TessarLog("Read coordinates of %lu genes from %s.\n", static_cast<Ul>(genes.size()),
            opts.gene_coord_file);
  std::unordered_set<std::string> seen;
  for (const std::string& path : paths) {
    const std::string name = TessarNameFromPath(path);
    TessarRegionSetStruct set;
    // The name is tested first, so a set with an unusable name is refused before its genes are
    // read.
    if (CheckSetName(name, path, &seen, err) ||
        TessarGeneSetColumn(path.c_str(), genes, opts.gene_coord_file, opts.gene_window,
                            &set, err)) {
      return 1;
    }
    cols->names.push_back(name);
    cols->sets.push_back(std::move(set));
  }
  // The control takes every gene in the coordinate file, not just the genes that occur in some
  // set.
  std::vector<std::string> all;
  for (const auto& entry : genes) all.push_back(entry.first);
  cols->names.push_back(kTessarCtsControlName);
  cols->sets.emplace_back();
  // Fills the new last set in place, with the same window as the gene sets so that the two are
  // comparable. The count of genes found is not needed, as the names come from the map itself.
  TessarAddGeneRegions(all, genes, opts.gene_window, &cols->sets.back());
  // Merging comes last, when each set has all its regions, and covers the control too.
  for (TessarRegionSetStruct& set : cols->sets) TessarMergeRegions(&set);
  return 0;
}

int ListCtsPanels(const TessarMakeCtsOptsStruct& opts, std::vector<CtsPanelStruct>* panels,
                  std::string* err) {
  // The single fileset is taken without a test that it exists, and its outputs carry no chromosome
  // part.
  if (opts.bfile) {
    panels->push_back({opts.bfile, ""});
    return 0;
  }
  for (uint32_t chrom = 1; chrom <= kChromCt; ++chrom) {
    const std::string prefix = TessarSubChr(opts.bfile_chr, chrom);
    // A chromosome counts as present when its .bed exists; the others are skipped without a
    // message, and only finding none is an error.
    if (TessarFileExists((prefix + ".bed").c_str())) {
      panels->push_back({prefix, "." + std::to_string(chrom)});
    }
  }
  if (panels->empty()) {
    TessarFailMessage(err, "Error: No binary filesets found for %s (expected %s<chr>.bed).\n",
                      opts.bfile_chr, opts.bfile_chr);
    return 1;
  }
  return 0;
}

// last is the end of the current batch, one past its final column, which is also how many columns
// are done once the batch ends. The carriage return makes each call write over the line before;
// TessarMakeCtsRun ends the line after the last panel.
void ShowProgress(const CtsProgressStruct& prog, const CtsPanelStruct& panel, size_t last,
                  size_t col_ct) {
  if (!prog.tty) return;
  fprintf(stderr, "\r--make-cts: %s, gene sets up to %lu of %lu ", panel.prefix.c_str(),
          static_cast<Ul>(last), static_cast<Ul>(col_ct));
  fflush(stderr);
}

// The annotation file of column col on one panel.
int ColumnAnnot(const TessarMakeCtsOptsStruct& opts, const CtsColumnsStruct& cols,
                const TessarPanelVariantsStruct& variants, const std::vector<uint8_t>& marks,
                size_t col, const std::string& out, CtsProgressStruct* prog,
                std::string* err) {
  const size_t col_ct = cols.names.size();
  const size_t n = TessarPanelVariantCt(variants);
  std::vector<uint8_t> one(n);
  // marks holds one row per variant with col_ct entries in it. With 3 columns, variant 2 and
  // column 1 lie at 2 * 3 + 1 = 7. The marks are summed as they are copied, which gives the
  // annotated count for the log.
  for (size_t v = 0; v < n; ++v) {
    one[v] = marks[v * col_ct + col];
    prog->annotated[col] += one[v];
  }
  const std::string path = out + ".annot.gz";
  // The braces make a list of one name, so the file has this column alone.
  if (TessarWriteAnnot(path, {cols.names[col]}, variants, one, opts.full_annot, err)) {
    return 1;
  }
  prog->written.push_back(path);
  return 0;
}

// Each column's LD Score fileset at outs[c] from the batch's fileset at
// prefix: the table split by column, the counts from the summary.
int SplitBatch(const std::string& prefix, const std::vector<std::string>& outs,
               const TessarL2SummaryStruct& summary, CtsProgressStruct* prog,
               std::string* err) {
  // outs must be in the column order of the batch: the splitter gives outs[c] the LD Score column
  // c, and summary.m[c] is taken as the count of that same column.
  std::vector<std::string> tables;
  for (const std::string& out : outs) tables.push_back(out + ".l2.ldscore.gz");
  if (TessarSplitLdscoreTable(prefix + ".l2.ldscore.gz", tables, err)) return 1;
  // Recorded only after the split succeeded, because a failed split removes its own outputs.
  prog->written.insert(prog->written.end(), tables.begin(), tables.end());
  for (size_t c = 0; c < outs.size(); ++c) {
    // The counts need no splitting from a file: the summary has them, and each set gets files with
    // a single number. Each path is recorded as soon as its file is complete, so a failure at a
    // later set still removes it.
    if (TessarL2WriteCounts(outs[c] + ".l2.M", {summary.m[c]}, err)) return 1;
    prog->written.push_back(outs[c] + ".l2.M");
    if (TessarL2WriteCounts(outs[c] + ".l2.M_5_50", {summary.m_5_50[c]}, err)) return 1;
    prog->written.push_back(outs[c] + ".l2.M_5_50");
  }
  return 0;
}

// The annotations and LD Scores of columns first .. last - 1 on one panel,
// their LD Scores from one pass over the genotypes. The batch's own
// fileset (several columns) lies in the output directory under a hidden
// name until it is split.
int BatchFilesets(const TessarMakeCtsOptsStruct& opts, const CtsColumnsStruct& cols,
                  const CtsPanelStruct& panel, const TessarPanelVariantsStruct& variants,
                  const std::vector<uint8_t>& marks, size_t first, size_t last,
                  CtsProgressStruct* prog, std::string* err) {
  const size_t col_ct = cols.names.size(), batch_ct = last - first;
  const size_t n = TessarPanelVariantCt(variants);
  std::vector<std::string> names(cols.names.begin() + first, cols.names.begin() + last);
  std::vector<std::string> outs;
  for (size_t col = first; col < last; ++col) {
    // names, outs and the columns of values all run from first to last - 1, so position c in the
    // batch is column first + c of the run.
    outs.push_back(std::string(opts.out) + "/" + cols.names[col] + panel.chr_part);
    if (ColumnAnnot(opts, cols, variants, marks, col, outs.back(), prog, err)) return 1;
  }
  std::vector<double> values(n * batch_ct);
  for (size_t v = 0; v < n; ++v) {
    // Picks the batch's columns out of the full rows. With 5 columns in all, first = 2 and a batch
    // of 2, variant 1 and c = 1 copy marks[1 * 5 + 2 + 1] = marks[8] to values[1 * 2 + 1] =
    // values[3].
    for (size_t c = 0; c < batch_ct; ++c) values[v * batch_ct + c] = marks[v * col_ct + first + c];
  }
  // A batch of one column is written straight to its final name, as there is nothing to split. A
  // larger one needs a name of its own; a set's own files could not hold several columns.
  const std::string batch = batch_ct == 1 ? outs[0]
                                          : std::string(opts.out) + "/.make_cts_batch" +
                                                panel.chr_part;
  TessarL2SummaryStruct summary;
  if (TessarL2FromMatrix(panel.prefix.c_str(), opts.l2, names, values.data(), batch.c_str(),
                         &summary, err)) {
    return 1;
  }
  // Added, not assigned, because each panel gives only its own share of the counts.
  for (size_t c = 0; c < batch_ct; ++c) {
    prog->m[first + c] += summary.m[c];
    prog->m_5_50[first + c] += summary.m_5_50[c];
  }
  // These three files are the final outputs here, so they are recorded for removal on a later
  // failure instead of being deleted below.
  if (batch_ct == 1) {
    for (const char* suffix : {".l2.ldscore.gz", ".l2.M", ".l2.M_5_50"}) {
      prog->written.push_back(batch + suffix);
    }
    return 0;
  }
  // The result is held back so that the batch's files are removed whether or not the split worked.
  // They are not in prog->written, so nothing else would remove them.
  const int rc = SplitBatch(batch, outs, summary, prog, err);
  for (const char* suffix : {".l2.ldscore.gz", ".l2.M", ".l2.M_5_50"}) {
    remove((batch + suffix).c_str());
  }
  return rc;
}

// The variants are read and marked once for all columns; the batches only take their part of
// marks, so their size changes how many passes are made over the genotypes, not the annotations.
int PanelFilesets(const TessarMakeCtsOptsStruct& opts, const CtsColumnsStruct& cols,
                  const CtsPanelStruct& panel, CtsProgressStruct* prog, std::string* err) {
  TessarPanelVariantsStruct variants;
  const std::string bim = panel.prefix + ".bim";
  if (TessarReadBim(bim.c_str(), &variants, err)) return 1;
  prog->variant_ct += TessarPanelVariantCt(variants);
  std::vector<uint8_t> marks;
  TessarMarkVariants(cols.sets, variants, &marks);
  const size_t col_ct = cols.names.size();
  // A batch size of 0 counts as 1, since the loop below would otherwise never advance.
  const size_t batch = opts.batch_columns ? opts.batch_columns : 1;
  for (size_t first = 0; first < col_ct; first += batch) {
    // The last batch may be shorter: 10 columns in batches of 4 give 0 to 3, 4 to 7 and 8 to 9.
    const size_t last = std::min(col_ct, first + batch);
    ShowProgress(*prog, panel, last, col_ct);
    if (BatchFilesets(opts, cols, panel, variants, marks, first, last, prog, err)) return 1;
  }
  // The control is the last column, so the gene sets number one less than the columns.
  TessarLog("Wrote the annotations and LD Scores of %lu gene sets and the control for\n"
            "%s .\n", static_cast<Ul>(col_ct - 1), panel.prefix.c_str());
  return 0;
}

// The cell-type list: each set with the control as the second fileset.
int WriteCtsList(const TessarMakeCtsOptsStruct& opts, const CtsColumnsStruct& cols,
                 CtsProgressStruct* prog, std::string* err) {
  const std::string dir = std::string(opts.out) + "/";
  // With one fileset per chromosome the prefixes end in a dot, so that adding a chromosome number
  // gives the name of the files written. For the set T and --out d the line is T, a tab and
  // "d/T.,d/Control."; with --bfile it is T, a tab and "d/T,d/Control".
  const char* per_chrom = opts.bfile_chr ? "." : "";
  const std::string path = dir + "cell_types.ldcts";
  FILE* f = fopen(path.c_str(), "w");
  if (!f) {
    TessarFailMessage(err, "Error: Failed to open %s.\n", path.c_str());
    return 1;
  }
  // Recorded as soon as it is open, so a list that fails half-way is removed with the rest.
  prog->written.push_back(path);
  // Stops before the last column, because the control is the second fileset on each line and gets
  // no line of its own.
  for (size_t col = 0; col + 1 < cols.names.size(); ++col) {
    fprintf(f, "%s\t%s%s%s,%s%s%s\n", cols.names[col].c_str(), dir.c_str(),
            cols.names[col].c_str(), per_chrom, dir.c_str(), kTessarCtsControlName,
            per_chrom);
  }
  // The error flag must be read while the stream is open. fclose then flushes what is still
  // buffered and can fail itself, so both results count, and it comes first in the condition so
  // that the file is closed in either case.
  const bool write_failed = ferror(f) != 0;
  if (fclose(f) != 0 || write_failed) {
    TessarFailMessage(err, "Error: Failed to write %s.\n", path.c_str());
    return 1;
  }
  TessarLog("Wrote the cell-type list for --ref-ld-chr-cts to %s .\n", path.c_str());
  return 0;
}

// The variant count is the sum over all panels, as are the sums of each column, so the lines
// describe the whole run.
void LogCtsTotals(const CtsColumnsStruct& cols, const CtsProgressStruct& prog) {
  for (size_t col = 0; col < cols.names.size(); ++col) {
    TessarLog("%s: %lu of %lu variants annotated; M = %g, M_5_50 = %g.\n",
              cols.names[col].c_str(), static_cast<Ul>(prog.annotated[col]),
              static_cast<Ul>(prog.variant_ct), prog.m[col], prog.m_5_50[col]);
  }
}

// Where a text option of this mode stores its argument.
struct CtsTextOpt {
  const char* name;
  // A pointer to a member, so that one loop can store any text option. The stored pointer is the
  // argv string itself, not a copy.
  const char* TessarMakeCtsOptsStruct::*field;
};

// These values are stored without any test; CheckCtsOpts looks only at which ones are present, and
// the files are opened later by the run.
const CtsTextOpt kCtsTextOpts[] = {
    {"--gene-sets", &TessarMakeCtsOptsStruct::gene_sets},
    {"--gene-coord-file", &TessarMakeCtsOptsStruct::gene_coord_file},
    {"--bfile", &TessarMakeCtsOptsStruct::bfile},
    {"--bfile-chr", &TessarMakeCtsOptsStruct::bfile_chr},
    {"--print-snps", &TessarMakeCtsOptsStruct::print_snps},
    {"--extract", &TessarMakeCtsOptsStruct::extract},
    {"--keep", &TessarMakeCtsOptsStruct::keep},
    {"--out", &TessarMakeCtsOptsStruct::out},
};

// The LD window options, as --l2 takes them: --ld-wind-cm, --ld-wind-kb
// (non-negative numbers) and --ld-wind-snps (a non-negative whole number). -1 for another option, 0 when
// applied, 1 after printing an error.
int ApplyLdWindow(const char* arg, const char* value, TessarMakeCtsOptsStruct* opts) {
  // kNames and kKinds run in parallel, and index 2 is the option that needs a whole number; a new
  // entry has to keep both facts true.
  static const char* const kNames[] = {"--ld-wind-cm", "--ld-wind-kb", "--ld-wind-snps"};
  static const TessarL2WindowKind kKinds[] = {kTessarL2WindowCm, kTessarL2WindowKb,
                                              kTessarL2WindowSnps};
  for (uint32_t k = 0; k < 3; ++k) {
    if (strcmp(arg, kNames[k]) != 0) continue;
    double x;
    const char* end = ScanadvDouble(value, &x);
    // The number must use up the whole text, so "100kb" is refused. !(x >= 0) also refuses NaN,
    // which x < 0 would let through. For the SNP count, 2.5 becomes 2 in the cast and no longer
    // matches, so it is refused.
    if (!end || *end || !(x >= 0) ||
        (k == 2 && x != static_cast<double>(static_cast<int64_t>(x)))) {
      fprintf(stderr, "Error: %s must be a non-negative %s, not '%s'.\n", arg,
              k == 2 ? "whole number" : "number", value);
      return 1;
    }
    // Counts uses, not kinds: the same window option given twice makes 2, which CheckCtsOpts
    // refuses just like two different ones.
    opts->ld_window_given += 1;
    opts->l2.window_kind = kKinds[k];
    opts->l2.window = x;
    return 0;
  }
  return -1;
}

// Applies an option that takes a number; false after printing an error
// (*handled tells whether the option was one of these).
bool ApplyCtsNumber(const char* arg, const char* value, TessarMakeCtsOptsStruct* opts,
                    bool* handled) {
  *handled = true;
  double x;
  // Scanned before the option is known. x has a meaning only when number is true, so each test
  // below must look at number first.
  const char* end = ScanadvDouble(value, &x);
  const bool number = end && !*end;
  if (strcmp(arg, "--windowsize") == 0) {
    // Parses the text itself instead of x, so only digits are accepted and "1e3" is refused.
    if (TessarParseWindow(value, &opts->gene_window)) return true;
    fprintf(stderr, "Error: --windowsize '%s' is not a whole number of base pairs.\n", value);
    return false;
  }
  if (strcmp(arg, "--maf") == 0) {
    // A minor allele frequency cannot be above one half.
    if (number && x >= 0 && x <= 0.5) {
      opts->l2.maf = x;
      return true;
    }
    fprintf(stderr, "Error: --maf must be a number from 0 to 0.5, not '%s'.\n", value);
    return false;
  }
  if (strcmp(arg, "--threads") == 0) {
    // The range is tested before the cast, so the conversion to int always fits; the comparison
    // after it refuses fractions such as 2.5.
    if (number && x >= 1 && x <= 512 && x == static_cast<double>(static_cast<int>(x))) {
      opts->l2.thread_ct = static_cast<uint32_t>(x);
      return true;
    }
    fprintf(stderr, "Error: --threads must be a whole number from 1 to 512, not '%s'.\n",
            value);
    return false;
  }
  // The three results map to two flags: -1 means not handled, 0 handled and good, 1 handled and
  // bad. The true returned with -1 carries no meaning, since the caller looks at *handled first.
  const int window = ApplyLdWindow(arg, value, opts);
  *handled = window >= 0;
  return window <= 0;
}

// Applies argv[*i] (and its value); false after printing an error.
bool ApplyCtsArg(int argc, char** argv, int* i, TessarMakeCtsOptsStruct* opts) {
  const char* arg = argv[*i];
  if (strcmp(arg, "--make-cts") == 0) return true;
  // Both flags take no value. Their third characters, 'f' and 'y', tell the two apart in the
  // assignment below.
  if (strcmp(arg, "--full-annot") == 0 || strcmp(arg, "--yes-really") == 0) {
    (arg[2] == 'f' ? opts->full_annot : opts->l2.yes_really) = 1;
    return true;
  }
  if (*i + 1 < argc) {
    const char* value = argv[*i + 1];
    for (const CtsTextOpt& opt : kCtsTextOpts) {
      if (strcmp(arg, opt.name) == 0) {
        opts->*opt.field = value;
        ++*i;
        return true;
      }
    }
    bool handled = false;
    const bool ok = ApplyCtsNumber(arg, value, opts, &handled);
    if (handled) {
      // The value is passed over on success and on failure alike, though after a failure the
      // parsing stops anyway.
      ++*i;
      return ok;
    }
  }
  fprintf(stderr, "Error: unrecognized argument '%s' for --make-cts.\n", arg);
  return false;
}

bool CheckCtsOpts(const TessarMakeCtsOptsStruct& opts) {
  const char* fail = nullptr;
  if (!opts.out) {
    fail = "Error: --make-cts needs --out, the directory of its outputs.\n";
  } else if (!opts.gene_sets || !opts.gene_coord_file) {
    fail = "Error: --make-cts needs --gene-sets and --gene-coord-file.\n";
  } else if (!opts.bfile == !opts.bfile_chr) {
    fail = "Error: --make-cts needs one of --bfile and --bfile-chr.\n";
  } else if (opts.ld_window_given != 1) {
    // The count is 0 without a window and above 1 with several, so one message serves both cases.
    fail = "Error: --make-cts needs exactly one of --ld-wind-cm, --ld-wind-kb and\n"
           "--ld-wind-snps.\n";
  }
  if (fail) fputs(fail, stderr);
  return !fail;
}

// Makes the output directory when it is missing; false after an error.
bool MakeOutDir(const char* dir) {
  struct stat st;
  // Tries to create the directory first and accepts one that is already there, which leaves no gap
  // between a test and the creation. Only the last part of the path is made, so its parent must
  // exist.
  if (mkdir(dir, 0777) != 0 && errno != EEXIST) {
    fprintf(stderr, "Error: Failed to make the directory %s: %s.\n", dir, strerror(errno));
    return false;
  }
  // EEXIST is also given when the path is an ordinary file, so the type is tested here. stat
  // follows links, and a link to a directory is accepted.
  if (stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
    fprintf(stderr, "Error: --out %s is not a directory.\n", dir);
    return false;
  }
  return true;
}

}  // namespace

int TessarSetUpMakeCts(int argc, char** argv, TessarMakeCtsOptsStruct* opts) {
  // Set before the arguments are read, so that --threads replaces this default.
  opts->l2.thread_ct = NumCpu();
  for (int i = 1; i < argc; ++i) {
    if (!ApplyCtsArg(argc, argv, &i, opts)) return 1;
  }
  // The directory is made only when the options pass, so a wrong command line leaves nothing on
  // disk.
  return CheckCtsOpts(*opts) && MakeOutDir(opts->out) ? 0 : 1;
}

int TessarListGeneSets(const char* gene_sets, std::vector<std::string>* paths, std::string* err) {
  struct stat st;
  // A path that is not an existing directory is taken as a comma-separated list; whether its files
  // exist is found out when they are read.
  if (stat(gene_sets, &st) != 0 || !S_ISDIR(st.st_mode)) {
    TessarSplitComma(gene_sets, paths);
    return 0;
  }
  DIR* dir = opendir(gene_sets);
  if (!dir) {
    TessarFailMessage(err, "Error: Failed to open %s.\n", gene_sets);
    return 1;
  }
  std::string base(gene_sets);
  if (base.back() != '/') base += '/';
  while (const dirent* entry = readdir(dir)) {
    // Skips the entries for the directory itself and its parent, and hidden files with them.
    if (entry->d_name[0] == '.') continue;
    const std::string path = base + entry->d_name;
    // stat follows links, so a link to a regular file counts as a gene set. Subdirectories and
    // other entries are passed over without a message.
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) paths->push_back(path);
  }
  closedir(dir);
  // readdir gives the entries in no fixed order. Sorting keeps the column order, the batches and
  // the list the same from run to run.
  std::sort(paths->begin(), paths->end());
  if (paths->empty()) {
    TessarFailMessage(err, "Error: The directory %s holds no gene sets.\n", gene_sets);
    return 1;
  }
  return 0;
}

int TessarMakeCtsRun(const TessarMakeCtsOptsStruct& opts) {
  std::string err;
  CtsColumnsStruct cols;
  std::vector<CtsPanelStruct> panels;
  TessarL2ListsStruct lists;
  // opts is const, so a copy takes the pointer to the lists. lists is a local of this function and
  // outlives every use of run.
  TessarMakeCtsOptsStruct run = opts;
  run.l2.lists = &lists;
  // All of these inputs are read before an output is written, so a failure here has nothing to
  // remove. The || stops at the first one, which leaves a single message in err.
  if (BuildCtsColumns(opts, &cols, &err) || ListCtsPanels(opts, &panels, &err) ||
      TessarL2ReadLists(opts.extract, opts.keep, opts.print_snps, &lists, &err)) {
    fputs(err.c_str(), stderr);
    return 1;
  }
  CtsProgressStruct prog;
  prog.tty = isatty(STDERR_FILENO) != 0;
  // The sums are sized here, once the columns are known, because the panel steps add to them by
  // index.
  prog.annotated.assign(cols.names.size(), 0);
  prog.m.assign(cols.names.size(), 0.0);
  prog.m_5_50.assign(cols.names.size(), 0.0);
  int rc = 0;
  for (const CtsPanelStruct& panel : panels) {
    rc = PanelFilesets(run, cols, panel, &prog, &err);
    if (rc) break;
  }
  // Ends the progress line, so that an error message or the log starts on a line of its own.
  if (prog.tty) fputs("\n", stderr);
  // The list is written last and only when every panel succeeded, so it names filesets that are
  // complete.
  if (!rc) rc = WriteCtsList(run, cols, &prog, &err);
  if (rc) {
    fputs(err.c_str(), stderr);
    // Removes what earlier panels and batches left as well, so a failed run does not look like a
    // finished one. The directory itself stays.
    for (const std::string& path : prog.written) remove(path.c_str());
    return 1;
  }
  LogCtsTotals(cols, prog);
  return 0;
}

}  // namespace varnel2
