// A preload library for the read-error tests: every FILE opened on the path
// named by FAIL_READ_PATH delivers its first FAIL_READ_AFTER bytes through
// fread and fgets, then fails the way a disk read error does: the call
// returns short, errno is EIO and the stream's error indicator is set (so
// ferror answers true from then on). Other files are untouched.
//
// Built without sanitizers: it only forwards to the next definitions
// (libasan's interceptors when the program has them, else the C library).
// The FILE* of each tracked stream is kept in a small table under a mutex,
// since the programs read on background threads; fclose forgets it.
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr int kMaxTracked = 16;

struct TrackedStruct {
  FILE* file;
  uint64_t delivered;
};

pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
TrackedStruct g_tracked[kMaxTracked];

template <class Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

bool IsFaultyPath(const char* path) {
  const char* want = getenv("FAIL_READ_PATH");
  return want && path && strcmp(want, path) == 0;
}

uint64_t Budget() {
  const char* s = getenv("FAIL_READ_AFTER");
  return s ? strtoull(s, nullptr, 10) : 0;
}

void Track(FILE* f) {
  pthread_mutex_lock(&g_mutex);
  for (TrackedStruct& t : g_tracked) {
    if (!t.file) {
      t.file = f;
      t.delivered = 0;
      break;
    }
  }
  pthread_mutex_unlock(&g_mutex);
}

TrackedStruct* Find(FILE* f) {
  for (TrackedStruct& t : g_tracked) {
    if (t.file == f) return &t;
  }
  return nullptr;
}

// Bytes the tracked stream f may still deliver, or UINT64_MAX when f is
// not tracked.
uint64_t BytesLeft(FILE* f) {
  pthread_mutex_lock(&g_mutex);
  const TrackedStruct* t = f ? Find(f) : nullptr;
  uint64_t left = UINT64_MAX;
  if (t) {
    const uint64_t budget = Budget();
    left = t->delivered < budget ? budget - t->delivered : 0;
  }
  pthread_mutex_unlock(&g_mutex);
  return left;
}

void Delivered(FILE* f, uint64_t n) {
  pthread_mutex_lock(&g_mutex);
  TrackedStruct* t = Find(f);
  if (t) t->delivered += n;
  pthread_mutex_unlock(&g_mutex);
}

void Fail(FILE* f) {
  flockfile(f);
  f->_flags |= _IO_ERR_SEEN;
  funlockfile(f);
  errno = EIO;
}

using OpenFn = FILE* (*)(const char*, const char*);

FILE* TrackIfFaulty(FILE* f, const char* path) {
  if (f && IsFaultyPath(path)) Track(f);
  return f;
}

}  // namespace

extern "C" {

FILE* fopen(const char* path, const char* mode) {
  static OpenFn real_fopen = Next<OpenFn>("fopen");
  return TrackIfFaulty(real_fopen(path, mode), path);
}

FILE* fopen64(const char* path, const char* mode) {
  static OpenFn real_fopen64 = Next<OpenFn>("fopen64");
  return TrackIfFaulty(real_fopen64(path, mode), path);
}

int fclose(FILE* f) {
  using CloseFn = int (*)(FILE*);
  static CloseFn real_fclose = Next<CloseFn>("fclose");
  pthread_mutex_lock(&g_mutex);
  TrackedStruct* t = Find(f);
  if (t) t->file = nullptr;
  pthread_mutex_unlock(&g_mutex);
  return real_fclose(f);
}

size_t fread(void* ptr, size_t size, size_t n, FILE* f) {
  using ReadFn = size_t (*)(void*, size_t, size_t, FILE*);
  static ReadFn real_fread = Next<ReadFn>("fread");
  const uint64_t left = BytesLeft(f);
  if (left == UINT64_MAX || !size) return real_fread(ptr, size, n, f);
  const size_t allowed = left / size < n ? static_cast<size_t>(left / size) : n;
  const size_t got = allowed ? real_fread(ptr, size, allowed, f) : 0;
  Delivered(f, static_cast<uint64_t>(got) * size);
  if (got == allowed && allowed < n) Fail(f);
  return got;
}

char* fgets(char* s, int size, FILE* f) {
  using GetsFn = char* (*)(char*, int, FILE*);
  static GetsFn real_fgets = Next<GetsFn>("fgets");
  const uint64_t left = BytesLeft(f);
  if (left == UINT64_MAX || size <= 1) return real_fgets(s, size, f);
  if (left + 1 >= static_cast<uint64_t>(size)) {
    char* got = real_fgets(s, size, f);
    if (got) Delivered(f, strlen(s));
    return got;
  }
  // Reads at most the bytes left; a line the budget cuts short fails.
  const int ask = static_cast<int>(left + 1);
  char* got = ask > 1 ? real_fgets(s, ask, f) : nullptr;
  const size_t len = got ? strlen(s) : 0;
  Delivered(f, len);
  if (got && (len < left || s[len - 1] == '\n')) return got;
  if (!got && ask > 1) return nullptr;  // end of file or a real error
  Fail(f);
  return nullptr;
}

}  // extern "C"
