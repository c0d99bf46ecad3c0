// Splitting an LD Score table by column; see ldscore_split.h.
#include "tessar/genotype/ldscore_split.h"

#include <cstring>
#include <memory>

#include "foundation/table_rows.h"
#include "foundation/text_stream.h"
#include "tessar/common/table_stream.h"
#include "tessar/genotype/gz_out.h"

namespace varnel2 {

namespace {

// Writes the line [p, end) (its '\n' excluded) to every output: the first
// three tab-separated fields and then field 3 + c. False when the line has
// fewer than 3 + outputs fields.
bool SplitLine(const char* p, const char* end, TessarGzOutStruct* outs, size_t out_ct) {
  const char* field = p;
  for (int k = 0; k < 3; ++k) {
    field = static_cast<const char*>(memchr(field, '\t', static_cast<size_t>(end - field)));
    if (!field) return false;
    ++field;
  }
  const size_t prefix_len = static_cast<size_t>(field - p);
  for (size_t c = 0; c < out_ct; ++c) {
    if (field > end) return false;
    const char* tab = static_cast<const char*>(memchr(field, '\t', static_cast<size_t>(end - field)));
    const char* stop = tab ? tab : end;
    TessarGzWrite(&outs[c], p, prefix_len);
    TessarGzWrite(&outs[c], field, static_cast<size_t>(stop - field));
    TessarGzWrite(&outs[c], "\n", 1);
    field = stop + 1;
  }
  return true;
}

// Every line of the input, each split to the outputs.
int SplitAll(const std::string& in_path, TessarGzOutStruct* outs, size_t out_ct,
             std::string* err) {
  TessarStreamGuard guard;
  TextStreamStruct* txs = &guard.txs;
  if (TextStreamOpen(in_path.c_str(), txs) != kCrxRetSuccess) {
    TessarFailMessage(err, "Error: Failed to open %s.\n", in_path.c_str());
    return 1;
  }
  for (;;) {
    const CrxErr ret = TextAdvance(txs);
    if (ret == kCrxRetEof) break;
    if (ret != kCrxRetSuccess) {
      TessarFailMessage(err, "Error: Failed to read %s.\n", in_path.c_str());
      return 1;
    }
    for (const char* p = txs->line_iter; p != txs->line_stop;) {
      const char* lf = Rawmemchr(p, '\n');
      if (!SplitLine(p, lf, outs, out_ct)) {
        TessarFailMessage(err, "Error: A line of %s has fewer than %lu fields.\n",
                          in_path.c_str(), static_cast<unsigned long>(3 + out_ct));
        return 1;
      }
      p = lf + 1;
    }
    txs->line_iter = txs->line_stop;
  }
  if (guard.Close()) {
    TessarFailMessage(err, "Error: Failed to read %s.\n", in_path.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int TessarSplitLdscoreTable(const std::string& in_path,
                            const std::vector<std::string>& out_paths, std::string* err) {
  const size_t out_ct = out_paths.size();
  std::unique_ptr<TessarGzOutStruct[]> outs(new TessarGzOutStruct[out_ct]);
  size_t opened = 0;
  int rc = 0;
  for (; opened < out_ct && !rc; ++opened) {
    rc = TessarGzOpen(out_paths[opened], &outs[opened], err);
  }
  if (rc) --opened;  // the failed open left nothing to close
  if (!rc) rc = SplitAll(in_path, outs.get(), out_ct, err);
  for (size_t c = 0; c < opened; ++c) {
    if (rc) {
      TessarGzAbandon(&outs[c]);
    } else if (TessarGzClose(&outs[c], err)) {
      rc = 1;
      for (size_t d = 0; d < c; ++d) remove(out_paths[d].c_str());
    }
  }
  return rc;
}

}  // namespace varnel2
