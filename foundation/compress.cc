// Interim bodies: the decoders land in the next change.
#include "foundation/compress.h"

#include <cstring>

namespace varnel2 {

FileCompressionType DetectCompressionType(const void*, uint32_t) {
  return kCompressionNone;
}
uint32_t GzRawInit(const void*, uint32_t, GzRawDecompressStreamStruct* gzp) {
  memset(gzp, 0, sizeof(*gzp));
  return 1;
}
CrxErr GzRawStreamRead(char*, FILE*, GzRawDecompressStreamStruct*, char**,
                       const char**) {
  return kCrxRetDecompressFail;
}
void CleanupGzRawStream(GzRawDecompressStreamStruct*) {}
uint32_t ZstRawInit(const void*, uint32_t, ZstRawDecompressStreamStruct* zstp) {
  memset(zstp, 0, sizeof(*zstp));
  return 1;
}
CrxErr ZstRawStreamRead(char*, FILE*, ZstRawDecompressStreamStruct*, char**,
                        const char**) {
  return kCrxRetDecompressFail;
}
void CleanupZstRawStream(ZstRawDecompressStreamStruct*) {}
void PreinitBgzfRawMtStream(BgzfRawMtDecompressStreamStruct* bgzfp) {
  memset(bgzfp, 0, sizeof(*bgzfp));
}
CrxErr BgzfRawMtStreamInit(const char*, uint32_t, FILE*,
                           BgzfRawMtDecompressStreamStruct*, const char**) {
  return kCrxRetNomem;
}
CrxErr BgzfRawMtStreamRead(unsigned char*, BgzfRawMtDecompressStreamStruct*,
                           unsigned char**, const char**) {
  return kCrxRetDecompressFail;
}
void CleanupBgzfRawMtStream(BgzfRawMtDecompressStreamStruct*) {}
CrxErr BgzfReadJoinAndRespawn(unsigned char*, BgzfRawMtDecompressStreamStruct*,
                              unsigned char**, const char**) {
  return kCrxRetDecompressFail;
}
void* BgzfRawMtStreamThread(void*) { return nullptr; }

}  // namespace varnel2
