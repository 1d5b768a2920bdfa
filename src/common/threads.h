// Threads within one chain.
//
// Only element-wise work runs in parallel: each observation's term is
// computed by the same arithmetic whichever thread computes it, and every
// sum over observations is then formed by one thread in increasing index
// from 0.0, as in a serial run.  A chain's bits therefore do not depend on
// the thread count, nor on which thread ran which chunk, nor on how many
// threads a loop actually had (ARCHITECTURE.md, "Invariants").
//
// A chain's threads are a ThreadTeam, made by the sampler for the length of
// its run and handed the count the caller asked for; outside a team (the
// exported model routines) everything runs on the caller's thread.  The
// team never holds more threads than the cores this process may run on,
// and it times the chain's iterations to choose, as the chain goes, between
// its threads and the caller's thread alone (ThreadTeam::pace), so that a
// machine whose cores are busy with other work gets the faster of the two.
//
// The caller's thread does every shared loop's work itself as far as the
// others do not take it: a helper that has lost its core leaves its share
// to the thread that has one, and only a chunk already begun by a thread
// is waited for.  Every wait spins briefly, then yields its core, then
// sleeps on a condition variable until woken (Signal).
#ifndef ICFRAIL_THREADS_H
#define ICFRAIL_THREADS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace icf {

// The cores this process may run on (its affinity mask), at least 1.
int cores_available();

// Whether this build runs loops in parallel at all.
bool have_threads();

class ThreadPool;

class ThreadTeam {
 public:
  // asked: the most threads the chain may use (< 1 means 1), capped by
  // cores_available().  With adapt false the team keeps all its threads
  // (the thread tests, which must run every loop on them).
  explicit ThreadTeam(int asked, bool adapt = true);
  ~ThreadTeam();
  ThreadTeam(const ThreadTeam &) = delete;
  ThreadTeam &operator=(const ThreadTeam &) = delete;

  // The threads the chain may use: the count asked for, capped.
  int size() const { return size_; }
  // Called after each iteration: times the iterations and chooses the
  // threads of the next ones.
  void pace();
  // Iterations run so far, and those of them run on more than one thread.
  long iterations() const { return iterations_; }
  long threaded_iterations() const { return threaded_; }
  ThreadPool *pool() const { return pool_; }
  // Times a helper thread took part in a shared loop (a helper that finds
  // the loop over leaves it to the caller's thread).
  long helped_loops() const;

 private:
  using clock = std::chrono::steady_clock;
  void use(bool threaded);
  int size_;
  bool adapt_;
  ThreadPool *pool_;
  ThreadTeam *saved_;
  long iterations_ = 0, threaded_ = 0;
  // The pacing (ThreadTeam::pace in threads.cpp).
  bool threaded_now_ = true, best_threaded_ = true;
  bool seen_[2] = {false, false};
  double per_iter_[2] = {0.0, 0.0};  // seconds per iteration, [threaded]
  long window_iters_ = 0;
  clock::time_point window_start_, next_probe_;
  double probe_gap_ = 0.0;
};

// The threads for an element-wise loop of the given units of work (counted
// in elements of about one transcendental function each): 1 outside a
// team, on a thread already inside a shared loop, while the team runs on
// one thread, or when the work is too short to share.
int threads_for(long units);

// The threads the current team runs on now (1 outside one).
int threads_asked();

// A waitable condition: notify() after changing what a waiter looks at;
// wait(ready) returns once ready() is true, spinning briefly, then
// yielding, then sleeping until a notify().  notify() costs two atomic
// operations when nobody sleeps.
class Signal {
 public:
  void notify() {
    seq_.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) > 0) {
      std::lock_guard<std::mutex> g(mu_);
      cv_.notify_all();
    }
  }
  template <class Ready>
  void wait(Ready ready) {
    if (ready()) return;
    if (wait_awake(ready)) return;
    std::unique_lock<std::mutex> lock(mu_);
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    for (;;) {
      const unsigned seen = seq_.load(std::memory_order_seq_cst);
      if (ready()) break;
      cv_.wait(lock, [&] {
        return seq_.load(std::memory_order_seq_cst) != seen;
      });
    }
    sleepers_.fetch_sub(1, std::memory_order_seq_cst);
  }

 private:
  // Spins, then yields, for a few tens of microseconds; true once ready().
  template <class Ready>
  bool wait_awake(Ready ready);
  std::atomic<unsigned> seq_{0};
  std::atomic<int> sleepers_{0};
  std::mutex mu_;
  std::condition_variable cv_;
};

// A spinning thread's pause between two looks at a flag.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

namespace detail {

// How long a waiting thread spins, then yields, before it sleeps.
constexpr double spin_seconds = 100e-6, yield_seconds = 1e-3;
void yield_core();
double seconds_since(std::chrono::steady_clock::time_point t0);

// A shared loop: work(ctx, caller) claims and runs the loop's pieces until
// none is left; the caller's thread runs it with caller true, and up to
// helpers other threads of the team with caller false, each only if it
// comes before the loop is over.  sig is the loop's Signal for the waits
// inside work.
struct Region {
  void (*work)(void *ctx, bool caller);
  void *ctx;
  int helpers;
  std::atomic<int> joined{0};
  Signal sig;
};

// Runs region r on the current team: returns once the caller's own work
// has returned and every helper that joined has left.
void run_region(Region &r);

// Marks the calling thread as inside a shared loop (no nested sharing).
struct InLoop {
  InLoop();
  ~InLoop();
  bool saved;
};

}  // namespace detail

