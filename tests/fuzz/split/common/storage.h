// A stand-in for common/storage.h in the "split" fuzz build only.
//
// The samplers carve their whole run state out of one block, so an
// AddressSanitizer build sees only the block's ends: an index past one
// working array lands silently in the next.  This header keeps every
// declaration of the real one but gives each array that an Arena hands out
// an allocation of its own, of exactly the size asked for (a count of zero
// gives a zero-size allocation, so even element 0 of it is an error), zeroed
// as the block is.  The arrays are released when the arena goes out of
// scope, at the end of the sampler call.  The block that the sampler still
// obtains for the total is then simply unused.
//
// The build puts this directory ahead of the package's own include path and
// names the real header in ICF_REAL_STORAGE_H.
#ifndef ICFRAIL_FUZZ_SPLIT_STORAGE_H
#define ICFRAIL_FUZZ_SPLIT_STORAGE_H

#ifndef ICF_REAL_STORAGE_H
#error "ICF_REAL_STORAGE_H must name the real common/storage.h"
#endif

#include <cstddef>
#include <cstdlib>
#include <vector>

#include <R_ext/Error.h>

// Everything of the real header, its Arena under another name.
#define Arena ArenaOneBlock
#include ICF_REAL_STORAGE_H
#undef Arena

namespace icf {

class Arena {
 public:
  Arena() : counting_(true), used_(0) {}
  explicit Arena(void * /*base*/) : counting_(false), used_(0) {}
  Arena(const Arena &) = delete;
  Arena &operator=(const Arena &) = delete;
  ~Arena() {
    for (void *p : taken_) std::free(p);
  }

  template <class T>
  T *take(long n) {
    const std::size_t count = static_cast<std::size_t>(n > 0 ? n : 0);
    used_ += count * sizeof(T);
    if (counting_) return nullptr;
    void *p = std::calloc(count, sizeof(T));
    if (p == nullptr && count > 0)
      Rf_error("icfrail fuzz build: cannot obtain working storage");
    taken_.push_back(p);
    return static_cast<T *>(p);
  }

  std::size_t used() const { return used_; }

 private:
  bool counting_;
  std::size_t used_;
  std::vector<void *> taken_;
};

}  // namespace icf

#endif
