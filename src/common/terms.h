// One observation's term of the interval-censored log likelihood,
//     log(S0(left)^r - S0(right)^r),
// r its relative hazard; every routine that forms it uses this code.
#ifndef ICFRAIL_TERMS_H
#define ICFRAIL_TERMS_H

#include <cmath>

namespace icf {

// s^r for a survival value s, with the two values that the data make common
// read off without a call: an open interval's right end has s = +0 (every
// component curve is 0 there), and pow(+0, r) = +0 for every r > 0; a left
// end at time 0 can give s = 1, and pow(1, r) = 1 for every r, NaN included
// (C99 Annex F).  Every other s goes to pow.  The results are pow's own.
inline double surv_pow(double s, double r) {
  if (s == 1.0) return 1.0;
  if (s == 0.0 && !std::signbit(s) && r > 0.0) return 0.0;
  return std::pow(s, r);
}

inline double loglik_term(double surv0left, double surv0right, double r) {
  return std::log(surv_pow(surv0left, r) - surv_pow(surv0right, r));
}

}  // namespace icf

#endif
