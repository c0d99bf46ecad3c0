#include "foundation/run_beside.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace varnel2 {
namespace {

std::atomic<uint32_t> g_create_calls;
bool g_create_fails = false;

int CountingCreate(pthread_t* h, const pthread_attr_t* attr, ThreadFunc fn, void* arg) {
  ++g_create_calls;
  if (g_create_fails) return EAGAIN;
  return pthread_create(h, attr, fn, arg);
}

int OneCpu(pid_t, size_t size, cpu_set_t* mask) {
  CPU_ZERO_S(size, mask);
  CPU_SET_S(0, size, mask);
  return 0;
}

struct Case {
  const char* label;
  bool allowed;
  bool create_fails;
  bool one_cpu;
  bool want_beside;   // beside() ran, on the helper
  uint32_t want_creates;
};

// Whether the helper runs, and where each piece runs. When it runs, here()
// waits for beside() to have started, which only a second thread can do.
TEST(RunBeside, RunsBesideOnlyWhenAllowedPossibleAndStarted) {
  const Case cases[] = {
      {"allowed", true, false, false, true, 1},
      {"not allowed", false, false, false, false, 0},
      {"thread cannot start", true, true, false, false, 1},
      {"one processor", true, false, true, false, 0},
  };
  if (NumCpu() < 2) GTEST_SKIP() << "needs two processors";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    g_create_calls = 0;
    g_create_fails = c.create_fails;
    g_pthread_create_fn = CountingCreate;
    if (c.one_cpu) g_sched_getaffinity_fn = OneCpu;
    const pthread_t caller = pthread_self();
    std::atomic<bool> beside_started{false};
    uint32_t beside_runs = 0, here_runs = 0;
    bool beside_on_caller = true, here_on_caller = false, met = false;
    const bool ran = RunBeside(
        c.allowed,
        [&] {
          beside_started = true;
          beside_on_caller = pthread_equal(pthread_self(), caller);
          ++beside_runs;
        },
        [&] {
          here_on_caller = pthread_equal(pthread_self(), caller);
          ++here_runs;
          if (!c.want_beside) return;
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
          while (!beside_started && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
          }
          met = beside_started;
        });
    g_pthread_create_fn = pthread_create;
    g_sched_getaffinity_fn = sched_getaffinity;
    EXPECT_EQ(ran, c.want_beside);
    EXPECT_EQ(g_create_calls, c.want_creates);
    EXPECT_EQ(here_runs, 1u);
    EXPECT_TRUE(here_on_caller);
    EXPECT_EQ(beside_runs, c.want_beside ? 1u : 0u);
    if (c.want_beside) {
      EXPECT_FALSE(beside_on_caller);
      EXPECT_TRUE(met);
    }
  }
}

// One object as both pieces, taking jobs from a shared counter: every job
// is done exactly once whether one thread or two take them.
TEST(RunBeside, SharedWorkDoneOnce) {
  for (const bool allowed : {false, true}) {
    std::atomic<uint32_t> next{0};
    std::atomic<uint32_t> done[1000] = {};
    auto work = [&] {
      for (uint32_t i = next++; i < 1000; i = next++) ++done[i];
    };
    EXPECT_EQ(RunBeside(allowed, work, work), allowed && NumCpu() > 1);
    for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(done[i], 1u) << allowed << " " << i;
  }
}

}  // namespace
}  // namespace varnel2
