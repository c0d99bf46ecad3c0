// The parallel phase runner: every index of the range is visited exactly
// once whatever the thread count, the calling thread takes the last slice,
// and a phase of several blocks sees the context the driver sets between
// blocks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "velmar/parallel.h"

namespace varnel2 {
namespace {

struct CountCtx {
  uint64_t count;
  uint32_t block;                  // set by the driver between blocks
  std::vector<uint32_t>* visits;   // per index: sum of (block + 1)
  std::atomic<uint64_t> range_calls;
};

void CountRange(CountCtx* ctx, uint64_t first, uint64_t end) {
  for (uint64_t i = first; i < end; ++i) (*ctx->visits)[i] += ctx->block + 1;
  ctx->range_calls.fetch_add(1);
}

void* CountThread(void* raw) {
  auto* arg = static_cast<ThreadGroupFuncArgStruct*>(raw);
  auto* ctx = static_cast<CountCtx*>(arg->sharedp->m.work_ctx);
  const uint32_t slice_ct = arg->sharedp->m.worker_ct + 1;
  do {
    CountRange(ctx, VelmarSliceStart(ctx->count, arg->tidx, slice_ct),
               VelmarSliceStart(ctx->count, arg->tidx + 1, slice_ct));
  } while (!THREAD_BLOCK_FINISH(arg));
  return nullptr;
}

TEST(VelmarParallel, SingleBlockCoversTheRange) {
  for (uint32_t threads : {1u, 2u, 3u, 4u, 8u}) {
    for (uint64_t count : {0ull, 1ull, 5ull, 4095ull, 10007ull}) {
      std::vector<uint32_t> visits(count);
      CountCtx ctx{count, 0, &visits, {0}};
      uint64_t owner_first = ~0ull, owner_end = 0;
      ASSERT_EQ(VelmarRunPhase(threads, count, 0, &ctx, CountThread,
                               [&](uint64_t first, uint64_t end) {
                                 owner_first = first;
                                 owner_end = end;
                                 CountRange(&ctx, first, end);
                               }),
                0);
      for (uint64_t i = 0; i < count; ++i) ASSERT_EQ(visits[i], 1u) << threads << " " << i;
      EXPECT_EQ(ctx.range_calls.load(), threads);
      EXPECT_EQ(owner_first, count * (threads - 1) / threads);
      EXPECT_EQ(owner_end, count);
    }
  }
}

// Below the phase's minimum count, or with one thread, everything runs on
// the calling thread in one call.
TEST(VelmarParallel, SmallOrSingleThreadRunsInline) {
  std::vector<uint32_t> visits(100);
  CountCtx ctx{100, 0, &visits, {0}};
  ASSERT_EQ(VelmarRunPhase(4, 100, 4096, &ctx, CountThread,
                           [&](uint64_t first, uint64_t end) {
                             EXPECT_EQ(first, 0u);
                             EXPECT_EQ(end, 100u);
                             CountRange(&ctx, first, end);
                           }),
            0);
  EXPECT_EQ(ctx.range_calls.load(), 1u);
  VelmarPhaseStruct phase;
  VelmarPhaseBegin(1, true, &ctx, CountThread, &phase);
  EXPECT_EQ(phase.slice_ct, 1u);
  VelmarPhaseEnd(&phase);
}

// One block per "trait": the workers are created once and see each block's
// context; ending the phase early releases parked workers.
TEST(VelmarParallel, MultiBlockSeesContextUpdates) {
  for (uint32_t threads : {1u, 2u, 4u}) {
    for (uint32_t stop_after : {3u, 5u}) {  // 5: all blocks; 3: ends early
      const uint64_t count = 1001;
      std::vector<uint32_t> visits(count);
      CountCtx ctx{count, 0, &visits, {0}};
      VelmarPhaseStruct phase;
      VelmarPhaseBegin(threads, true, &ctx, CountThread, &phase);
      EXPECT_EQ(phase.slice_ct, threads);
      for (uint32_t b = 0; b < stop_after; ++b) {
        ctx.block = b;
        ASSERT_EQ(VelmarPhaseBlock(&phase, count, b == 4,
                                   [&](uint64_t first, uint64_t end) {
                                     CountRange(&ctx, first, end);
                                   }),
                  0);
      }
      VelmarPhaseEnd(&phase);
      const uint32_t expected = stop_after * (stop_after + 1) / 2;
      for (uint64_t i = 0; i < count; ++i) ASSERT_EQ(visits[i], expected) << i;
      EXPECT_EQ(ctx.range_calls.load(), static_cast<uint64_t>(threads) * stop_after);
    }
  }
}

// A worker that cannot be created fails the block with the message.
int FailCreate(pthread_t*, const pthread_attr_t*, ThreadFunc, void*) { return 11; }

TEST(VelmarParallel, ThreadCreationFailure) {
  std::vector<uint32_t> visits(10);
  CountCtx ctx{10, 0, &visits, {0}};
  PthreadCreateFn saved = g_pthread_create_fn;
  g_pthread_create_fn = FailCreate;
  testing::internal::CaptureStderr();
  const int rc = VelmarRunPhase(3, 10, 0, &ctx, CountThread,
                                [&](uint64_t first, uint64_t end) {
                                  CountRange(&ctx, first, end);
                                });
  const std::string err = testing::internal::GetCapturedStderr();
  g_pthread_create_fn = saved;
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(err, "Error: thread creation failed.\n");
}

}  // namespace
}  // namespace varnel2
