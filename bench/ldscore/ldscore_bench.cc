// LD Score reading benchmark driver.
//   ldscore_bench --gen DIR COLS ROWS  writes DIR/ld1..22.l2.ldscore.gz, ROWS
//                                      variants in all, COLS LD Score columns
//   ldscore_bench PREFIX [PER_CHROM]   reads the fileset with
//                                      TessarReadLdscores and prints its size
// run.sh times the read against zcat of the same files.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "tessar/readers/ldscore.h"

namespace {

// Writes v with three decimals (v >= 0); returns the end.
char* PutFixed3(double v, char* p) {
  const long long milli = static_cast<long long>(v * 1000 + 0.5);
  p += snprintf(p, 32, "%lld.%03lld", milli / 1000, milli % 1000);
  return p;
}

int Generate(const char* dir, int cols, long rows) {
  std::mt19937_64 rng(2024);
  std::uniform_real_distribution<double> score(0.0, 150.0);
  std::string line;
  long id = 1;
  for (int chrom = 1; chrom <= 22; ++chrom) {
    // Larger chromosomes hold more variants, roughly as in a real panel.
    const long chrom_rows = rows * 2 * (23 - chrom) / (22 * 23);
    const std::string path = std::string(dir) + "/ld" + std::to_string(chrom) + ".l2.ldscore.gz";
    gzFile f = gzopen(path.c_str(), "wb6");
    if (!f) return 1;
    line = "CHR\tSNP\tBP";
    if (cols == 1) {
      line += "\tCM\tMAF\tL2\n";
    } else {
      for (int c = 0; c < cols; ++c) line += "\tA" + std::to_string(c) + "L2";
      line += "\n";
    }
    gzwrite(f, line.data(), static_cast<unsigned>(line.size()));
    long bp = 10000;
    for (long r = 0; r < chrom_rows; ++r, ++id) {
      bp += 1 + static_cast<long>(rng() % 2000);
      char buf[64];
      line.clear();
      line += std::to_string(chrom);
      line += "\trs";
      line += std::to_string(id);
      line += '\t';
      line += std::to_string(bp);
      if (cols == 1) line += "\t0\t0.2500";
      for (int c = 0; c < cols; ++c) {
        buf[0] = '\t';
        line.append(buf, PutFixed3(score(rng), buf + 1));
      }
      line += '\n';
      gzwrite(f, line.data(), static_cast<unsigned>(line.size()));
    }
    if (gzclose(f) != Z_OK) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && !strcmp(argv[1], "--gen")) {
    return Generate(argv[2], atoi(argv[3]), atol(argv[4]));
  }
  if (argc < 2) {
    fputs("usage: ldscore_bench --gen DIR COLS ROWS | ldscore_bench PREFIX [PER_CHROM]\n",
          stderr);
    return 1;
  }
  varnel2::TessarScoresStruct scores;
  const uint32_t per_chrom = argc > 2 ? static_cast<uint32_t>(atoi(argv[2])) : 1;
  if (varnel2::TessarReadLdscores(argv[1], per_chrom, &scores)) return 1;
  printf("%zu variants, %zu columns\n", scores.ids.size(), scores.annot_names.size());
  return 0;
}
