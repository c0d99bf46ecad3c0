#include "foundation/thread_group.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace varnel2 {
namespace {

constexpr uint32_t kMaxWorkers = 8;

// Context shared by the owner and the workers. block_value is written by the
// owner only between blocks; each worker records what it saw per block.
struct CountCtx {
  uint32_t block_value;
  std::atomic<uint32_t> runs[kMaxWorkers];
  std::atomic<uint32_t> exits[kMaxWorkers];
  uint32_t seen[kMaxWorkers][16];
};

void* CountWorker(void* raw_arg) {
  ThreadGroupFuncArgStruct* arg = static_cast<ThreadGroupFuncArgStruct*>(raw_arg);
  CountCtx* ctx = static_cast<CountCtx*>(arg->sharedp->m.work_ctx);
  const uint32_t tidx = arg->tidx;
  do {
    const uint32_t run = ctx->runs[tidx].fetch_add(1);
    if (run < 16) {
      ctx->seen[tidx][run] = ctx->block_value;
    }
  } while (!THREAD_BLOCK_FINISH(arg));
  ctx->exits[tidx].fetch_add(1);
  return nullptr;
}

// Thread creation through a hook: counts calls and fails the chosen one.
std::atomic<uint32_t> g_create_calls;
uint32_t g_fail_call = 0;  // 1-based call to fail; 0 for none
int g_fail_errno = EAGAIN;
bool g_einval_with_attr = false;

int HookCreate(pthread_t* h, const pthread_attr_t* attr, ThreadFunc fn,
               void* arg) {
  const uint32_t call = ++g_create_calls;
  if (call == g_fail_call) {
    return g_fail_errno;
  }
  if (g_einval_with_attr && attr) {
    return EINVAL;
  }
  return pthread_create(h, attr, fn, arg);
}

class ThreadGroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_create_calls = 0;
    g_fail_call = 0;
    g_fail_errno = EAGAIN;
    g_einval_with_attr = false;
    g_pthread_create_fn = HookCreate;
    ctx_.block_value = 0;
    for (uint32_t i = 0; i != kMaxWorkers; ++i) {
      ctx_.runs[i] = 0;
      ctx_.exits[i] = 0;
    }
    PreinitThreads(&tg_);
  }
  void TearDown() override {
    CleanupThreads(&tg_);
    g_pthread_create_fn = pthread_create;
  }
  void Size(uint32_t worker_ct) {
    ASSERT_EQ(0u, SetThreadCt(worker_ct, &tg_));
    tg_.m.work_ctx = &ctx_;
    tg_.m.worker_fn = CountWorker;
  }
  ThreadGroupStruct tg_;
  CountCtx ctx_;
};

TEST_F(ThreadGroupTest, CleanupIsSafeInEmptyAndSizedStates) {
  CleanupThreads(&tg_);
  CleanupThreads(&tg_);
  Size(3);
  CleanupThreads(&tg_);
  CleanupThreads(&tg_);
  EXPECT_EQ(nullptr, tg_.m.worker_handles);
  EXPECT_EQ(0u, tg_.m.worker_ct);
  EXPECT_EQ(0u, g_create_calls.load());
}

TEST_F(ThreadGroupTest, SuccessiveBlocksReuseThreadsAndSeeOwnerChanges) {
  Size(3);
  for (uint32_t block = 0; block != 4; ++block) {
    ctx_.block_value = 100 + block;  // changed while the workers are parked
    if (block == 3) {
      tg_.m.final_block = 1;
    }
    ASSERT_EQ(0u, SpawnThreads(&tg_));
    JoinThreads(&tg_);
    for (uint32_t i = 0; i != 3; ++i) {
      // Every worker has finished this block and none has started the next.
      EXPECT_EQ(block + 1, ctx_.runs[i].load());
    }
  }
  EXPECT_EQ(3u, g_create_calls.load());
  EXPECT_EQ(0u, tg_.m.workers_live);
  for (uint32_t i = 0; i != 3; ++i) {
    EXPECT_EQ(1u, ctx_.exits[i].load()) << i;  // joined after the 4th block
    for (uint32_t block = 0; block != 4; ++block) {
      EXPECT_EQ(100 + block, ctx_.seen[i][block]);
    }
  }
}

