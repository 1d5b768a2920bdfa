// Working storage of the routines.
//
// Every routine obtains its working arrays on entry, sized by its counts, and
// releases them before it returns; a sampler obtains all of its storage in one
// block once per call.  Storage that cannot be obtained ends the call with an
// orderly R error (nothing has been written to R's result arrays that R would
// then read).  The block is zeroed, so that a position that a degenerate set
// of counts leaves unwritten reads as 0 rather than as indeterminate memory.
#ifndef ICFRAIL_STORAGE_H
#define ICFRAIL_STORAGE_H

#include <cstddef>
#include <cstdint>

namespace icf {

// n doubles (n <= 0 gives a valid, empty block), zeroed.
double *take_doubles(long n);

// Bytes for a sampler's run state, zeroed.
void *take_bytes(std::size_t nbytes);

void give_back(void *p);

// n doubles from one array to another.
void copy_doubles(const double *from, long n, double *to);

// Zeroes n acceptance counters.
void zero_counts(std::int32_t *acc, long n);

// The length of the frailty-term arrays: every position the clusters own,
// and never fewer than nobs.  Callers pass cluster sizes that add up to nobs,
// which makes it nobs.
long term_length(const std::int32_t *clussize, std::int32_t nclus,
                 std::int32_t nobs);

// Carves a sampler's run state out of one block.  The carving function runs
// twice: once on an arena without storage, which only adds up the sizes, and
// once on the block obtained for that total.
class Arena {
 public:
  Arena() : base_(nullptr), used_(0) {}
  explicit Arena(void *base) : base_(static_cast<char *>(base)), used_(0) {}

  template <class T>
  T *take(long n) {
    const std::size_t align = 16;
    std::size_t bytes = static_cast<std::size_t>(n > 0 ? n : 0) * sizeof(T);
    bytes = (bytes + align - 1) / align * align;
    T *p = base_ ? reinterpret_cast<T *>(base_ + used_) : nullptr;
    used_ += bytes;
    return p;
  }

  std::size_t used() const { return used_; }

 private:
  char *base_;
  std::size_t used_;
};

}  // namespace icf

#endif
