// Threads within one chain.
//
// Only element-wise work runs in parallel: each observation's term is
// computed by the same arithmetic whichever thread computes it, and every
// sum over observations is then formed by one thread in increasing index
// from 0.0, as in a serial run.  A chain's bits therefore do not depend on
// the thread count (ARCHITECTURE.md, "Invariants").
//
// The thread count is set for the duration of a sampler call by a
// ThreadScope; outside a scope (the exported model routines) everything runs
// on the caller's thread.  A process forked from one that
// used threads runs on one thread: the thread pool of the parent does not
// survive a fork.
#ifndef ICFRAIL_THREADS_H
#define ICFRAIL_THREADS_H

#include <atomic>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace icf {

class ThreadScope {
 public:
  // threads: the most threads any loop of the call may use (< 1 means 1).
  explicit ThreadScope(int threads);
  ~ThreadScope();
  ThreadScope(const ThreadScope &) = delete;
  ThreadScope &operator=(const ThreadScope &) = delete;

 private:
  int saved_threads_;
};

// The threads for an element-wise loop of n cheap-to-moderate elements: 1
// outside a scope, in a forked process, or when n is too short to share.
int threads_for(long n);

// The count a scope asked for (1 outside one).
int threads_asked();

// Whether this build runs loops in parallel at all.
bool have_threads();

// body(i) for i in [0, n), on the threads that threads_for(units) gives,
// units being the loop's work counted in elements of about one
// transcendental function each (n for such a loop); one thread runs the
// plain loop.  body must only write element i's own outputs.
//
// The elements are handed out in chunks, about eight per thread, to
// whichever thread is free: on a machine shared with other work a thread
// that loses its core leaves its chunks to the others instead of holding up
// the loop's end.
template <class Body>
void parallel_for(long n, long units, Body body) {
  const int t = threads_for(units);
  if (t <= 1) {
    for (long i = 0; i < n; ++i) body(i);
    return;
  }
#ifdef _OPENMP
  long chunk = n / (8L * t);
  if (chunk < 1) chunk = 1;
#pragma omp parallel for num_threads(t) schedule(dynamic, chunk)
#endif
  for (long i = 0; i < n; ++i) body(i);
}

// The most chunks parallel_pipeline and parallel_ordered take (their flags
// live on the stack).
constexpr long max_ordered_chunks = 4096;

// A spinning thread's pause between two looks at a flag.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

namespace detail {

// The shared loop of parallel_pipeline and parallel_ordered (below), on t
// threads.  The caller's thread runs every before stage first; the bodies
// are handed out in increasing order to whichever thread asks.  With
// afters_on_caller, the caller's thread alone runs the after stages, each
// as soon as its chunk is done, and takes a body whenever none is; else a
// thread that finds the next chunks in line done runs their after stages,
// one thread at a time (the token).
template <class Before, class Body, class After>
void run_stages(long nchunk, int t, bool afters_on_caller, Before before,
                Body body, After after) {
  std::atomic<unsigned char> done[max_ordered_chunks];
  for (long c = 0; c < nchunk; ++c) done[c].store(0, std::memory_order_relaxed);
  std::atomic<long> ready(0);  // chunks whose before stage is done
  std::atomic<long> next_body(0);
  std::atomic<bool> token(false);
  long next_after = 0;  // changed only by the token's holder
  // Runs the after stages of the chunks in line that are done, unless
  // another thread is at it; looks again after letting go of the token, so
  // that a chunk finished meanwhile is not left waiting.
  auto drain = [&]() {
    for (;;) {
      if (token.exchange(true, std::memory_order_acquire)) return;
      long a = next_after;
      while (a < nchunk && done[a].load(std::memory_order_acquire)) after(a++);
      next_after = a;
      token.store(false, std::memory_order_release);
      if (a >= nchunk || !done[a].load(std::memory_order_acquire)) return;
    }
  };
#ifdef _OPENMP
#pragma omp parallel num_threads(t)
#else
  (void)t;
#endif
  {
    bool caller = true;
#ifdef _OPENMP
    caller = omp_get_thread_num() == 0;
#endif
    if (caller)
      for (long c = 0; c < nchunk; ++c) {
        before(c);
        ready.store(c + 1, std::memory_order_release);
      }
    if (caller && afters_on_caller) {
      long a = 0;
      for (;;) {
        while (a < nchunk && done[a].load(std::memory_order_acquire)) after(a++);
        if (a >= nchunk) break;
        const long c = next_body.fetch_add(1, std::memory_order_relaxed);
        if (c < nchunk) {
          body(c);
          done[c].store(1, std::memory_order_release);
        } else {
          while (!done[a].load(std::memory_order_acquire)) cpu_relax();
        }
      }
      next_after = a;
    } else {
      for (;;) {
        const long c = next_body.fetch_add(1, std::memory_order_relaxed);
        if (c >= nchunk) break;
        while (ready.load(std::memory_order_acquire) <= c) cpu_relax();
        body(c);
        done[c].store(1, std::memory_order_release);
        if (!afters_on_caller) drain();
      }
    }
  }
  for (long c = next_after; c < nchunk; ++c) after(c);
}

}  // namespace detail

// Three stages for each chunk c in [0, nchunk) (at most
// max_ordered_chunks): before(c) for every chunk in increasing c on the
// caller's thread (the stage that draws from R's generator, which only that
// thread may call); body(c) once before(c) is done, on whichever of the
// threads that threads_for(units) gives is free; and after(c) for every
// chunk in increasing c once its body is done, on the caller's thread (the
// stage of tests that draw from the library's generator in order, on the
// values that the before stage left in that thread's cache).  The caller's
// thread runs the before stages first, then each after stage as soon as
// its chunk is done and a body whenever none is.  One thread runs
// before(c), body(c), after(c) in turn.
template <class Before, class Body, class After>
void parallel_pipeline(long nchunk, long units, Before before, Body body,
                       After after) {
  const int t = threads_for(units);
  if (t <= 1 || nchunk > max_ordered_chunks) {
    for (long c = 0; c < nchunk; ++c) {
      before(c);
      body(c);
      after(c);
    }
    return;
  }
  detail::run_stages(nchunk, t, true, before, body, after);
}

// body(c) for the chunks c in [0, nchunk) and after(c) for every chunk in
// increasing c, each once its body is done.  The pass in order that a sum
// needs (after(c) adds chunk c's terms to it) runs alongside the bodies of
// later chunks instead of after all of them, on whichever thread finds the
// next chunks in line done (one at a time), so that a chunk's terms are
// mostly added by the thread that has just formed them.
template <class Body, class After>
void parallel_ordered(long nchunk, long units, Body body, After after) {
  const int t = threads_for(units);
  if (t <= 1 || nchunk > max_ordered_chunks) {
    for (long c = 0; c < nchunk; ++c) {
      body(c);
      after(c);
    }
    return;
  }
  detail::run_stages(nchunk, t, false, [](long) {}, body, after);
}

}  // namespace icf

#endif
