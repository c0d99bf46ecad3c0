// sim_sink: buffered text output to plain, gzip, BGZF or zstd files.
//
// A SimOutStruct collects text in its own buffer and, when the buffer is
// full or the output is closed, hands it to every attached file: a primary
// one and optional copies in other compression formats (all with the same
// content). gzip output has a fixed header (no time stamp), BGZF output is
// gzip members of at most 65280 input bytes with the empty end-of-file
// block, and zstd output is one frame; so equal text gives equal bytes.
//
// The struct owns its buffer, streams and FILE handles. Not thread-safe.
// Writers return 0 on success and 1 on failure; the first failure is kept
// (SimOutError) and later writes do nothing. SimOutClose releases
// everything whatever happened and returns 1 if anything failed.
#ifndef VARNEL2_TOOLS_SIMGWAS_SIM_SINK_H_
#define VARNEL2_TOOLS_SIMGWAS_SIM_SINK_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace varnel2 {

enum SimSinkKind { kSinkPlain = 0, kSinkGzip = 1, kSinkBgzf = 2, kSinkZstd = 3 };

struct SimSinkStruct;  // one compressed file, defined in sim_sink.cc

struct SimOutStruct {
  std::string buf;
  std::vector<SimSinkStruct*> sinks;
  std::string error;  // "" while all is well, else what failed and where
};

// Opens path as the first (or a further) file of out. level: compression
// level of the gzip/BGZF/zstd encoder.
int SimOutOpen(SimOutStruct* out, const std::string& path, SimSinkKind kind,
               int level);
int SimOutClose(SimOutStruct* out);
// Passes the buffer on to the files (called by the writers when it is full).
int SimOutFlush(SimOutStruct* out);

inline void SimOutMaybeFlush(SimOutStruct* out) {
  if (out->buf.size() >= (1u << 20)) SimOutFlush(out);
}
inline void SimPut(SimOutStruct* out, const char* s) { out->buf.append(s); }
inline void SimPut(SimOutStruct* out, const std::string& s) { out->buf.append(s); }
inline void SimPutc(SimOutStruct* out, char c) { out->buf.push_back(c); }
void SimPutU64(SimOutStruct* out, uint64_t v);
void SimPutI64(SimOutStruct* out, int64_t v);
// Fixed-point with the given number of decimals (0..9), like "%.*f" but
// without a minus sign on a value that rounds to zero. Values beyond 9e15
// in magnitude are written with "%.*f".
void SimPutFixed(SimOutStruct* out, double v, int decimals);
// printf-style for the few fields that need an exponent form.
void SimPutf(SimOutStruct* out, const char* fmt, double v);

// Writes a whole small text file (plain).
int SimWriteSmallFile(const std::string& path, const std::string& text,
                      std::string* error);

}  // namespace varnel2

#endif  // VARNEL2_TOOLS_SIMGWAS_SIM_SINK_H_
