#include "common/threads.h"

#include <pthread.h>


namespace icf {

namespace {

// Below this much work per thread (in elements of one transcendental, about
// 20 ns each) a loop is not worth sharing: the start and the barrier of a
// parallel loop cost microseconds, and far more on a loaded machine.
constexpr long min_per_thread = 1024;

int scope_threads = 1;
bool forked = false;

void after_fork_in_child() { forked = true; }

void watch_forks() {
  static bool registered = false;
  if (!registered) {
    pthread_atfork(nullptr, nullptr, after_fork_in_child);
    registered = true;
  }
}

}  // namespace

ThreadScope::ThreadScope(int threads) : saved_threads_(scope_threads) {
  watch_forks();
  scope_threads = (threads < 1 || !have_threads() || forked) ? 1 : threads;
}

ThreadScope::~ThreadScope() { scope_threads = saved_threads_; }

int threads_asked() { return forked ? 1 : scope_threads; }

int threads_for(long n) {
  const int t = threads_asked();
  if (t <= 1) return 1;
  const long most = n / min_per_thread;
  if (most <= 1) return 1;
  return most < t ? static_cast<int>(most) : t;
}

bool have_threads() {
#ifdef _OPENMP
  return true;
#else
  return false;
#endif
}

}  // namespace icf
