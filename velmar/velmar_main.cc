// Program entry of velmar.
#include <malloc.h>

#include "velmar/cli.h"

int main(int argc, char** argv) {
#ifdef M_MMAP_THRESHOLD
  // Blocks of 1 MiB or more get their own mappings, given back when freed.
  // glibc otherwise raises this threshold after the first such block is
  // freed, so the large arrays of later phases come from the heap, where
  // the memory earlier phases freed stays with the process: about 60 MB
  // more at the peak on 3 traits of 1.2 million variants.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
  return varnel2::VelmarMain(argc, argv);
}
