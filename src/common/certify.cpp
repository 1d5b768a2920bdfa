// The approximate likelihood sum behind certified rejection (certify.h).
//
// With a = log sl, q = sr / sl and d = r log q <= 0, an observation's term is
//     t = log(sl^r - sr^r) = r a + log(1 - e^d),
// formed here in vector registers with a logarithm and an exponential of
// our own, each accurate to a relative eps = 2^-26 (the truncation of its
// series plus its rounding, generously rounded up).  t is never a result:
// it only decides whether the exact sum must be formed, and a bound far
// below the typical distance between L' - L and log u is all it needs.
//
// log x: x = 2^e m with m in [1/sqrt 2, sqrt 2), f = m - 1 (exact, Sterbenz),
// s = f / (2 + f), log m = 2 atanh s = 2 s sum_k s^2k / (2k + 1); |s| <=
// 0.1716, s^2 <= 0.02944, and the series cut after s^8 / 9 leaves a
// relative 0.02944^5 / 11 / (1 - s^2) < 2.2e-9; where e != 0 the result
// is at least log 2 - 0.347 in size, so the error stays relative.
// exp d (d in [-708, 0]): k = nearest integer to d / log 2, rr = d - k log 2
// with log 2 split so that k log2_hi is exact (Cody and Waite 1980), |rr| <=
// 0.347, e^rr by Taylor to degree 7 (remainder below e^0.694 0.347^8 / 8! <
// 1.1e-8 relative), times 2^k built in the exponent field.
//
// The bound per row, to first order (the second-order parts are far below
// the safety factor 4 applied to the whole):
//   - the exact term as the sampler forms it: pow within an ulp of each
//     power (a relative 2^-50 is taken), the difference rounded, the log
//     within an ulp, so with rho = 2^-50 (1 + e^d) / (1 - e^d) + 2^-53 the
//     relative error of the difference, |t_exact - t| <= 2 rho + 2^-51 |t|;
//     the difference must not be near 0 (1 - e^d >= 2^-40) and sl^r must be
//     far from underflow (r a > -600), or no bound is given;
//   - the approximation: r a to 1.01 eps |r a|, log q to 2^-52 + eps |log q|
//     (q itself rounded), so d to r 2^-52 + 1.01 (eps + 2^-52) |d|; e^d to
//     that times e^d plus eps e^d; log(1 - e^d) moves by the error of e^d
//     over 1 - e^d (its sensitivity), plus the rounding of 1 - e^d and the
//     log's own eps; the term's sum rounded;
//   - both parts of t are <= 0, so |r a| + |log(1 - e^d)| = |t|, and with
//     e^d <= 1 and 1/(1 - e^d) <= 2^-E for 1 - e^d = 2^E M (M in [1, 2)),
//     the row's bound is at most
//         4 (2 eps |t| + 2^-E (2^-50 r + 2 eps (|d| + 1)) + 2^-49);
//     the first-order reading needs the second part below 1/16, or no
//     bound is given;
//   - each of the two sums of n terms rounded: n 2^-53 times the sum of
//     |t| and the bounds.
// Ends: sr = +0 gives t = r a exactly as the exact form's log(sl^r - 0);
// sl = 1 gives a = 0, as pow(1, r) = 1.  Any other end (sl or sr at 0 or
// subnormal, sr >= sl, NaN) marks the row as without bound.
//
// References:
//   Cody WJ, Waite W (1980) Software Manual for the Elementary Functions.
//     Prentice-Hall, Englewood Cliffs.
//   Higham NJ (2002) Accuracy and Stability of Numerical Algorithms, 2nd
//     ed.  SIAM, Philadelphia (sections 3.1 and 4.2 for the sums).
#include "common/certify.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

// The kernels are compiled twice, for the x86-64 baseline and for AVX2,
// the second chosen at run time where the processor has it; it clears the
// upper halves of the vector registers before it returns, so that the
// code that follows, compiled for the baseline, runs at its own speed.
#if defined(ICF_HAVE_CLONES) && defined(__x86_64__)
#define ICF_AVX2 1
#endif

