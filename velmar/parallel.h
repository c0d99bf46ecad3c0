// Running one of velmar's parallel phases on a worker group: the rows of a
// table, the variants of the estimates, the points of the maxFDR grid.
//
// A phase covers an index range [0, count) cut into slice_ct slices; slice
// k is [k * count / slice_ct, (k + 1) * count / slice_ct) in unsigned 64-bit
// arithmetic (VelmarSliceStart). Worker k (0-based) takes slice k; the
// calling thread takes the last slice, slice_ct - 1, while the workers run,
// and then waits for them. A phase that is not parallel has slice_ct 1 and
// runs its whole range on the calling thread.
//
// Use, for a single-block phase:
//   VelmarRunPhase(thread_ct, count, min_count, &ctx, MyThread,
//                  [&](uint64_t first, uint64_t end) { MyRange(&ctx, first, end); });
// or, for a phase of several blocks (one per trait), or one that must know
// slice_ct before it starts (to size per-slice buffers):
//   VelmarPhaseStruct phase;
//   VelmarPhaseBegin(thread_ct, parallel_ok, &ctx, MyThread, &phase);
//   for each block: update ctx (workers are parked: no worker reads it now);
//     if (VelmarPhaseBlock(&phase, count, is_last_block, owner_fn)) fail;
//   VelmarPhaseEnd(&phase);   // on every path, also after a failure
// The worker function reads its index and the group from its argument:
//   void* MyThread(void* raw) {
//     auto* arg = static_cast<ThreadGroupFuncArgStruct*>(raw);
//     auto* ctx = static_cast<MyCtx*>(arg->sharedp->m.work_ctx);
//     const uint32_t slice_ct = arg->sharedp->m.worker_ct + 1;
//     do {
//       MyRange(ctx, VelmarSliceStart(ctx->count, arg->tidx, slice_ct),
//               VelmarSliceStart(ctx->count, arg->tidx + 1, slice_ct));
//     } while (!THREAD_BLOCK_FINISH(arg));
//     return nullptr;
//   }
//
// Contract: a phase is parallel when thread_ct > 1, the caller allows it
// (count at least its minimum) and the group can be sized to thread_ct - 1
// workers; otherwise it quietly runs on the calling thread. A block that
// cannot start prints "Error: thread creation failed.\n" and returns 1; the
// caller then ends the phase with VelmarPhaseEnd and fails. Workers write
// only their own slice's entries of shared arrays (counters atomically); the
// caller changes the context only between blocks. No worker outlives
// VelmarPhaseEnd.
#ifndef VARNEL_VELMAR_PARALLEL_H_
#define VARNEL_VELMAR_PARALLEL_H_

#include <cstdint>

#include "foundation/thread_group.h"

namespace varnel2 {

struct VelmarPhaseStruct {
  ThreadGroupStruct tg;
  uint32_t slice_ct;  // thread_ct when parallel, else 1
};

inline uint64_t VelmarSliceStart(uint64_t count, uint32_t k, uint32_t slice_ct) {
  return count * k / slice_ct;
}

// Prepares the group: parallel (slice_ct = thread_ct) when thread_ct > 1,
// parallel_ok is set and SetThreadCt succeeds; else slice_ct = 1.
void VelmarPhaseBegin(uint32_t thread_ct, bool parallel_ok, void* ctx,
                      ThreadFunc worker_fn, VelmarPhaseStruct* phase);

// Starts one block (marked final when last is set); 0 or 1 after printing
// the thread-creation message. Done by VelmarPhaseBlock.
int VelmarPhaseStart(VelmarPhaseStruct* phase, bool last);

void VelmarPhaseEnd(VelmarPhaseStruct* phase);

// One block over [0, count): starts the workers, runs owner(first, end) on
// the last slice, then joins. Not parallel: owner(0, count).
template <class OwnerFn>
int VelmarPhaseBlock(VelmarPhaseStruct* phase, uint64_t count, bool last,
                     OwnerFn owner) {
  const uint32_t slice_ct = phase->slice_ct;
  if (slice_ct == 1) {
    owner(0, count);
    return 0;
  }
  if (VelmarPhaseStart(phase, last)) return 1;
  owner(VelmarSliceStart(count, slice_ct - 1, slice_ct), count);
  JoinThreads(&phase->tg);
  return 0;
}

// A whole single-block phase; parallel only when count >= min_count.
template <class OwnerFn>
int VelmarRunPhase(uint32_t thread_ct, uint64_t count, uint64_t min_count,
                   void* ctx, ThreadFunc worker_fn, OwnerFn owner) {
  VelmarPhaseStruct phase;
  VelmarPhaseBegin(thread_ct, count >= min_count, ctx, worker_fn, &phase);
  const int rc = VelmarPhaseBlock(&phase, count, true, owner);
  VelmarPhaseEnd(&phase);
  return rc;
}

}  // namespace varnel2

#endif  // VARNEL_VELMAR_PARALLEL_H_
