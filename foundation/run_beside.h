// Running one piece of work on a helper thread beside another.
//
// Contract:
// - RunBeside(allowed, beside, here) runs here() on the calling thread and,
//   when allowed is set, a second processor is there (NumCpu) and a thread
//   can be started, beside() on one helper thread at the same time; it
//   returns after both have finished.
// - Returns true when beside() ran on the helper. False when it did not run
//   at all (not allowed, one processor, or the thread could not be started):
//   the caller then decides whether to call beside() itself after here(), or
//   not at all when both take their jobs from one shared source.
// - The helper is made through g_pthread_create_fn (tests replace it to make
//   the start fail) with default attributes, so it has the usual stack.
// - Threading: beside() and here() may run at the same time and must guard
//   what they share; beside and here may be one object. Nothing is owned or
//   allocated here, nothing is printed. An exception that leaves beside() or
//   here() ends the program, as an unjoined thread would.
#ifndef VARNEL_FOUNDATION_RUN_BESIDE_H_
#define VARNEL_FOUNDATION_RUN_BESIDE_H_

#include <pthread.h>

#include <type_traits>

#include "foundation/thread_group.h"

namespace varnel2 {

namespace run_beside_internal {

template <class Fn>
void* CallBeside(void* fn) noexcept {
  (*static_cast<Fn*>(fn))();
  return nullptr;
}

}  // namespace run_beside_internal

template <class Beside, class Here>
bool RunBeside(bool allowed, Beside&& beside, Here&& here) noexcept {
  using BesideFn = typename std::remove_reference<Beside>::type;
  pthread_t helper;
  const bool started =
      allowed && NumCpu() > 1 &&
      !g_pthread_create_fn(&helper, nullptr, run_beside_internal::CallBeside<BesideFn>,
                           const_cast<void*>(static_cast<const void*>(&beside)));
  here();
  if (started) pthread_join(helper, nullptr);
  return started;
}

}  // namespace varnel2

#endif  // VARNEL_FOUNDATION_RUN_BESIDE_H_
