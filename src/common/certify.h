// Certified rejection of a Metropolis candidate.
//
// A candidate x' with log posterior L' is accepted when the test's uniform u
// satisfies u <= a, a = min(1, exp(L' - L)) (rwstep.h).  Outside the
// adaptation window of its step nothing reads a or L' of a rejected
// candidate: the state, the result arrays and the console see only the
// outcome (ARCHITECTURE.md, "Invariants", rule 8).  So where an upper
// bound L_hi >= L' (as computed) already gives exp(L_hi - L) < u, the test
// fails whatever the exact sum, and the candidate is rejected without its
// exact likelihood sum being formed.  The uniform is drawn before the
// candidate is evaluated instead of after: the library's generator draws
// nothing in between, so it is the same uniform.
//
// The upper bound comes from a fast approximation of the likelihood sum
//     s = sum_j log(S0(l_j)^r_j - S0(r_j)^r_j)
// and a bound on its distance from the sum the exact arithmetic would give
// (certify.cpp).  L' is the sum followed by additions of the candidate's
// other terms, and rounded addition is monotone in each argument, so
// L'(s_hi) as the sampler forms it is >= L'(s) for s_hi >= s, and likewise
// L' - L; exp and log are within one ulp, which the margin of fails()
// covers.  A candidate whose bound is not certain is evaluated exactly as
// before, and an accepted one always is: a certificate only ever saves the
// work of a rejection, and every draw, value and result keeps its bits.
#ifndef ICFRAIL_CERTIFY_H
#define ICFRAIL_CERTIFY_H

#include <cmath>

namespace icf {

// A function of one double kept by reference (no allocation): the map
// from a likelihood sum to the candidate's log posterior.
struct SumMap {
  double (*call)(const void *, double) = nullptr;
  const void *f = nullptr;
  double operator()(double s) const { return call(f, s); }
};

template <class F>
double sum_map_call(const void *f, double s) {
  return (*static_cast<const F *>(f))(s);
}

template <class F>
SumMap sum_map(const F &f) {
  SumMap m;
  m.call = &sum_map_call<F>;
  m.f = &f;
  return m;
}

// The test of one candidate: its uniform, the current log posterior, and,
// once the candidate's evaluation has set it, the map from its likelihood
// sum to its log posterior.  rejected is set where a certificate was found.
struct Certify {
  double u, logu, logpost;
  SumMap to_logpost;
  bool rejected = false;

  Certify(double u_, double logpost_)
      : u(u_), logu(std::log(u_)), logpost(logpost_) {}

  // Whether a candidate whose likelihood sum is at most s_hi certainly
  // fails u <= exp(L' - L).
  bool fails(double s_hi) const {
    if (to_logpost.call == nullptr) return false;
    return ratio_fails(u, logu, to_logpost(s_hi) - logpost);
  }

  // Whether a test whose log ratio is at most d_hi certainly fails u <=
  // exp(d).  u = 0 passes every test.  The margin covers the rounding of
  // log u and of exp (within an ulp each).
  static bool ratio_fails(double u, double logu, double d_hi) {
    if (!(u > 0.0)) return false;
    return d_hi < logu - 1e-9 * (1.0 + std::fabs(logu));
  }
};

// The approximate sum and its bound over rows [0, n), from the survival
// values and relative hazards, or from kept logarithms (la_j = log sl_j,
// lq_j = log(sr_j / sl_j), approx_surv_logs).  ok is false where some row
// has no bound (an end at 0 or 1 other than the exact ones, a difference of
// powers too close to 0, a power near underflow, NaN or infinite input):
// the caller then forms the exact sum.
struct ApproxSum {
  double sum, bound;
  bool ok;
};

ApproxSum approx_loglik(const double *sl, const double *sr, const double *r,
                        long n);
ApproxSum approx_loglik_logs(const double *la, const double *lq,
                             const double *r, long n);
void approx_surv_logs(const double *sl, const double *sr, long n, double *la,
                      double *lq);

// Whether the candidate with these rows is certainly rejected: the bound of
// its sum, then c's test; sets c->rejected.  la, lq: the rows' logarithms,
// or null to form them from sl and sr.
bool certify_rejects(Certify *c, const double *sl, const double *sr,
                     const double *la, const double *lq, const double *r,
                     long n);

// The counts of candidates bounded and certified since the library was
// loaded, into out[0], out[1], and in out[2] 1 where candidates are
// certified at all on this processor (the approximation in vector
// registers of 32 bytes or more), else 0; in out[3], out[4] the same
// counts of the frailty blocks' clusters (count_clusters).
void certify_counts(long *out);

// The frailty blocks' cluster tests.  Each cluster's candidate c is tested
// by its own terms, d = ((S'_c + k'_c) - S_c) - k_c with S_c, S'_c the
// sums of its rows' terms under its current and its candidate frailty and
// k_c, k'_c its frailty kernels.  approx_row_terms gives each row's
// approximate term under its two relative hazards (r1, r2, replaced in
// place by the terms) and its share of the bound (g1, g2; NaN for a row
// without a bound) of any sum of at most most rows; with rx, the rows'
// values are sl^rx and sr^rx as pow forms them, from sl and sr, and the
// relative hazards apply to those (the power form's frailty terms,
// survfunc1 then lpostfthet); a cluster's sums and
// shares then bound S_c and S'_c (cluster_sums), and cluster_fails tells
// whether its test certainly fails.  Nothing here is read unless
// certify_clusters() is true on this processor.
bool certify_clusters();
void approx_row_terms(const double *sl, const double *sr, const double *rx,
                      long n, long most, double *r1, double *g1, double *r2,
                      double *g2);
void count_clusters(long bounded, long certified);

// For the tests: the kernels of width w (0: two lanes, 1: four, 2: eight)
// where the processor has wider ones, the processor's own for w < 0;
// returns the processor's width.
int certify_width(int w);

// The upper bound s_hi of the exact sum from an approximation.
inline double sum_upper(const ApproxSum &a) {
  const double hi = a.sum + a.bound;
  return hi + 4.440892098500626e-16 * std::fabs(hi) + 1e-300;  // 2^-51
}

// The lower bound likewise.
inline double sum_lower(const ApproxSum &a) {
  const double lo = a.sum - a.bound;
  return lo - 4.440892098500626e-16 * std::fabs(lo) - 1e-300;
}

// The approximate sum of rows [j0, j1) of approx_row_terms' terms t and
// shares g, with its bound: 1.01 times the shares' sum (the shares' own
// rounding, a relative n 2^-53, is far inside the 1%).
inline ApproxSum cluster_sums(const double *t, const double *g, long j0,
                              long j1) {
  double s = 0.0, b = 0.0;
  for (long j = j0; j < j1; ++j) {
    s += t[j];
    b += g[j];
  }
  ApproxSum a;
  a.sum = s;
  a.bound = 1.01 * b + 1e-300;
  a.ok = std::isfinite(s) && std::isfinite(a.bound);
  return a;
}

// Whether cluster c's test certainly fails, from the bounds of its current
// sum (cur) and of its candidate's (cand), its kernels k and k_c, and its
// uniform u with log u: rounded addition and subtraction are monotone, so
// d as the block forms it is at most the same operations on the upper
// bound of S' and the lower bound of S.
inline bool cluster_fails(const ApproxSum &cur, const ApproxSum &cand,
                          double k, double k_c, double u, double logu) {
  if (!cur.ok || !cand.ok) return false;
  const double d_hi = ((sum_upper(cand) + k_c) - sum_lower(cur)) - k;
  return Certify::ratio_fails(u, logu, d_hi);
}

}  // namespace icf

#endif
