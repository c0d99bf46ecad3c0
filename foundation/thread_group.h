// Worker thread groups and the library's thread-creation rule.
//
// A group is a fixed set of worker threads that run one function over the
// owner's context in successive work blocks. Between two blocks the workers
// stay parked inside the group while the owner changes the context; after the
// block marked final (final_block = 1) they end and are joined.
//
// Contract:
// - Owner's order for one phase: PreinitThreads; SetThreadCt; set
//   m.work_ctx and m.worker_fn; per block: update the context, set
//   m.final_block = 1 before the last block, SpawnThreads, do the owner's own
//   slice, JoinThreads; finally CleanupThreads. CleanupThreads is safe in
//   every state after PreinitThreads and may be called twice.
// - Worker pattern: read the index and the group from the argument record;
//   loop { do slice tidx of the block; if (THREAD_BLOCK_FINISH(arg)) break; }
//   then free scratch and return nullptr.
// - The group owns its handle/argument array and its synchronisation
//   objects; it does not own work_ctx. It prints nothing.
// - Threading: a group is driven by one thread at a time, but the driving
//   role may pass to another thread between blocks when that hand-over is
//   ordered by the caller (a join, a mutex). A parked group can be restarted
//   or stopped by a thread other than the one that parked it: nothing is held
//   locked while the workers are parked.
// - Failure: SetThreadCt returns 1 when its allocation fails; SpawnThreads
//   returns 1 when a synchronisation object or a worker cannot be made, after
//   stopping and joining the workers that were made. Release with
//   CleanupThreads.
#ifndef VARNEL_FOUNDATION_THREAD_GROUP_H_
#define VARNEL_FOUNDATION_THREAD_GROUP_H_

#include <pthread.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdint>

namespace varnel2 {

typedef void* (*ThreadFunc)(void*);

struct ThreadGroupStruct;

// One worker's argument: its group and its index, 0 to worker_ct - 1.
struct ThreadGroupFuncArgStruct {
  ThreadGroupStruct* sharedp;
  uint32_t tidx;
};

struct ThreadGroupMainStruct {
  void* work_ctx;            // owner's context for the current phase
  uintptr_t block_serial;    // released blocks; parked workers wait for a change
  pthread_mutex_t sync_lock;  // guards busy_ct, block_serial, the conditions
  pthread_cond_t block_done_cond;   // last worker of a non-final block signals
  pthread_cond_t block_start_cond;  // owner broadcasts to release parked workers
  uint32_t busy_ct;          // workers not yet finished with the current block
  uint32_t worker_ct;        // worker threads (the owner is not counted)
  uint32_t final_block;      // 0 more blocks follow, 1 final block, 2 stop
  ThreadFunc worker_fn;
  pthread_t* worker_handles;  // one allocation: handles, then worker_args
  ThreadGroupFuncArgStruct* worker_args;
  uint16_t block_pending;    // a block was started and not yet joined
  uint16_t workers_live;     // worker threads exist
  uint32_t sync_init_ct;     // sync_lock, block_done_cond, block_start_cond made
};

struct ThreadGroupStruct {
  ThreadGroupMainStruct m;
};

// Holds the attribute object every library thread is created with: 128 KiB
// stacks. Initialised at program start, destroyed at exit.
class Varnel2ThreadStartup {
 public:
  Varnel2ThreadStartup();
  ~Varnel2ThreadStartup();
  Varnel2ThreadStartup(const Varnel2ThreadStartup&) = delete;
  Varnel2ThreadStartup& operator=(const Varnel2ThreadStartup&) = delete;

  pthread_attr_t attr;
};

constexpr uint32_t kThreadStackBytes = 131072;

extern Varnel2ThreadStartup g_thread_startup;

// Thread-creation rule: create with attr (callers pass
// &g_thread_startup.attr); if that fails with EINVAL, try once more with
// default attributes. Returns 0 or the creation error.
int Pthread_create(pthread_t* handle, const pthread_attr_t* attr,
                   ThreadFunc fn, void* arg);

void PreinitThreads(ThreadGroupStruct* tg);

// 0 on success, 1 when the handle array cannot be allocated. Not while
// workers are live.
uint32_t SetThreadCt(uint32_t worker_ct, ThreadGroupStruct* tg);

// Starts a block (creating the workers on the first call). 0 or 1.
uint32_t SpawnThreads(ThreadGroupStruct* tg);

// Waits for the current block; joins the workers when it is the final one.
void JoinThreads(ThreadGroupStruct* tg);
void JoinThreadsInternal(uint32_t thread_ct, ThreadGroupMainStruct* tgm);

// Called by a worker after its slice of a block; nonzero when it must leave.
uint32_t THREAD_BLOCK_FINISH(ThreadGroupFuncArgStruct* arg);

// For parked workers: releases them with the stop value and joins them.
void StopThreads(ThreadGroupStruct* tg);

void CleanupThreads(ThreadGroupStruct* tg);

// Processors in this process's CPU-affinity mask (1024-processor mask),
// capped at 512; 1 when the query fails. raw_ct, if given, receives the
// uncapped count, or -1 when the query failed.
uint32_t NumCpu(int32_t* raw_ct = nullptr);

// Test hooks: the functions used to create threads and to read the affinity
// mask. They default to pthread_create and sched_getaffinity; only tests
// replace them, and only while no library thread is being created.
typedef int (*PthreadCreateFn)(pthread_t*, const pthread_attr_t*, ThreadFunc,
                               void*);
typedef int (*SchedGetaffinityFn)(pid_t, size_t, cpu_set_t*);
extern PthreadCreateFn g_pthread_create_fn;
extern SchedGetaffinityFn g_sched_getaffinity_fn;

}  // namespace varnel2

#endif  // VARNEL_FOUNDATION_THREAD_GROUP_H_
