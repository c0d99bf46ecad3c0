// Parallel phases on a worker group; see parallel.h.
#include "velmar/parallel.h"

#include <cstdio>

namespace varnel2 {

void VelmarPhaseBegin(uint32_t thread_ct, bool parallel_ok, void* ctx,
                      ThreadFunc worker_fn, VelmarPhaseStruct* phase) {
  PreinitThreads(&phase->tg);
  phase->slice_ct = 1;
  if (thread_ct <= 1 || !parallel_ok) return;
  // The calling thread takes a slice too, so 4 threads give 3 workers and 4 slices. On failure
  // slice_ct stays 1 and no error is reported.
  if (SetThreadCt(thread_ct - 1, &phase->tg)) return;
  phase->tg.m.work_ctx = ctx;
  phase->tg.m.worker_fn = worker_fn;
  phase->slice_ct = thread_ct;
}

int VelmarPhaseStart(VelmarPhaseStruct* phase, bool last) {
  // Must be set before the spawn, which releases the workers.
  phase->tg.m.final_block = last ? 1 : 0;
  if (SpawnThreads(&phase->tg)) {
    fputs("Error: thread creation failed.\n", stderr);
    return 1;
  }
  return 0;
}

void VelmarPhaseEnd(VelmarPhaseStruct* phase) {
  CleanupThreads(&phase->tg);
  // Back to one slice, since no workers remain.
  phase->slice_ct = 1;
}

}  // namespace varnel2
