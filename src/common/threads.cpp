#include "common/threads.h"

#include <sched.h>

#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace icf {

namespace {

// Below this much work per thread (in elements of one transcendental, about
// 20 ns each) a loop is not worth sharing: the start and the end of a
// shared loop cost microseconds, and far more on a loaded machine.
constexpr long min_per_thread = 1024;

// The pacing of ThreadTeam::pace: an iteration's time is measured over
// windows of at least window_seconds; the way not in use (the team's
// threads or the caller's thread alone) is tried again for one window after
// a gap that starts at first_gap seconds and doubles, up to last_gap, each
// time the trial confirms the choice, and that is never less than
// probe_share_inverse times the trial's own length, so that trials of a way
// that has become very slow cost at most about 1/probe_share_inverse of the
// run.
constexpr double window_seconds = 0.004;
constexpr double first_gap = 0.05, last_gap = 2.0;
constexpr double probe_share_inverse = 25.0;

ThreadTeam *current_team = nullptr;
int team_threads = 1;  // the threads the current team runs on now
thread_local bool inside_loop = false;

}  // namespace

int cores_available() {
#ifdef CPU_COUNT
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n >= 1) return n;
  }
#endif
  const unsigned n = std::thread::hardware_concurrency();
  return n >= 1 ? static_cast<int>(n) : 1;
}

bool have_threads() { return true; }

// The helper threads of a team.  Between loops they wait on the pool's
// Signal for the next loop; a helper takes part in a loop only while the
// loop is still open, counted in inside_ so that the caller's thread does
// not leave the loop (whose state lives on its stack) while a helper may
// still read it.
class ThreadPool {
 public:
  explicit ThreadPool(int helpers) {
    try {
      for (int i = 0; i < helpers; ++i) threads_.emplace_back([this] { serve(); });
    } catch (const std::system_error &) {
      // Fewer threads than asked: the loops run on those there are.
    }
  }
  ~ThreadPool() {
    quit_.store(true, std::memory_order_seq_cst);
    wake_.notify();
    for (auto &t : threads_) t.join();
  }
  int helpers() const { return static_cast<int>(threads_.size()); }
  long helped() const { return helped_.load(std::memory_order_relaxed); }

  void run(detail::Region &r) {
    region_.store(&r, std::memory_order_seq_cst);
    epoch_.fetch_add(1, std::memory_order_seq_cst);
    wake_.notify();
    r.work(r.ctx, true);
    region_.store(nullptr, std::memory_order_seq_cst);
    left_.wait([&] { return inside_.load(std::memory_order_seq_cst) == 0; });
  }

 private:
  void serve() {
    inside_loop = true;
    // From 0, the epoch before any loop: a thread that starts after the
    // first loop has been posted still takes part in it.
    unsigned seen = 0;
    for (;;) {
      wake_.wait([&] {
        return epoch_.load(std::memory_order_seq_cst) != seen ||
               quit_.load(std::memory_order_seq_cst);
      });
      if (quit_.load(std::memory_order_seq_cst)) return;
      seen = epoch_.load(std::memory_order_seq_cst);
      inside_.fetch_add(1, std::memory_order_seq_cst);
      detail::Region *r = region_.load(std::memory_order_seq_cst);
      if (r != nullptr &&
          r->joined.fetch_add(1, std::memory_order_relaxed) < r->helpers) {
        r->work(r->ctx, false);
        helped_.fetch_add(1, std::memory_order_relaxed);
      }
      // r is not touched past this point: the caller's thread may leave
      // the loop as soon as inside_ drops to 0.
      inside_.fetch_sub(1, std::memory_order_seq_cst);
      left_.notify();
    }
  }

  std::vector<std::thread> threads_;
  std::atomic<detail::Region *> region_{nullptr};
  std::atomic<unsigned> epoch_{0};
  std::atomic<int> inside_{0};
  std::atomic<bool> quit_{false};
  std::atomic<long> helped_{0};
  Signal wake_, left_;
};

