// Working storage of a loop shared by a team's threads (threads.h).
//
// A shared loop's body may run on any of the team's threads, and an
// exception or an R error there has nowhere to go.  So the storage its
// elements need is made before the loop, on the calling thread, one slot
// per thread that can run the body at once (the team's size), where a
// failure to allocate is the caller's to turn into an R error; the body
// takes a free slot for the element it computes and gives it back after.
// Which slot an element gets changes none of its numbers: a slot holds
// nothing that outlives the element.
#ifndef ICFRAIL_SCRATCH_H
#define ICFRAIL_SCRATCH_H

#include <atomic>
#include <memory>
#include <vector>

#include "common/threads.h"

namespace icf {

template <class Slot>
class SlotPool {
 public:
  // n slots (at least 1), each make()'s result; throws std::bad_alloc on
  // the calling thread when memory runs out.
  template <class Make>
  SlotPool(int n, Make make)
      : n_(n < 1 ? 1 : n), busy_(new std::atomic<bool>[n_]) {
    slots_.reserve(n_);
    for (int k = 0; k < n_; ++k) {
      busy_[k].store(false, std::memory_order_relaxed);
      slots_.push_back(make());
    }
  }

  // A slot held for one element, given back when the lease ends.  At most
  // n bodies run at once, so a free slot is found in one pass; the loop
  // only guards against a caller that shares the loop more widely.
  class Lease {
   public:
    explicit Lease(SlotPool &p) : pool_(p), k_(p.claim()) {}
    ~Lease() { pool_.busy_[k_].store(false, std::memory_order_release); }
    Lease(const Lease &) = delete;
    Lease &operator=(const Lease &) = delete;
    Slot &operator*() { return pool_.slots_[k_]; }
    Slot *operator->() { return &pool_.slots_[k_]; }

   private:
    SlotPool &pool_;
    int k_;
  };

 private:
  int claim() {
    for (;;) {
      for (int k = 0; k < n_; ++k)
        if (!busy_[k].load(std::memory_order_relaxed) &&
            !busy_[k].exchange(true, std::memory_order_acquire))
          return k;
      cpu_relax();
    }
  }
  int n_;
  std::unique_ptr<std::atomic<bool>[]> busy_;
  std::vector<Slot> slots_;
};

}  // namespace icf

#endif
