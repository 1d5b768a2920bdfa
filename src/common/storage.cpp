/*
 * Zeroed C heap blocks, which R's collector does not manage, so each needs its own give_back, plus
 * small array helpers.
 */
#include "common/storage.h"

#include <cstdlib>
#include <cstring>

#include <R_ext/Error.h>

namespace icf {

void *take_bytes(std::size_t nbytes) {
  // calloc(0) may return NULL on some systems; ask for one byte instead so
  // that NULL always means failure.
  void *p = std::calloc(nbytes > 0 ? nbytes : 1, 1);
  if (p == nullptr)
    Rf_error("icfrail: cannot obtain %lu bytes of working storage",
             static_cast<unsigned long>(nbytes));
  return p;
}

double *take_doubles(long n) {
  return static_cast<double *>(
      take_bytes(static_cast<std::size_t>(n > 0 ? n : 0) * sizeof(double)));
}

void give_back(void *p) { std::free(p); }

void copy_doubles(const double *from, long n, double *to) {
  // The guard also keeps a negative n from becoming a huge size_t.
  if (n > 0) std::memcpy(to, from, static_cast<std::size_t>(n) * sizeof(double));
}

void zero_counts(std::int32_t *acc, long n) {
  for (long i = 0; i < n; ++i) acc[i] = 0;
}

// Sizes of zero or less are skipped: sizes 3, -1, 2 sum to 5, so nobs = 4 gives 5 and nobs = 6
// gives 6.
long term_length(const std::int32_t *clussize, std::int32_t nclus,
                 std::int32_t nobs) {
  long n = 0;
  for (long c = 0; c < nclus; ++c)
    if (clussize[c] > 0) n += clussize[c];
  return n > nobs ? n : (nobs > 0 ? nobs : 0);
}

}  // namespace icf
