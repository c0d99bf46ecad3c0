// Worker thread groups: see thread_group.h for the contract.
//
// How the parked state is held. Workers that finished a non-final block wait
// on block_start_cond, under sync_lock, for block_serial to move past the
// value they saw when they reported in. The owner releases them by taking
// sync_lock, adding 1 to block_serial and broadcasting. Nothing stays locked
// between JoinThreads and the next SpawnThreads, so any thread may restart
// or stop a parked group (POSIX forbids unlocking a mutex from a thread that
// does not own it, which rules out keeping sync_lock held across the park).
// The two guarantees of the parked state still hold:
// - the owner's writes to the context before SpawnThreads happen-before the
//   workers' next block: the owner writes them, then locks sync_lock to bump
//   the serial; a worker leaves its wait only after re-acquiring sync_lock
//   and seeing the new serial, so it synchronises with that unlock;
// - no worker starts early: a worker leaves its wait only when the serial
//   has changed, and only the owner changes it, after all workers of the
//   block have reported in (busy_ct reached 0 under the lock). Spurious
//   wake-ups re-test the serial.
#include "foundation/thread_group.h"

#include <errno.h>
#include <stdlib.h>

namespace varnel2 {

PthreadCreateFn g_pthread_create_fn = pthread_create;
SchedGetaffinityFn g_sched_getaffinity_fn = sched_getaffinity;

Varnel2ThreadStartup::Varnel2ThreadStartup() {
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kThreadStackBytes);
}

Varnel2ThreadStartup::~Varnel2ThreadStartup() { pthread_attr_destroy(&attr); }

Varnel2ThreadStartup g_thread_startup;

int Pthread_create(pthread_t* handle, const pthread_attr_t* attr,
                   ThreadFunc fn, void* arg) {
  int ret = g_pthread_create_fn(handle, attr, fn, arg);
  if (ret == EINVAL) {
    // Some systems reject small or unaligned stack sizes.
    ret = g_pthread_create_fn(handle, nullptr, fn, arg);
  }
  return ret;
}

void PreinitThreads(ThreadGroupStruct* tg) {
  ThreadGroupMainStruct* m = &tg->m;
  m->work_ctx = nullptr;
  m->block_serial = 0;
  m->busy_ct = 0;
  m->worker_ct = 0;
  m->final_block = 0;
  m->worker_fn = nullptr;
  m->worker_handles = nullptr;
  m->worker_args = nullptr;
  m->block_pending = 0;
  m->workers_live = 0;
  m->sync_init_ct = 0;
}

uint32_t SetThreadCt(uint32_t worker_ct, ThreadGroupStruct* tg) {
  ThreadGroupMainStruct* m = &tg->m;
  free(m->worker_handles);
  m->worker_handles = nullptr;
  m->worker_args = nullptr;
  m->worker_ct = 0;
  m->sync_init_ct = 0;
  m->busy_ct = 0;
  // Handles first, argument records right after them in the same block.
  const size_t handle_bytes =
      ((worker_ct * sizeof(pthread_t) + alignof(ThreadGroupFuncArgStruct) - 1) /
       alignof(ThreadGroupFuncArgStruct)) *
      alignof(ThreadGroupFuncArgStruct);
  const size_t bytes =
      handle_bytes + worker_ct * sizeof(ThreadGroupFuncArgStruct);
  unsigned char* block = static_cast<unsigned char*>(malloc(bytes ? bytes : 1));
  if (!block) {
    return 1;
  }
  m->worker_handles = reinterpret_cast<pthread_t*>(block);
  m->worker_args = reinterpret_cast<ThreadGroupFuncArgStruct*>(block + handle_bytes);
  m->worker_ct = worker_ct;
  return 0;
}

static void DestroySyncObjects(ThreadGroupMainStruct* m) {
  if (m->sync_init_ct >= 3) {
    pthread_cond_destroy(&m->block_start_cond);
  }
  if (m->sync_init_ct >= 2) {
    pthread_cond_destroy(&m->block_done_cond);
  }
  if (m->sync_init_ct >= 1) {
    pthread_mutex_destroy(&m->sync_lock);
  }
  m->sync_init_ct = 0;
}

static uint32_t InitSyncObjects(ThreadGroupMainStruct* m) {
  m->sync_init_ct = 0;
  if (pthread_mutex_init(&m->sync_lock, nullptr)) {
    return 1;
  }
  m->sync_init_ct = 1;
  if (pthread_cond_init(&m->block_done_cond, nullptr)) {
    return 1;
  }
  m->sync_init_ct = 2;
  if (pthread_cond_init(&m->block_start_cond, nullptr)) {
    return 1;
  }
  m->sync_init_ct = 3;
  return 0;
}