TEST_F(ThreadGroupTest, FinalFirstBlockRunsOnceAndJoins) {
  Size(4);
  tg_.m.final_block = 1;
  ASSERT_EQ(0u, SpawnThreads(&tg_));
  JoinThreads(&tg_);
  EXPECT_EQ(0u, tg_.m.workers_live);
  EXPECT_EQ(0u, tg_.m.sync_init_ct);
  for (uint32_t i = 0; i != 4; ++i) {
    EXPECT_EQ(1u, ctx_.runs[i].load());
    EXPECT_EQ(1u, ctx_.exits[i].load());
  }
  // The group is sized again and can run a new phase with fresh threads.
  tg_.m.final_block = 1;
  ASSERT_EQ(0u, SpawnThreads(&tg_));
  JoinThreads(&tg_);
  EXPECT_EQ(8u, g_create_calls.load());
  EXPECT_EQ(2u, ctx_.runs[3].load());
}

// A worker that cannot be created: the ones already running finish their
// slice, end, and are joined; SpawnThreads reports the failure.
TEST_F(ThreadGroupTest, WorkerCreationFailure) {
  struct Case {
    uint32_t fail_call;
    uint32_t final_block;
  };
  const Case cases[] = {{2, 0}, {3, 0}, {1, 0}, {2, 1}, {1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "fail " << c.fail_call << " final "
                                    << c.final_block);
    SetUp();
    Size(3);
    g_fail_call = c.fail_call;
    tg_.m.final_block = c.final_block;
    EXPECT_EQ(1u, SpawnThreads(&tg_));
    EXPECT_EQ(0u, tg_.m.workers_live);
    EXPECT_EQ(0u, tg_.m.block_pending);
    EXPECT_EQ(0u, tg_.m.sync_init_ct);
    for (uint32_t i = 0; i != 3; ++i) {
      const uint32_t expect = i + 1 < c.fail_call ? 1 : 0;
      EXPECT_EQ(expect, ctx_.runs[i].load()) << i;
      EXPECT_EQ(expect, ctx_.exits[i].load()) << i;
    }
    CleanupThreads(&tg_);
  }
}

TEST_F(ThreadGroupTest, CreationRetriesOnceWithDefaultAttributes) {
  g_einval_with_attr = true;  // only the attribute-less retry succeeds
  Size(2);
  tg_.m.final_block = 1;
  ASSERT_EQ(0u, SpawnThreads(&tg_));
  JoinThreads(&tg_);
  EXPECT_EQ(4u, g_create_calls.load());
  EXPECT_EQ(1u, ctx_.runs[1].load());

  // EINVAL on the retry as well is a failure.
  g_create_calls = 0;
  g_fail_call = 2;
  g_fail_errno = EINVAL;
  pthread_t h;
  EXPECT_EQ(EINVAL, Pthread_create(&h, &g_thread_startup.attr, CountWorker,
                                   nullptr));
  EXPECT_EQ(2u, g_create_calls.load());
  // Other errors are not retried.
  g_create_calls = 0;
  g_fail_call = 1;
  g_fail_errno = EAGAIN;
  EXPECT_EQ(EAGAIN, Pthread_create(&h, &g_thread_startup.attr, CountWorker,
                                   nullptr));
  EXPECT_EQ(1u, g_create_calls.load());
}

TEST(ThreadStartupTest, StackIs128KiB) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer reports its own stack size";
#endif
  size_t stack = 0;
  ASSERT_EQ(0, pthread_attr_getstacksize(&g_thread_startup.attr, &stack));
  EXPECT_EQ(131072u, stack);
}