namespace icf {

namespace {

constexpr long lanes = 4;
typedef double vd __attribute__((vector_size(lanes * sizeof(double))));
typedef long long vl __attribute__((vector_size(lanes * sizeof(long long))));

constexpr double two25 = 2.9802322387695312e-08;  // 2^-25
constexpr double two40 = 9.094947017729282e-13;   // 2^-40
constexpr double two49 = 1.7763568394002505e-15;  // 2^-49
constexpr double two50 = 8.881784197001252e-16;   // 2^-50
constexpr double two53 = 1.1102230246251565e-16;  // 2^-53

#define ICF_INLINE inline __attribute__((always_inline))
#pragma GCC diagnostic ignored "-Wpsabi"

// The helpers are always inlined, so that each clone keeps its vectors in
// its own registers (no vector crosses a call between two instruction sets).
ICF_INLINE vd splat(double x) { return vd{x, x, x, x}; }
ICF_INLINE vl splat_l(long long x) { return vl{x, x, x, x}; }

ICF_INLINE vd vabs(vd x) { return (vd)((vl)x & splat_l(0x7FFFFFFFFFFFFFFFLL)); }

ICF_INLINE vd load(const double *p) {
  vd v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// log x for positive normal x.  The exponent field becomes a double by
// placing it under the bits of 2^52 (no conversion instruction needed).
ICF_INLINE vd vlog(vd x) {
  const vl bits = (vl)x;
  const vd two52 = splat(4503599627370496.0);
  vd e = ((vd)((bits >> 52) | (vl)two52) - two52) - splat(1023.0);
  vd m = (vd)((bits & splat_l(0x000FFFFFFFFFFFFFLL)) |
              splat_l(0x3FF0000000000000LL));
  const vl big = m > splat(1.4142135623730951);
  m = big ? m * splat(0.5) : m;
  e = big ? e + splat(1.0) : e;
  const vd f = m - splat(1.0);
  const vd s = f / (f + splat(2.0));
  const vd z = s * s;
  vd p = splat(1.0 / 9.0);
  p = p * z + splat(1.0 / 7.0);
  p = p * z + splat(1.0 / 5.0);
  p = p * z + splat(1.0 / 3.0);
  p = p * z + splat(1.0);
  return e * splat(0.6931471805599453) + (s + s) * p;
}

// e^d for d in [-708, 0].
ICF_INLINE vd vexp(vd d) {
  // Adding 1.5 2^52 rounds to an integer k, which then sits in the low
  // bits of the sum: their difference from those of 1.5 2^52 is k.
  const vd shift = splat(6755399441055744.0);
  const vd ks = d * splat(1.4426950408889634) + shift;
  const vd k = ks - shift;
  const vd rr = (d - k * splat(6.93147180369123816490e-01)) -
                k * splat(1.90821492927058770002e-10);
  vd p = splat(1.0 / 5040.0);
  p = p * rr + splat(1.0 / 720.0);
  p = p * rr + splat(1.0 / 120.0);
  p = p * rr + splat(1.0 / 24.0);
  p = p * rr + splat(1.0 / 6.0);
  p = p * rr + splat(0.5);
  p = p * rr + splat(1.0);
  p = p * rr + splat(1.0);
  const vl ki = (vl)ks - (vl)shift;
  return p * (vd)((ki + splat_l(1023)) << 52);
}

// a = log sl and log q, q = sr / sl, of four rows; NaN where a row has no
// bound, -Inf for q where sr = +0.
ICF_INLINE void logs4(vd sl, vd sr, vd *la, vd *lq) {
  const vd nan = splat(NAN);
  const vl okl = (sl >= splat(DBL_MIN)) & (sl <= splat(1.0));
  *la = okl ? vlog(okl ? sl : splat(1.0)) : nan;
  const vl zero = (vl)sr == splat_l(0);
  const vl okr = okl & (sr >= splat(DBL_MIN)) & (sr < sl);
  const vd q = okr ? sr / sl : splat(0.5);
  const vd lg = vlog(q);
  *lq = okr ? lg : (zero & okl ? splat(-HUGE_VAL) : nan);
}

struct Acc {
  vd sum = splat(0.0), abs = splat(0.0), weight = splat(0.0);
  vl bad = splat_l(0);
};

// The terms of a block of rows into acc: their sum, the sum of their
// absolute values and the sum of the weights of their bounds (the head
// comment).
ICF_INLINE void rows4(vd la, vd lq, vd r, Acc &acc) {
  const vd zero = splat(0.0), one = splat(1.0);
  const vd ra = r * la;
  const vl open = lq == splat(-HUGE_VAL);
  const vd d = open ? zero : r * lq;
  const vl under = d < splat(-708.0);
  const vd e = vexp(under ? splat(-708.0) : (d == d ? d : zero));
  const vd om = one - ((under | open) ? zero : e);
  const vl far = om >= splat(two40);
  const vd t = ra + vlog(far ? om : one);
  const vd at = vabs(t);
  // 1/om <= 2^-E for om = 2^E M, M in [1, 2): no division needed.
  const vd inv = (vd)(splat_l(0x7FE0000000000000LL) -
                      ((vl)om & splat_l(0x7FF0000000000000LL)));
  const vd w = (r * splat(two50) + (one - d) * splat(two25)) * inv;
  acc.sum += t;
  acc.abs += at;
  acc.weight += w;
  acc.bad |= ~(ra > splat(-600.0)) | ~far | ~(w <= splat(0.0625)) |
             (d != d) | ~(at < splat(HUGE_VAL));
}

ICF_INLINE ApproxSum finish(const Acc &acc, long n) {
  double s = 0.0, a = 0.0, w = 0.0;
  bool bad = false;
  for (long i = 0; i < lanes; ++i) {
    s += acc.sum[i];
    a += acc.abs[i];
    w += acc.weight[i];
    bad = bad || acc.bad[i] != 0;
  }
  const double m = static_cast<double>(n + lanes);
  const double b = 4.0 * (two25 * a + w + m * two49);
  ApproxSum out;
  out.sum = s;
  out.bound = 1.01 * (b + 2.0 * m * two53 * (a + b)) + 1e-300;
  out.ok = !bad && std::isfinite(s) && std::isfinite(out.bound);
  return out;
}

// The padding of a last, partial block: rows with term 0.
ICF_INLINE void pad(const double *x, long m, double fill, double *out) {
  for (long i = 0; i < lanes; ++i) out[i] = i < m ? x[i] : fill;
}

ICF_INLINE void surv_logs_body(const double *sl, const double *sr, long n,
                               double *la, double *lq) {
  for (long j = 0; j < n; j += lanes) {
    double bl[lanes], br[lanes], ol[lanes], oq[lanes];
    const long m = n - j < lanes ? n - j : lanes;
    pad(sl + j, m, 1.0, bl);
    pad(sr + j, m, 0.0, br);
    vd a, q;
    logs4(load(bl), load(br), &a, &q);
    std::memcpy(ol, &a, sizeof a);
    std::memcpy(oq, &q, sizeof q);
    for (long i = 0; i < m; ++i) {
      la[j + i] = ol[i];
      lq[j + i] = oq[i];
    }
  }
}

ICF_INLINE ApproxSum loglik_logs_body(const double *la, const double *lq,
                                      const double *r, long n) {
  Acc acc;
  long j = 0;
  for (; j + lanes <= n; j += lanes)
    rows4(load(la + j), load(lq + j), load(r + j), acc);
  if (j < n) {
    double a[lanes], q[lanes], rr[lanes];
    pad(la + j, n - j, 0.0, a);
    pad(lq + j, n - j, -HUGE_VAL, q);
    pad(r + j, n - j, 1.0, rr);
    rows4(load(a), load(q), load(rr), acc);
  }
  return finish(acc, n);
}

ICF_INLINE ApproxSum loglik_body(const double *sl, const double *sr,
                                 const double *r, long n) {
  Acc acc;
  long j = 0;
  vd la, lq;
  for (; j + lanes <= n; j += lanes) {
    logs4(load(sl + j), load(sr + j), &la, &lq);
    rows4(la, lq, load(r + j), acc);
  }
  if (j < n) {
    double a[lanes], b[lanes], rr[lanes];
    pad(sl + j, n - j, 1.0, a);
    pad(sr + j, n - j, 0.0, b);
    pad(r + j, n - j, 1.0, rr);
    logs4(load(a), load(b), &la, &lq);
    rows4(la, lq, load(rr), acc);
  }
  return finish(acc, n);
}


#ifdef ICF_AVX2
__attribute__((target("avx2"))) void surv_logs_avx2(const double *sl,
                                                    const double *sr, long n,
                                                    double *la, double *lq) {
  surv_logs_body(sl, sr, n, la, lq);
  __builtin_ia32_vzeroupper();
}

__attribute__((target("avx2"))) ApproxSum loglik_logs_avx2(const double *la,
                                                          const double *lq,
                                                          const double *r,
                                                          long n) {
  const ApproxSum a = loglik_logs_body(la, lq, r, n);
  __builtin_ia32_vzeroupper();
  return a;
}

__attribute__((target("avx2"))) ApproxSum loglik_avx2(const double *sl,
                                                     const double *sr,
                                                     const double *r, long n) {
  const ApproxSum a = loglik_body(sl, sr, r, n);
  __builtin_ia32_vzeroupper();
  return a;
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

}  // namespace

void approx_surv_logs(const double *sl, const double *sr, long n, double *la,
                      double *lq) {
#ifdef ICF_AVX2
  if (has_avx2()) return surv_logs_avx2(sl, sr, n, la, lq);
#endif
  surv_logs_body(sl, sr, n, la, lq);
}

ApproxSum approx_loglik_logs(const double *la, const double *lq,
                             const double *r, long n) {
#ifdef ICF_AVX2
  if (has_avx2()) return loglik_logs_avx2(la, lq, r, n);
#endif
  return loglik_logs_body(la, lq, r, n);
}

ApproxSum approx_loglik(const double *sl, const double *sr, const double *r,
                        long n) {
#ifdef ICF_AVX2
  if (has_avx2()) return loglik_avx2(sl, sr, r, n);
#endif
  return loglik_body(sl, sr, r, n);
}

namespace {
// Candidates bounded and candidates certified since the library was
// loaded (the test probe reads them); only the sampler's calling thread
// certifies.
long counted[2] = {0, 0};
}  // namespace

void certify_counts(long *out) {
  out[0] = counted[0];
  out[1] = counted[1];
}

bool certify_rejects(Certify *c, const double *sl, const double *sr,
                     const double *la, const double *lq, const double *r,
                     long n) {
  if (c == nullptr || !(c->u > 0.0) || c->to_logpost.call == nullptr)
    return false;
  ++counted[0];
  const ApproxSum a = la != nullptr ? approx_loglik_logs(la, lq, r, n)
                                    : approx_loglik(sl, sr, r, n);
  if (!a.ok || !c->fails(sum_upper(a))) return false;
  ++counted[1];
  c->rejected = true;
  return true;
}

}  // namespace icf
