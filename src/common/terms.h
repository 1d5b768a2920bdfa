// One observation's term of the interval-censored log likelihood,
//     log(S0(left)^r - S0(right)^r),
// r its relative hazard; every routine that forms it uses this code: the
// power form for the library's chains, the log form below for the default
// sampler.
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

// The term is the logarithm of loglik_arg's difference of powers; a loop
// may form the differences of many observations before their logarithms
// (survival.cpp), which changes no operation.
inline double loglik_arg(double surv0left, double surv0right, double r) {
  return surv_pow(surv0left, r) - surv_pow(surv0right, r);
}

inline double loglik_term(double surv0left, double surv0right, double r) {
  return std::log(loglik_arg(surv0left, surv0right, r));
}

// The default sampler's form of the same term.  With a = log S0(left) and
// d = log(S0(right) / S0(left)) kept for each observation while its baseline
// values stay (log_surv, formed when the baseline changes),
//     log(S0(left)^r - S0(right)^r) = r a + log(-expm1(r d)),
// one expm1 and one log per term in place of two powers and a log, and no
// cancellation where the two powers are close: expm1 forms
// 1 - (S0(right)/S0(left))^r to full relative accuracy however near 1 the
// ratio is (Goldberg 1991, section 1.4; Higham 2002, section 1.14.1).
//
// d is formed by log1p((s_R - s_L) / s_L) where s_R >= s_L / 2 (the
// difference is then exact, Sterbenz's lemma, and log1p's condition number
// there is at most 1 / (2 log 2) < 1.45), and by log(s_R / s_L) below that
// (log's condition number 1 / |log q| < 1.45 for q < 1/2), so that d carries
// a relative error below 4u whatever the size of a, u = 2^-53 the unit
// roundoff, given the C library's log, log1p and expm1 within 1 ulp (2u).
// Both parts of the term are <= 0, so |t| = |r a| + |log(-expm1(r d))|, and
// summing the first-order errors of each operation (expm1's condition number
// |x e^x / (e^x - 1)| is below 1 for x < 0) gives, for the exact term t of
// the double inputs s_L, s_R and r,
//     |computed - t| <= 4u (|t| + 2).
// The power form's difference loses about log2(1 / (1 - q^r)) bits to
// cancellation instead, q = s_R / s_L, which is unbounded as q^r -> 1.
// The ratio must be a normal number for the bound (s_R / s_L >= 2^-1022);
// a ratio that underflows to 0 reads as s_R = 0, whose term r a differs
// from t by at most (s_R/s_L)^r.
//
// The ends that the data make common are exact: s_R = 0 (an open interval)
// has d = -Inf and the term r a, the log of surviving past the left end;
// s_L = 1 (a left end at time 0) has a = 0 and the term log(-expm1(r d)),
// 0 times an infinite r included.  s_L = s_R gives log 0 = -Inf and
// s_R > s_L NaN, as the power form does.
//
// References:
//   Goldberg D (1991) What every computer scientist should know about
//     floating-point arithmetic.  ACM Computing Surveys 23:5-48.
//   Higham NJ (2002) Accuracy and Stability of Numerical Algorithms, 2nd
//     ed.  SIAM, Philadelphia.

// A survival value above 1 is rounding: the mixture at a time-0 end sums
// weights that add to 1 within a few ulps, and can come out 1 + 2^-52.
// Its logarithm, a few ulps above 0, times a relative hazard of 1e16 or
// more (frailty terms of a chain trying a huge sigma) would give the term a
// large positive value: a log likelihood above 0, which the chain would
// follow and stay at.  So s_L (and s_R with it) is read as at most 1, the
// value it rounds from.
//
// a = log s_L and d = log(s_R / s_L) of one observation, as stated above.
inline void log_surv(double sl, double sr, double *a, double *d) {
  sl = std::fmin(sl, 1.0);
  sr = std::fmin(sr, 1.0);
  *a = std::log(sl);
  if (sr == 0.0)
    *d = -HUGE_VAL;
  else if (sr >= 0.5 * sl)
    *d = std::log1p((sr - sl) / sl);
  else
    *d = std::log(sr / sl);
}

// log_term in two parts, as for loglik_arg: the argument -expm1(r d) of
// the logarithm (none for an open interval), then the term from it.
inline double log_term_arg(double d, double r) {
  return d == -HUGE_VAL ? 0.0 : -std::expm1(r * d);
}

inline double log_term_from(double a, double d, double r, double arg) {
  const double ra = a == 0.0 ? 0.0 : r * a;
  if (d == -HUGE_VAL) return ra;
  return ra + std::log(arg);
}

inline double log_term(double a, double d, double r) {
  return log_term_from(a, d, r, log_term_arg(d, r));
}

}  // namespace icf

#endif