struct CleanupArg {
  ThreadGroupStruct* tg;
};

void* CleanupOnOtherThread(void* raw) {
  CleanupThreads(static_cast<CleanupArg*>(raw)->tg);
  return nullptr;
}

// Parked workers (or a block still in flight) are stopped and joined by
// CleanupThreads, also when it runs on a thread other than the one that
// parked them.
TEST_F(ThreadGroupTest, CleanupStopsParkedOrPendingWorkers) {
  for (int variant = 0; variant != 3; ++variant) {
    SCOPED_TRACE(variant);
    SetUp();
    Size(3);
    ASSERT_EQ(0u, SpawnThreads(&tg_));
    if (variant != 2) {
      JoinThreads(&tg_);
    }
    if (variant == 1) {
      CleanupArg arg{&tg_};
      pthread_t other;
      ASSERT_EQ(0, pthread_create(&other, nullptr, CleanupOnOtherThread, &arg));
      pthread_join(other, nullptr);
    } else {
      CleanupThreads(&tg_);  // variant 2: block still pending
    }
    EXPECT_EQ(nullptr, tg_.m.worker_handles);
    EXPECT_EQ(0u, tg_.m.workers_live);
    EXPECT_EQ(0u, tg_.m.final_block);
    for (uint32_t i = 0; i != 3; ++i) {
      EXPECT_EQ(1u, ctx_.runs[i].load());
      EXPECT_EQ(1u, ctx_.exits[i].load());
    }
  }
}

// Driving passes between threads across blocks, as the BGZF decoder does:
// open on one thread, blocks on another, release on a third.
void* RunTwoBlocks(void* raw) {
  ThreadGroupStruct* tg = static_cast<ThreadGroupStruct*>(raw);
  for (int i = 0; i != 2; ++i) {
    EXPECT_EQ(0u, SpawnThreads(tg));
    JoinThreads(tg);
  }
  return nullptr;
}

TEST_F(ThreadGroupTest, DrivingThreadMayChangeBetweenBlocks) {
  Size(2);
  ASSERT_EQ(0u, SpawnThreads(&tg_));
  JoinThreads(&tg_);
  pthread_t other;
  ASSERT_EQ(0, pthread_create(&other, nullptr, RunTwoBlocks, &tg_));
  pthread_join(other, nullptr);
  CleanupArg arg{&tg_};
  ASSERT_EQ(0, pthread_create(&other, nullptr, CleanupOnOtherThread, &arg));
  pthread_join(other, nullptr);
  EXPECT_EQ(3u, ctx_.runs[0].load());
  EXPECT_EQ(1u, ctx_.exits[1].load());
}

uint32_t g_affinity_cpus = 0;
int FakeAffinity(pid_t, size_t size, cpu_set_t* mask) {
  if (!g_affinity_cpus) {
    errno = EINVAL;
    return -1;
  }
  CPU_ZERO_S(size, mask);
  for (uint32_t i = 0; i != g_affinity_cpus; ++i) {
    CPU_SET_S(i, size, mask);
  }
  return 0;
}

TEST(NumCpuTest, CountsAffinityMaskCappedAt512) {
  EXPECT_GE(NumCpu(), 1u);
  struct Case {
    uint32_t cpus;
    uint32_t expect;
    int32_t raw;
  };
  const Case cases[] = {{1000, 512, 1000}, {3, 3, 3}, {512, 512, 512},
                        {0, 1, -1}};
  g_sched_getaffinity_fn = FakeAffinity;
  for (const Case& c : cases) {
    g_affinity_cpus = c.cpus;
    int32_t raw = 7;
    EXPECT_EQ(c.expect, NumCpu(&raw)) << c.cpus;
    EXPECT_EQ(c.raw, raw) << c.cpus;
  }
  g_sched_getaffinity_fn = sched_getaffinity;
}

}  // namespace
}  // namespace varnel2
