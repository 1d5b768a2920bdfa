// The end sum of a quadrature rule on the log scale, for the cluster log
// likelihoods (harrier/normal_loglik.cpp, kestrel/rule_loglik.cpp):
//
//   log sum_q exp(f_q) = m + log sum_q exp(f_q - m),  m = max_q f_q,
//
// m taken as 0 where it is not finite (every f_q = -Inf gives -Inf, a NaN
// or +Inf passes through).  Subtracting the largest term keeps every
// exponential in [0, 1], so nothing overflows and the largest term is
// exact.  The sum runs over q in increasing order in long double, as R's
// rowSums forms it, so that the compiled likelihoods give the R
// functions' numbers (R/09-loglik.R) to the last bit.
#ifndef ICFRAIL_LOGSUMEXP_H
#define ICFRAIL_LOGSUMEXP_H

#include <cmath>

namespace icf {

// f_q = f[q * stride], q = 0..n-1 (n >= 1).
inline double log_sum_exp(const double *f, long n, long stride) {
  double m = f[0];
  for (long q = 1; q < n; ++q)
    if (f[q * stride] > m) m = f[q * stride];
  if (!std::isfinite(m)) m = 0.0;
  long double sum = 0.0;
  for (long q = 0; q < n; ++q) sum += std::exp(f[q * stride] - m);
  return m + std::log(static_cast<double>(sum));
}

}  // namespace icf

#endif
