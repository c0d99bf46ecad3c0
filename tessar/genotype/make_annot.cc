// The --make-annot run; see make_annot.h.
#include "tessar/genotype/make_annot.h"

#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "foundation/errors.h"
#include "tessar/common/options.h"
#include "tessar/genotype/annot_marks.h"
#include "tessar/genotype/panel.h"
#include "tessar/readers/ldscore.h"
#include "tessar/common/table_stream.h"

namespace varnel2 {

namespace {

typedef unsigned long Ul;

// Bounds the chromosome numbers tried with --bimfile-chr: 1 to 22.
constexpr uint32_t kChromCt = 22;

// The columns of the run: names and merged region sets.
struct AnnotColumnsStruct {
  // names[c] and sets[c] describe the same column c, so the two vectors must grow together and
  // keep the same order.
  std::vector<std::string> names;
  std::vector<TessarRegionSetStruct> sets;
};

// One column per BED file.
int AddBedColumns(const TessarMakeAnnotOptsStruct& opts, AnnotColumnsStruct* cols,
                  std::string* err) {
  std::vector<std::string> paths;
  TessarSplitComma(opts.bed_files, &paths);
  for (const std::string& path : paths) {
    TessarRegionSetStruct set;
    uint64_t region_ct = 0;
    // The set joins the columns only after its file was read, so a failure leaves no name without
    // a set.
    if (TessarReadBedFile(path.c_str(), opts.window, &set, &region_ct, err)) return 1;
    cols->names.push_back(TessarNameFromPath(path));
    TessarLog("Read %lu region%s from %s.\n", static_cast<Ul>(region_ct),
              region_ct == 1 ? "" : "s", path.c_str());
    cols->sets.push_back(std::move(set));
  }
  return 0;
}

// One column per gene set.
int AddGeneSetColumns(const TessarMakeAnnotOptsStruct& opts, AnnotColumnsStruct* cols,
                      std::string* err) {
  // The coordinates are read once, before the sets, and shared by all of them.
  TessarGeneCoordMap genes;
  if (TessarReadGeneCoords(opts.gene_coord_file, &genes, err)) return 1;
  TessarLog("Read coordinates of %lu genes from %s.\n", static_cast<Ul>(genes.size()),
            opts.gene_coord_file);
  std::vector<std::string> paths;
  TessarSplitComma(opts.gene_set_files, &paths);
  for (const std::string& path : paths) {
    TessarRegionSetStruct set;
    if (TessarGeneSetColumn(path.c_str(), genes, opts.gene_coord_file, opts.window, &set,
                            err)) {
      return 1;
    }
    cols->names.push_back(TessarNameFromPath(path));
    cols->sets.push_back(std::move(set));
  }
  return 0;
}

// Applies --annot-name and checks that the names suit a header: distinct,
// not empty, without blanks.
int NameColumns(const TessarMakeAnnotOptsStruct& opts, AnnotColumnsStruct* cols,
                std::string* err) {
  // The given names replace the file names by position, BED columns first. Two BED files and one
  // gene set need three names, and the third goes to the gene set.
  if (opts.annot_names) {
    std::vector<std::string> names;
    TessarSplitComma(opts.annot_names, &names);
    if (names.size() != cols->names.size()) {
      TessarFailMessage(err, "Error: --annot-name gives %lu names for %lu annotations.\n",
                        static_cast<Ul>(names.size()), static_cast<Ul>(cols->names.size()));
      return 1;
    }
    cols->names = names;
  }
  std::unordered_set<std::string> seen;
  for (const std::string& name : cols->names) {
    bool blank = name.empty();
    // Codes up to 32 cover space, tab and line ends, which would split a header field. The cast
    // keeps bytes above 127 from turning negative where char is signed, so names with such bytes
    // pass.
    for (char c : name) blank |= static_cast<unsigned char>(c) <= 32;
    if (blank) {
      TessarFailMessage(err,
                        "Error: The annotation name '%s' is empty or holds a space; set\n"
                        "--annot-name.\n",
                        name.c_str());
      return 1;
    }
    // insert gives second as false when the name is already in the set, which means an earlier
    // column has it.
    if (!seen.insert(name).second) {
      TessarFailMessage(err, "Error: Two annotations are named %s; set --annot-name.\n",
                        name.c_str());
      return 1;
    }
  }
  return 0;
}

// The order of the two calls fixes the column order: BED files, then gene sets. Merging waits
// until all sets are there, and the names are checked last because --annot-name needs the final
// column count.
int ReadColumns(const TessarMakeAnnotOptsStruct& opts, AnnotColumnsStruct* cols,
                std::string* err) {
  if (opts.bed_files && AddBedColumns(opts, cols, err)) return 1;
  if (opts.gene_set_files && AddGeneSetColumns(opts, cols, err)) return 1;
  for (TessarRegionSetStruct& set : cols->sets) TessarMergeRegions(&set);
  return NameColumns(opts, cols, err);
}

// The .bim inputs and their .annot outputs: one pair, or one per
// chromosome whose .bim exists.
int ListPanels(const TessarMakeAnnotOptsStruct& opts, std::vector<std::string>* bims,
               std::vector<std::string>* outs, std::string* err) {
  // A single .bim is listed without a test that it exists; a missing one shows up when it is read.
  if (opts.bimfile) {
    bims->push_back(opts.bimfile);
    outs->push_back(std::string(opts.out) + ".annot.gz");
    return 0;
  }
  for (uint32_t chrom = 1; chrom <= kChromCt; ++chrom) {
    const std::string bim = TessarSubChr(opts.bimfile_chr, chrom) + ".bim";
    // A chromosome without a .bim is skipped silently, so a panel may cover only some chromosomes.
    // Only finding none at all is an error.
    if (!TessarFileExists(bim.c_str())) continue;
    bims->push_back(bim);
    // Pushed together with the .bim, so outs[i] is the output for bims[i].
    outs->push_back(TessarSubChr(opts.out, chrom) + ".annot.gz");
  }
  if (bims->empty()) {
    TessarFailMessage(err, "Error: No .bim files found for %s (expected %s<chr>.bim).\n",
                      opts.bimfile_chr, opts.bimfile_chr);
    return 1;
  }
  return 0;
}

// Marks and writes one panel's variants; adds the column counts to totals.
int AnnotateOne(const AnnotColumnsStruct& cols, const std::string& bim,
                const std::string& out, bool full, std::vector<uint64_t>* totals,
                uint64_t* variant_total, std::string* err) {
  TessarPanelVariantsStruct variants;
  if (TessarReadBim(bim.c_str(), &variants, err)) return 1;
  const size_t n = TessarPanelVariantCt(variants);
  TessarLog("Read %lu variants from %s.\n", static_cast<Ul>(n), bim.c_str());
  std::vector<uint8_t> marks;
  TessarMarkVariants(cols.sets, variants, &marks);
  const std::vector<uint64_t> counts = TessarMarkCounts(marks, cols.names.size());
  // Adds to what earlier panels gave, so the totals cover all chromosomes. They grow before the
  // write, which does no harm: a failed write ends the run before they are logged.
  for (size_t c = 0; c < counts.size(); ++c) (*totals)[c] += counts[c];
  *variant_total += n;
  if (TessarWriteAnnot(out, cols.names, variants, marks, full, err)) return 1;
  TessarLog("Wrote annotations for %lu variants to %s .\n", static_cast<Ul>(n), out.c_str());
  return 0;
}

// Where a value option of this mode stores its argument.
struct AnnotValueOpt {
  const char* name;
  // A pointer to a member, so one loop can store the value of any text option in its own field.
  const char* TessarMakeAnnotOptsStruct::*field;
};

// Text options only. --windowsize is parsed to a number and --full-annot takes no value, so
// ApplyAnnotArg handles those two itself.
const AnnotValueOpt kAnnotValueOpts[] = {
    {"--bimfile", &TessarMakeAnnotOptsStruct::bimfile},
    {"--bimfile-chr", &TessarMakeAnnotOptsStruct::bimfile_chr},
    {"--bed-file", &TessarMakeAnnotOptsStruct::bed_files},
    {"--gene-set-file", &TessarMakeAnnotOptsStruct::gene_set_files},
    {"--gene-coord-file", &TessarMakeAnnotOptsStruct::gene_coord_file},
    {"--annot-name", &TessarMakeAnnotOptsStruct::annot_names},
    {"--out", &TessarMakeAnnotOptsStruct::out},
};

// Applies argv[*i] (and its value); false after printing an error.
bool ApplyAnnotArg(int argc, char** argv, int* i, TessarMakeAnnotOptsStruct* opts) {
  const char* arg = argv[*i];
  // The mode's own flag is accepted at any position and changes nothing.
  if (strcmp(arg, "--make-annot") == 0) return true;
  if (strcmp(arg, "--full-annot") == 0) {
    opts->full_annot = 1;
    return true;
  }
  // Options with a value are matched only when another argument follows, so argv[*i + 1] stays
  // within argc.
  if (*i + 1 < argc) {
    const char* value = argv[*i + 1];
    if (strcmp(arg, "--windowsize") == 0) {
      ++*i;
      if (TessarParseWindow(value, &opts->window)) return true;
      fprintf(stderr, "Error: --windowsize '%s' is not a whole number of base pairs.\n",
              value);
      return false;
    }
    for (const AnnotValueOpt& opt : kAnnotValueOpts) {
      if (strcmp(arg, opt.name) == 0) {
        // Stores the argv pointer itself, not a copy. An option given twice keeps the later value.
        opts->*opt.field = value;
        ++*i;
        return true;
      }
    }
  }
  fprintf(stderr, "Error: unrecognized argument '%s' for --make-annot.\n", arg);
  return false;
}

// The combinations the run needs; false after printing an error.
bool CheckAnnotOpts(const TessarMakeAnnotOptsStruct& opts) {
  // Only the first rule broken is reported, in the order tested here.
  const char* fail = nullptr;
  if (!opts.out) {
    fail = "Error: --make-annot needs --out.\n";
  } else if (!opts.bimfile == !opts.bimfile_chr) {
    // The two negations are equal when both options are given or neither is, so exactly one
    // passes.
    fail = "Error: --make-annot needs one of --bimfile and --bimfile-chr.\n";
  } else if (!opts.bed_files && !opts.gene_set_files) {
    fail = "Error: --make-annot needs --bed-file or --gene-set-file.\n";
  } else if (!opts.gene_set_files != !opts.gene_coord_file) {
    // Here the negations differ when just one of the pair is given, since gene sets cannot be
    // placed without coordinates.
    fail = "Error: --gene-set-file and --gene-coord-file go together.\n";
  }
  if (fail) fputs(fail, stderr);
  return !fail;
}

}  // namespace

int TessarParseMakeAnnot(int argc, char** argv, TessarMakeAnnotOptsStruct* opts) {
  for (int i = 1; i < argc; ++i) {
    // ApplyAnnotArg moves i onto the value it used, and the loop's own step then passes it.
    if (!ApplyAnnotArg(argc, argv, &i, opts)) return 1;
  }
  return CheckAnnotOpts(*opts) ? 0 : 1;
}

bool TessarParseWindow(const char* text, int64_t* out) {
  const size_t len = strlen(text);
  // Twelve digits give at most 999,999,999,999, so the sum below cannot overflow int64_t. *out is
  // left alone when the text is refused.
  if (len == 0 || len > 12) return false;
  int64_t v = 0;
  for (size_t i = 0; i < len; ++i) {
    // The subtraction is unsigned, so a character below '0' wraps to a huge number: '-' is 45, and
    // 45 - 48 is far above 10. One comparison thus refuses signs, points and letters.
    const unsigned d = static_cast<unsigned char>(text[i]) - 48u;
    if (d >= 10) return false;
    // "250" goes through 2, 25 and 250.
    v = v * 10 + d;
  }
  *out = v;
  return true;
}

int TessarGeneSetColumn(const char* path, const TessarGeneCoordMap& genes,
                        const char* coord_path, int64_t window,
                        TessarRegionSetStruct* col, std::string* err) {
  std::vector<std::string> names;
  if (TessarReadGeneSet(path, &names, err)) return 1;
  const size_t found = TessarAddGeneRegions(names, genes, window, col);
  // Genes missing from the coordinates are only counted in the log, but a set with no gene found
  // would give an empty column, so it is an error.
  if (!found) {
    TessarFailMessage(err, "Error: None of the %lu genes of %s is in %s.\n",
                      static_cast<Ul>(names.size()), path, coord_path);
    return 1;
  }
  if (found == names.size()) {
    TessarLog("Gene set %s: all %lu genes are in %s.\n", path, static_cast<Ul>(found),
              coord_path);
  } else {
    TessarLog("Gene set %s: %lu of %lu genes are in %s (%lu missing).\n", path,
              static_cast<Ul>(found), static_cast<Ul>(names.size()), coord_path,
              static_cast<Ul>(names.size() - found));
  }
  return 0;
}

int TessarMakeAnnotRun(const TessarMakeAnnotOptsStruct& opts) {
  std::string err;
  AnnotColumnsStruct cols;
  std::vector<std::string> bims, outs;
  // The || stops at the first failure, so err holds the message of that step alone.
  if (ReadColumns(opts, &cols, &err) || ListPanels(opts, &bims, &outs, &err)) {
    fputs(err.c_str(), stderr);
    return 1;
  }
  // One total per column, indexed like cols.names; AnnotateOne adds to them for each panel.
  std::vector<uint64_t> totals(cols.names.size(), 0);
  uint64_t variant_total = 0;
  for (size_t i = 0; i < bims.size(); ++i) {
    if (AnnotateOne(cols, bims[i], outs[i], opts.full_annot, &totals, &variant_total,
                    &err)) {
      // Files of earlier chromosomes go too: a set missing some
      // chromosomes would look complete.
      fputs(err.c_str(), stderr);
      for (size_t j = 0; j < i; ++j) remove(outs[j].c_str());
      return 1;
    }
  }
  for (size_t c = 0; c < cols.names.size(); ++c) {
    TessarLog("Annotation %s: %lu of %lu variants.\n", cols.names[c].c_str(),
              static_cast<Ul>(totals[c]), static_cast<Ul>(variant_total));
  }
  return 0;
}

}  // namespace varnel2
