// gzip result files; see gz_out.h.
#include "tessar/genotype/gz_out.h"

#include <sys/stat.h>
#include <unistd.h>

#include "tessar/common/table_stream.h"

namespace varnel2 {

namespace {

// Text gathered before each deflate call.
constexpr size_t kGzChunk = size_t{1} << 20;

// Deflates everything gathered (finishing the stream when finish is set)
// and writes the result to the file.
void Deflate(TessarGzOutStruct* out, bool finish) {
  if (out->failed) return;
  z_stream* zs = &out->zs;
  zs->next_in = reinterpret_cast<Bytef*>(&out->text[0]);
  zs->avail_in = static_cast<uInt>(out->text.size());
  out->packed.resize(kGzChunk);
  int ret;
  do {
    zs->next_out = reinterpret_cast<Bytef*>(&out->packed[0]);
    zs->avail_out = static_cast<uInt>(out->packed.size());
    ret = deflate(zs, finish ? Z_FINISH : Z_NO_FLUSH);
    if (ret == Z_STREAM_ERROR) {
      out->failed = true;
      return;
    }
    const size_t have = out->packed.size() - zs->avail_out;
    if (have && fwrite(out->packed.data(), 1, have, out->file) != have) {
      out->failed = true;
      return;
    }
  } while (zs->avail_out == 0 || (finish && ret != Z_STREAM_END));
  out->text.clear();
}

// Removes a partly written file: a regular file or a link in its place,
// never a device such as /dev/full.
void RemoveRegular(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
    unlink(path.c_str());
  }
}

}  // namespace

int TessarGzOpen(const std::string& path, TessarGzOutStruct* out, std::string* err) {
  out->path = path;
  out->failed = false;
  out->file = fopen(path.c_str(), "wb");
  if (!out->file) {
    TessarFailMessage(err, "Error: Failed to open %s.\n", path.c_str());
    return 1;
  }
  out->zs = z_stream();
  // Window bits 15 + 16: a gzip wrapper, whose header zlib leaves without a
  // time stamp.
  out->zs_open = deflateInit2(&out->zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8,
                              Z_DEFAULT_STRATEGY) == Z_OK;
  out->failed = !out->zs_open;
  out->text.reserve(kGzChunk + 4096);
  return 0;
}

void TessarGzWrite(TessarGzOutStruct* out, const char* text, size_t len) {
  out->text.append(text, len);
  if (out->text.size() >= kGzChunk) Deflate(out, false);
}

int TessarGzClose(TessarGzOutStruct* out, std::string* err) {
  Deflate(out, true);
  if (out->zs_open) deflateEnd(&out->zs);
  out->zs_open = false;
  FILE* f = out->file;
  out->file = nullptr;
  // The error flag catches a short write (full disk) that fclose may not.
  const bool write_failed = out->failed || ferror(f) != 0;
  if (fclose(f) != 0 || write_failed) {
    TessarFailMessage(err, "Error: Failed to write %s.\n", out->path.c_str());
    RemoveRegular(out->path);
    return 1;
  }
  return 0;
}

void TessarGzAbandon(TessarGzOutStruct* out) {
  if (out->zs_open) deflateEnd(&out->zs);
  out->zs_open = false;
  if (!out->file) return;
  fclose(out->file);
  out->file = nullptr;
  RemoveRegular(out->path);
}

}  // namespace varnel2
