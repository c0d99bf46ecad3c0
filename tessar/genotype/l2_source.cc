// The panel side of LD Scores from genotypes; see l2_source.h.
#include "tessar/genotype/l2_source.h"

#include <cmath>

namespace varnel2 {

namespace {

constexpr uint64_t kBedChunkBytes = 1 << 20;
// AddCounts compares strictly, so a variant with maf exactly 0.05 adds to m but not to m_5_50.
constexpr double kCommonMaf = 0.05;

// The kept samples' positions from --keep ("FID\tIID" pairs).
int ChooseSamples(const TessarL2OptionsStruct& opts, const char* panel,
                  TessarL2SourceStruct* src, std::string* err) {
  const uint32_t panel_ct = static_cast<uint32_t>(src->samples.iids.size());
  src->keep_idx.clear();
  if (opts.lists && opts.lists->has_keep) {
    for (uint32_t i = 0; i != panel_ct; ++i) {
      // For a VCF the open copies each sample name into both fids and iids, so a keep entry
      // matches there only if it gives the name twice.
      if (opts.lists->keep.count(src->samples.fids[i] + '\t' + src->samples.iids[i])) {
        src->keep_idx.push_back(i);
      }
    }
    src->sample_ct = static_cast<uint32_t>(src->keep_idx.size());
    // An empty keep_idx means every sample, so a list naming the whole panel is dropped. A list
    // matching nobody also leaves it empty, but sample_ct is then 0 and the minimum below stops
    // the run before that could be read as everyone.
    if (src->sample_ct == panel_ct) src->keep_idx.clear();
  } else {
    src->sample_ct = panel_ct;
  }
  if (src->sample_ct < 3) {
    TessarSetError(err,
                   "Error: %u samples of %s are kept; the unbiased r^2 needs at least\n"
                   "3.\n",
                   src->sample_ct, panel);
    return 1;
  }
  src->plane_words = TessarPlaneWords(src->sample_ct);
  return 0;
}

// Picks one annotation source: the file wins over the matrix, and with neither there is one column
// of ones. The matrix is held by pointer only, so it has to outlive the last TessarL2SourceNext
// call.
int OpenAnnot(const TessarL2AnnotInputStruct& annot, TessarL2SourceStruct* src,
              std::string* err) {
  if (annot.annot_path) {
    src->annot_file.reset(new TessarL2AnnotFileStruct);
    if (TessarL2AnnotOpen(annot.annot_path, annot.thin, src->annot_file.get(), err)) return 1;
    src->col_names = src->annot_file->names;
  } else if (annot.names) {
    src->matrix = annot.values;
    src->col_names = *annot.names;
    if (src->col_names.empty()) {
      TessarSetError(err, "Error: No annotation columns given.\n");
      return 1;
    }
  } else {
    // The empty name becomes plain "L2" when the open appends its suffix.
    src->col_names.assign(1, "");
  }
  src->col_ct = static_cast<uint32_t>(src->col_names.size());
  return 0;
}

// The .bed row of panel variant src->next (read in chunks).
int BedRow(TessarL2SourceStruct* src, const unsigned char** row, std::string* err) {
  const uint64_t i = src->next;
  // Both bounds start at 0, so the first call loads a chunk. TessarBedRead gets no row position,
  // so this relies on src->next rising by one; a returned row pointer lasts only until the next
  // load.
  if (i >= src->chunk_first + src->chunk_ct) {
    const uint64_t rb = src->bed.row_bytes;
    // Whole rows only: at 125000 bytes a row, 1048576 / 125000 gives 8. A row longer than the
    // chunk gives 0, hence the minimum of one, and the last chunk is cut to the rows that remain.
    uint64_t ct = kBedChunkBytes / rb;
    if (ct == 0) ct = 1;
    if (ct > src->bed.variant_ct - i) ct = src->bed.variant_ct - i;
    src->chunk.resize(ct * rb);
    if (TessarBedRead(&src->bed, ct, src->chunk.data(), err)) return 1;
    src->chunk_first = i;
    src->chunk_ct = ct;
  }
  *row = src->chunk.data() + (i - src->chunk_first) * src->bed.row_bytes;
  return 0;
}

uint32_t InternChr(const std::string& chr, TessarPanelVariantsStruct* v) {
  // Searching from the newest name finds a run of variants on the chromosome added last at the
  // first comparison.
  for (uint32_t i = static_cast<uint32_t>(v->chr_names.size()); i-- > 0;) {
    if (v->chr_names[i] == chr) return i;
  }
  v->chr_names.push_back(chr);
  return static_cast<uint32_t>(v->chr_names.size() - 1);
}

// The next panel variant's description and row; *got = 0 at the end.
int PanelNext(TessarL2SourceStruct* src, TessarL2VariantStruct* var,
              const unsigned char** row, uint32_t* got, std::string* err) {
  if (src->is_vcf) {
    if (TessarVcfNext(src->vcf.get(), &src->rec, got, err)) return 1;
    if (!*got) return 0;
    var->chr_idx = InternChr(src->rec.chr, &src->variants);
    var->id = src->rec.id;
    var->bp = src->rec.bp;
    var->cm = 0;
    *row = src->rec.row.data();
    return 0;
  }
  const uint64_t i = src->next;
  *got = i < TessarPanelVariantCt(src->variants);
  if (!*got) return 0;
  var->chr_idx = src->variants.chr_idx[i];
  var->id.assign(TessarPanelId(src->variants, i));
  var->bp = src->variants.bp[i];
  var->cm = src->variants.cm[i];
  return BedRow(src, row, err);
}

int AnnotRow(TessarL2SourceStruct* src, const TessarL2VariantStruct& var, double* annot,
             std::string* err) {
  if (src->annot_file) {
    return TessarL2AnnotNext(src->annot_file.get(), src->variants.chr_names[var.chr_idx],
                             var.bp, var.id, src->next + 1, annot, err);
  }
  if (src->matrix) {
    // Indexed by panel position, dropped variants included: with 2 columns, the row for next = 3
    // starts at value 6.
    const double* row = src->matrix + src->next * src->col_ct;
    for (uint32_t c = 0; c != src->col_ct; ++c) {
      if (!std::isfinite(row[c])) {
        TessarSetError(err, "Error: Annotation value of variant %s is not a finite number.\n",
                       var.id.c_str());
        return 1;
      }
      annot[c] = row[c];
    }
    return 0;
  }
  // With ones, m[0] is simply the number of reference variants.
  annot[0] = 1.0;
  return 0;
}

// Whether a variant is in the reference set; counts the ones left out.
bool Keep(TessarL2SourceStruct* src, const TessarL2VariantStruct& var, bool in_extract) {
  TessarL2SummaryStruct* s = src->summary;
  // This test has to come first: stats are decoded only for variants in the extract list, so for
  // others they are not this variant's. Returning at the first failure also counts a dropped
  // variant under one reason only.
  if (!in_extract) {
    ++s->extract_dropped_ct;
    return false;
  }
  // The negated form drops a NaN sd as well.
  if (!(var.stats.sd > 0)) {
    ++s->constant_ct;
    return false;
  }
  if (var.stats.maf < src->maf) {
    ++s->maf_dropped_ct;
    return false;
  }
  return true;
}

void AddCounts(const TessarL2SourceStruct& src, const TessarL2VariantStruct& var,
               const double* annot) {
  TessarL2SummaryStruct* s = src.summary;
  ++s->reference_ct;
  for (uint32_t c = 0; c != src.col_ct; ++c) {
    s->m[c] += annot[c];
    if (var.stats.maf > kCommonMaf) s->m_5_50[c] += annot[c];
  }
}

int Finish(TessarL2SourceStruct* src, std::string* err) {
  TessarL2SummaryStruct* s = src->summary;
  s->panel_variant_ct = src->next;
  if (src->is_vcf) s->vcf_skipped_ct = src->vcf->skipped_ct;
  if (src->lists && src->lists->has_extract) {
    // extract_seen holds distinct ids found in the list, so an id shared by several variants is
    // subtracted once.
    s->extract_absent_ct = src->lists->extract.size() - src->extract_seen.size();
  }
  if (src->annot_file) return TessarL2AnnotFinish(src->annot_file.get(), err);
  return 0;
}

}  // namespace

int TessarL2SourceOpen(const char* bfile_prefix, const char* vcf_path,
                       const TessarL2AnnotInputStruct& annot,
                       const TessarL2OptionsStruct& opts, TessarL2SourceStruct* src,
                       TessarL2SummaryStruct* summary, std::string* err) {
  src->summary = summary;
  src->lists = opts.lists;
  src->maf = opts.maf;
  const char* panel = vcf_path ? vcf_path : bfile_prefix;
  if (vcf_path) {
    src->is_vcf = 1;
    src->vcf.reset(new TessarVcfStruct);
    if (TessarVcfOpen(vcf_path, src->vcf.get(), err)) return 1;
    src->samples.iids = src->vcf->samples;
    src->samples.fids = src->vcf->samples;
  } else if (TessarOpenBinaryFileset(bfile_prefix, &src->variants, &src->samples, &src->bed,
                                     err)) {
    return 1;
  }
  summary->panel_sample_ct = src->samples.iids.size();
  if (ChooseSamples(opts, panel, src, err) || OpenAnnot(annot, src, err)) return 1;
  summary->sample_ct = src->sample_ct;
  summary->m.assign(src->col_ct, 0.0);
  summary->m_5_50.assign(src->col_ct, 0.0);
  for (const std::string& name : src->col_names) summary->column_names.push_back(name + "L2");
  return 0;
}

int TessarL2SourceNext(TessarL2SourceStruct* src, TessarL2VariantStruct* var,
                       uint64_t* planes, double* annot, uint32_t* got, std::string* err) {
  for (;;) {
    const unsigned char* row = nullptr;
    if (PanelNext(src, var, &row, got, err)) return 1;
    if (!*got) return Finish(src, err);
    // Read before any filter, because annotation rows follow panel order and skipping one would
    // shift those after it. A bad value therefore stops the run even on a variant that would be
    // left out.
    if (AnnotRow(src, *var, annot, err)) return 1;
    bool in_extract = true;
    if (src->lists && src->lists->has_extract) {
      in_extract = src->lists->extract.count(var->id) != 0;
      if (in_extract) src->extract_seen.insert(var->id);
    }
    if (in_extract) {
      TessarDecodeRow(row, src->keep_idx.empty() ? nullptr : src->keep_idx.data(),
                      src->sample_ct, src->plane_words, planes, &var->stats);
    }
    // Advanced after BedRow and AnnotRow have used the old position, and before Keep, so dropped
    // variants move it too.
    ++src->next;
    if (Keep(src, *var, in_extract)) {
      AddCounts(*src, *var, annot);
      return 0;
    }
  }
}

uint64_t TessarL2SourceTotal(const TessarL2SourceStruct& src) {
  return src.is_vcf ? 0 : TessarPanelVariantCt(src.variants);
}

}  // namespace varnel2