ThreadTeam::ThreadTeam(int asked, bool adapt)
    : size_(1), adapt_(adapt), pool_(nullptr), saved_(current_team) {
  const int cores = cores_available();
  int t = asked < 1 ? 1 : asked;
  if (t > cores) t = cores;
  if (t > 1 && saved_ == nullptr) {
    pool_ = new (std::nothrow) ThreadPool(t - 1);
    if (pool_ != nullptr) t = 1 + pool_->helpers();
    else t = 1;
  } else {
    t = 1;
  }
  size_ = t;
  if (pool_ != nullptr && size_ <= 1) {
    delete pool_;
    pool_ = nullptr;
  }
  current_team = this;
  window_start_ = clock::now();
  next_probe_ = window_start_;
  use(size_ > 1);
}

ThreadTeam::~ThreadTeam() {
  current_team = saved_;
  team_threads = (saved_ != nullptr && saved_->threaded_now_) ? saved_->size_ : 1;
  delete pool_;
}

void ThreadTeam::use(bool threaded) {
  threaded_now_ = threaded && size_ > 1;
  team_threads = threaded_now_ ? size_ : 1;
}

// Chooses between the team's threads and the caller's thread alone by the
// time per iteration that each gave: the chain's bits are the same either
// way, only its speed differs.  The first two windows try both; then the
// faster runs, and the other is tried again for a window now and then (see
// the constants above), its time taken afresh since the machine's load
// changes.
void ThreadTeam::pace() {
  ++iterations_;
  if (threaded_now_) ++threaded_;
  if (size_ <= 1 || !adapt_) return;
  ++window_iters_;
  const clock::time_point now = clock::now();
  const double length = std::chrono::duration<double>(now - window_start_).count();
  if (length < window_seconds) return;
  const int w = threaded_now_ ? 1 : 0;
  const double per_iter = length / static_cast<double>(window_iters_);
  const bool trial = seen_[1 - w] && w != (best_threaded_ ? 1 : 0);
  per_iter_[w] = (seen_[w] && !trial) ? 0.5 * (per_iter_[w] + per_iter) : per_iter;
  seen_[w] = true;
  bool next = threaded_now_;
  if (!seen_[1 - w]) {
    next = !threaded_now_;  // the first windows: try the other way
  } else if (trial || probe_gap_ == 0.0) {
    const bool faster_threaded = per_iter_[1] < per_iter_[0];
    if (probe_gap_ == 0.0 || faster_threaded != best_threaded_)
      probe_gap_ = first_gap;
    else if (probe_gap_ < last_gap)
      probe_gap_ = 2.0 * probe_gap_ < last_gap ? 2.0 * probe_gap_ : last_gap;
    best_threaded_ = faster_threaded;
    double gap = probe_share_inverse * length;
    if (gap < probe_gap_) gap = probe_gap_;
    next_probe_ = now + std::chrono::duration_cast<clock::duration>(
                            std::chrono::duration<double>(gap));
    next = best_threaded_;
  } else if (now >= next_probe_) {
    next = !best_threaded_;  // a trial of the other way
  }
  use(next);
  window_iters_ = 0;
  window_start_ = clock::now();
}

long ThreadTeam::helped_loops() const {
  return pool_ != nullptr ? pool_->helped() : 0;
}

int threads_asked() { return inside_loop ? 1 : team_threads; }

int threads_for(long n) {
  const int t = threads_asked();
  if (t <= 1 || current_team == nullptr) return 1;
  const long most = n / min_per_thread;
  if (most <= 1) return 1;
  return most < t ? static_cast<int>(most) : t;
}

namespace detail {

void yield_core() { std::this_thread::yield(); }

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
      .count();
}

void run_region(Region &r) {
  ThreadPool *pool = current_team != nullptr ? current_team->pool() : nullptr;
  if (pool == nullptr) {
    r.work(r.ctx, true);
    return;
  }
  pool->run(r);
}

InLoop::InLoop() : saved(inside_loop) { inside_loop = true; }
InLoop::~InLoop() { inside_loop = saved; }

}  // namespace detail

}  // namespace icf
