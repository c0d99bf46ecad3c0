// decompress_raw FILE [THREADS]: decodes FILE (plain, gzip, BGZF, zstd or bzip2)
// with the library's decoders in 1 MiB requests, as the line reader does,
// and writes the bytes to standard output.
// decompress_raw --gen MIB: writes MIB MiB of summary-statistics-like text
// to standard output (the benchmark's input).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/compress.h"
#include "foundation/thread_group.h"

using namespace varnel2;

// Decodes a file to standard output, or generates test text when given --gen. The first 16 bytes
// choose the format, and the matching decoder is initialised with those bytes because they have
// already been taken from the stream. One loop then serves every format: each reader advances a
// cursor through a shared buffer, and a cursor that stops short of the end means the input is
// finished. Errors from initialisation and from reading leave through the same cleanup path.
static int Generate(long mib) {
  const long target = mib << 20;
  uint64_t st = 0x2545F4914F6CDD1DULL;
  static const char kBases[] = "ACGT";
  char line[160];
  long written = 0;
  printf("SNP\tA1\tA2\tZ\tN\n");
  for (uint64_t i = 0; written < target; ++i) {
    // Xorshift from a fixed nonzero seed, so each run yields the same text; a zero state would
    // stay zero forever.
    st ^= st << 13;
    st ^= st >> 7;
    st ^= st << 17;
    // The remainder is 0 to 2000000, so z runs from -4 to 4. The signed cast must precede the
    // subtraction, or small remainders would wrap to huge values.
    const double z = static_cast<double>(static_cast<int64_t>(st % 2000001) - 1000000) / 250000.0;
    const int len = snprintf(line, sizeof(line), "rs%llu\t%c\t%c\t%.6f\t%u\n",
                             static_cast<unsigned long long>(i * 7 + (st >> 60)),
                             kBases[(st >> 20) & 3], kBases[(st >> 22) & 3], z,
                             static_cast<unsigned>(50000 + ((st >> 30) % 20000)));
    fwrite(line, 1, len, stdout);
    written += len;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 3 && !strcmp(argv[1], "--gen")) {
    return Generate(atol(argv[2]));
  }
  if (argc < 2) {
    fprintf(stderr, "usage: decompress_raw FILE [THREADS] | --gen MIB\n");
    return 1;
  }
  // Only the BGZF decoder uses this count.
  const uint32_t threads = argc > 2 ? static_cast<uint32_t>(atoi(argv[2])) : NumCpu();
  FILE* f = fopen(argv[1], "rb");
  if (!f) {
    return 1;
  }
  char first[16];
  const uint32_t k = static_cast<uint32_t>(fread(first, 1, 16, f));
  const FileCompressionType kind = DetectCompressionType(first, k);
  GzRawDecompressStreamStruct gz;
  ZstRawDecompressStreamStruct zst;
  Bz2RawDecompressStreamStruct bz;
  BgzfRawMtDecompressStreamStruct bgzf;
  // Done for every format, because the BGZF cleanup at the end runs whichever decoder was used.
  PreinitBgzfRawMtStream(&bgzf);
  const char* err_text = "";
  CrxErr err = kCrxRetSuccess;
  if (kind == kCompressionGzip) {
    err = GzRawInit(first, k, kGzWholeMaxIn, &gz) ? kCrxRetNomem : kCrxRetSuccess;
  } else if (kind == kCompressionZstd) {
    err = ZstRawInit(first, k, &zst) ? kCrxRetNomem : kCrxRetSuccess;
  } else if (kind == kCompressionBzip2) {
    err = Bz2RawInit(first, k, &bz) ? kCrxRetNomem : kCrxRetSuccess;
  } else if (kind == kCompressionBgzf) {
    err = BgzfRawMtStreamInit(first, threads, f, &bgzf, &err_text);
  } else {
    // Plain input has no decoder to hold the bytes already read, so reading restarts at the
    // beginning.
    rewind(f);
  }
  const size_t kChunk = kDecompressChunkSize;
  char* buf = static_cast<char*>(malloc(kChunk));
  while (!err) {
    char* it = buf;
    if (kind == kCompressionGzip) {
      err = GzRawStreamRead(buf + kChunk, f, &gz, &it, &err_text);
    } else if (kind == kCompressionZstd) {
      err = ZstRawStreamRead(buf + kChunk, f, &zst, &it, &err_text);
    } else if (kind == kCompressionBzip2) {
      err = Bz2RawStreamRead(buf + kChunk, f, &bz, &it, &err_text);
    } else if (kind == kCompressionBgzf) {
      unsigned char* uit = reinterpret_cast<unsigned char*>(buf);
      err = BgzfRawMtStreamRead(reinterpret_cast<unsigned char*>(buf + kChunk),
                                &bgzf, &uit, &err_text);
      it = reinterpret_cast<char*>(uit);
    } else {
      it += fread(buf, 1, kChunk, f);
    }
    // Written before err is tested, so whatever was decoded ahead of a failure still reaches the
    // output.
    fwrite(buf, 1, it - buf, stdout);
    // An input of exactly one chunk fills the buffer, goes round again, gets zero bytes and stops
    // here.
    if (it != buf + kChunk) {
      break;
    }
  }
  if (kind == kCompressionGzip) CleanupGzRawStream(&gz);
  if (kind == kCompressionZstd) CleanupZstRawStream(&zst);
  if (kind == kCompressionBzip2) CleanupBz2RawStream(&bz);
  CleanupBgzfRawMtStream(&bgzf);
  free(buf);
  fclose(f);
  if (err) {
    fprintf(stderr, "decompress_raw: %s\n", err_text);
    return 1;
  }
  return 0;
}