// Worker created_ct of a non-final first block could not be made: let the
// created workers finish the block, release them with the stop value and
// join them.
static void AbandonPartialFirstBlock(uint32_t created_ct,
                                     ThreadGroupMainStruct* m) {
  pthread_mutex_lock(&m->sync_lock);
  m->busy_ct -= m->worker_ct - created_ct;
  while (m->busy_ct) {
    pthread_cond_wait(&m->block_done_cond, &m->sync_lock);
  }
  ++m->block_serial;
  m->final_block = 2;
  pthread_cond_broadcast(&m->block_start_cond);
  pthread_mutex_unlock(&m->sync_lock);
  JoinThreadsInternal(created_ct, m);
}

uint32_t SpawnThreads(ThreadGroupStruct* tg) {
  ThreadGroupMainStruct* m = &tg->m;
  if (m->workers_live) {
    // Later block: release the parked workers.
    pthread_mutex_lock(&m->sync_lock);
    if (!m->final_block) {
      m->busy_ct = m->worker_ct;
    }
    ++m->block_serial;
    pthread_cond_broadcast(&m->block_start_cond);
    pthread_mutex_unlock(&m->sync_lock);
    m->block_pending = 1;
    return 0;
  }
  if (!m->final_block) {
    m->busy_ct = m->worker_ct;
  }
  m->block_serial = 0;
  if (InitSyncObjects(m)) {
    DestroySyncObjects(m);
    return 1;
  }
  for (uint32_t tidx = 0; tidx != m->worker_ct; ++tidx) {
    m->worker_args[tidx].sharedp = tg;
    m->worker_args[tidx].tidx = tidx;
    if (Pthread_create(&m->worker_handles[tidx], &g_thread_startup.attr,
                       m->worker_fn, &m->worker_args[tidx])) {
      if (!tidx) {
        m->busy_ct = 0;
        DestroySyncObjects(m);
      } else if (m->final_block) {
        JoinThreadsInternal(tidx, m);
      } else {
        AbandonPartialFirstBlock(tidx, m);
      }
      return 1;
    }
  }
  m->workers_live = 1;
  m->block_pending = 1;
  return 0;
}

void JoinThreadsInternal(uint32_t thread_ct, ThreadGroupMainStruct* m) {
  if (m->final_block) {
    for (uint32_t tidx = 0; tidx != thread_ct; ++tidx) {
      pthread_join(m->worker_handles[tidx], nullptr);
    }
    DestroySyncObjects(m);
    m->workers_live = 0;
    m->block_pending = 0;
    return;
  }
  pthread_mutex_lock(&m->sync_lock);
  while (m->busy_ct) {
    pthread_cond_wait(&m->block_done_cond, &m->sync_lock);
  }
  pthread_mutex_unlock(&m->sync_lock);
  m->block_pending = 0;
}

void JoinThreads(ThreadGroupStruct* tg) {
  JoinThreadsInternal(tg->m.worker_ct, &tg->m);
}

uint32_t THREAD_BLOCK_FINISH(ThreadGroupFuncArgStruct* arg) {
  ThreadGroupMainStruct* m = &arg->sharedp->m;
  // The owner does not write final_block while a block runs.
  if (m->final_block) {
    return 1;
  }
  pthread_mutex_lock(&m->sync_lock);
  // Read under the lock, before reporting in: the owner bumps the serial only
  // after every worker has reported, so the release cannot be missed.
  const uintptr_t serial = m->block_serial;
  if (!--m->busy_ct) {
    pthread_cond_signal(&m->block_done_cond);
  }
  while (m->block_serial == serial) {
    pthread_cond_wait(&m->block_start_cond, &m->sync_lock);
  }
  const uint32_t stop = (m->final_block == 2);
  pthread_mutex_unlock(&m->sync_lock);
  return stop;
}

void StopThreads(ThreadGroupStruct* tg) {
  ThreadGroupMainStruct* m = &tg->m;
  m->final_block = 2;
  SpawnThreads(tg);
  JoinThreadsInternal(m->worker_ct, m);
}

void CleanupThreads(ThreadGroupStruct* tg) {
  ThreadGroupMainStruct* m = &tg->m;
  if (m->worker_handles) {
    if (m->workers_live) {
      if (m->block_pending) {
        JoinThreadsInternal(m->worker_ct, m);
      }
      // Still live after joining any pending block: the workers are parked.
      if (m->workers_live) {
        StopThreads(tg);
      }
    } else {
      DestroySyncObjects(m);
    }
    m->worker_ct = 0;
    free(m->worker_handles);
    m->worker_handles = nullptr;
    m->worker_args = nullptr;
  }
  m->final_block = 0;
  m->worker_fn = nullptr;
}

uint32_t NumCpu(int32_t* raw_ct) {
  cpu_set_t mask;  // 128 bytes: 1024 processors
  CPU_ZERO(&mask);
  if (g_sched_getaffinity_fn(0, sizeof(mask), &mask)) {
    if (raw_ct) {
      *raw_ct = -1;
    }
    return 1;
  }
  const int32_t ct = CPU_COUNT(&mask);
  if (raw_ct) {
    *raw_ct = ct;
  }
  if (ct < 1) {
    return 1;
  }
  return ct > 512 ? 512 : static_cast<uint32_t>(ct);
}

}  // namespace varnel2