template <class Ready>
bool Signal::wait_awake(Ready ready) {
  const auto t0 = std::chrono::steady_clock::now();
  for (long i = 1;; ++i) {
    if (ready()) return true;
    if (i % 64 == 0) {
      const double s = detail::seconds_since(t0);
      if (s > detail::spin_seconds + detail::yield_seconds) return false;
      if (s > detail::spin_seconds) detail::yield_core();
    } else {
      cpu_relax();
    }
  }
}

// body(i) for i in [0, n), on the threads that threads_for(units) gives;
// one thread runs the plain loop.  body must only write element i's own
// outputs.  The elements are handed out in chunks, about eight per thread,
// to whichever thread asks.
template <class Body>
void parallel_for(long n, long units, Body body) {
  const int t = threads_for(units);
  if (t <= 1) {
    for (long i = 0; i < n; ++i) body(i);
    return;
  }
  struct Ctx {
    Body *body;
    long n, chunk;
    std::atomic<long> next;
  } ctx{&body, n, n / (8L * t) > 0 ? n / (8L * t) : 1, {0}};
  detail::Region r;
  r.ctx = &ctx;
  r.helpers = t - 1;
  r.work = [](void *p, bool) {
    Ctx &c = *static_cast<Ctx *>(p);
    detail::InLoop in;
    for (;;) {
      const long i0 = c.next.fetch_add(c.chunk, std::memory_order_relaxed);
      if (i0 >= c.n) return;
      const long i1 = i0 + c.chunk < c.n ? i0 + c.chunk : c.n;
      for (long i = i0; i < i1; ++i) (*c.body)(i);
    }
  };
  detail::run_region(r);
}

// The most chunks parallel_pipeline and parallel_ordered take (their flags
// live on the stack).
constexpr long max_ordered_chunks = 4096;

namespace detail {

// The shared loop of parallel_pipeline and parallel_ordered (below), on t
// threads.  The caller's thread runs every before stage first; the bodies
// are handed out in increasing order to whichever thread asks.  With
// afters_on_caller, the caller's thread alone runs the after stages, each
// as soon as its chunk is done, and takes a body whenever none is; else a
// thread that finds the next chunks in line done runs their after stages,
// one thread at a time (the token).  Whatever after stages are left when
// the loop is over run on the caller's thread.
template <class Before, class Body, class After>
struct Stages {
  Before *before;
  Body *body;
  After *after;
  long nchunk;
  bool afters_on_caller;
  Signal *sig;
  std::atomic<unsigned char> done[max_ordered_chunks];
  std::atomic<long> ready{0};  // chunks whose before stage is done
  std::atomic<long> next_body{0};
  std::atomic<bool> token{false};
  long next_after = 0;  // changed only by the token's holder

  // Runs the after stages of the chunks in line that are done, unless
  // another thread is at it; looks again after letting go of the token, so
  // that a chunk finished meanwhile is not left waiting.
  void drain() {
    for (;;) {
      if (token.exchange(true, std::memory_order_acquire)) return;
      long a = next_after;
      while (a < nchunk && done[a].load(std::memory_order_acquire))
        (*after)(a++);
      next_after = a;
      token.store(false, std::memory_order_release);
      if (a >= nchunk || !done[a].load(std::memory_order_acquire)) return;
    }
  }

  void run_body(long c) {
    (*body)(c);
    done[c].store(1, std::memory_order_release);
    sig->notify();
  }

  // The caller's share with afters_on_caller: each after stage as soon as
  // its chunk is done, a body whenever none is, and a wait for a chunk
  // begun by another thread when no body is left to take.
  void caller_afters() {
    long a = 0;
    for (;;) {
      while (a < nchunk && done[a].load(std::memory_order_acquire))
        (*after)(a++);
      if (a >= nchunk) break;
      const long c = next_body.fetch_add(1, std::memory_order_relaxed);
      if (c < nchunk) {
        run_body(c);
      } else {
        sig->wait([&] { return done[a].load(std::memory_order_acquire) != 0; });
      }
    }
    next_after = a;
  }

  void share(bool caller) {
    InLoop in;
    if (caller) {
      for (long c = 0; c < nchunk; ++c) {
        (*before)(c);
        ready.store(c + 1, std::memory_order_release);
        sig->notify();
      }
      if (afters_on_caller) {
        caller_afters();
        return;
      }
    }
    for (;;) {
      const long c = next_body.fetch_add(1, std::memory_order_relaxed);
      if (c >= nchunk) break;
      sig->wait([&] { return ready.load(std::memory_order_acquire) > c; });
      run_body(c);
      if (!afters_on_caller) drain();
    }
  }
};

template <class Before, class Body, class After>
void run_stages(long nchunk, int t, bool afters_on_caller, Before before,
                Body body, After after) {
  Region r;
  Stages<Before, Body, After> st;
  st.before = &before;
  st.body = &body;
  st.after = &after;
  st.nchunk = nchunk;
  st.afters_on_caller = afters_on_caller;
  st.sig = &r.sig;
  for (long c = 0; c < nchunk; ++c)
    st.done[c].store(0, std::memory_order_relaxed);
  r.ctx = &st;
  r.helpers = t - 1;
  r.work = [](void *p, bool caller) {
    static_cast<Stages<Before, Body, After> *>(p)->share(caller);
  };
  run_region(r);
  for (long c = st.next_after; c < nchunk; ++c) after(c);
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
