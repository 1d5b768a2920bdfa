#include "common/threads.h"

#include <pthread.h>

#include "common/storage.h"

namespace icf {

namespace {

// Below this many elements per thread a loop is not worth sharing.
constexpr long min_per_thread = 512;

int scope_threads = 1;
double *scope_terms = nullptr;
long scope_len = 0;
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

ThreadScope::ThreadScope(int threads, long nterms)
    : saved_threads_(scope_threads),
      saved_terms_(scope_terms),
      saved_len_(scope_len),
      terms_(nullptr) {
  watch_forks();
  const int t = (threads < 1 || !have_threads() || forked) ? 1 : threads;
  if (t > 1 && nterms > 0) {
    terms_ = take_doubles(nterms);
    scope_terms = terms_;
    scope_len = nterms;
  }
  scope_threads = t;
}

ThreadScope::~ThreadScope() {
  scope_threads = saved_threads_;
  scope_terms = saved_terms_;
  scope_len = saved_len_;
  give_back(terms_);
}

int threads_asked() { return forked ? 1 : scope_threads; }

int threads_for(long n) {
  const int t = threads_asked();
  if (t <= 1) return 1;
  const long most = n / min_per_thread;
  if (most <= 1) return 1;
  return most < t ? static_cast<int>(most) : t;
}

double *terms_array(long n) { return n <= scope_len ? scope_terms : nullptr; }

bool have_threads() {
#ifdef _OPENMP
  return true;
#else
  return false;
#endif
}

}  // namespace icf
