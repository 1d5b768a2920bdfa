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
//   - with |t|' = |r a| + |log(1 - e^d)| (= |t| but where sl is a few ulps
//     above 1, the mixture's rounding at a time-0 end), e^d <= 1 and
//     1/(1 - e^d) <= 2^-E for 1 - e^d = 2^E M (M in [1, 2)), the row's
//     bound is at most
//         4 (2 eps |t|' + 2^-E (2^-50 r + 2 eps (|d| + 1)) + 2^-49);
//     the first-order reading needs the second part below 1/16, or no
//     bound is given;
//   - each of the two sums of n terms rounded: n 2^-53 times the sum of
//     |t|' and the bounds.
// The frailty blocks' rows (approx_row_terms with rx) are powers of powers:
// the exact form raises SL = pow(sl, rx) and SR = pow(sr, rx) to e, and the
// approximation forms the term at r = e rx from sl and sr.  To first order
// that adds, beyond the bound above: the rounding of r (2^-53 of |r a| and
// of |d|), and each inner power's relative 2^-50, which e carries into
// e log SL (e 2^-50) and into (SR/SL)^e (a relative e 2^-49, times the
// sensitivity 1/(1 - e^d)); both go into the row's weight, so that the
// test of 1/16 covers them too.  A row whose inner powers come near
// underflow or overflow (|rx a| >= 600, rx log sr <= -700 short of an
// open interval) has no bound, nor has one whose power at r would
// overflow (r a >= 600).
// Ends: sr = +0 gives t = r a exactly as the exact form's log(sl^r - 0);
// sl = 1 gives a = 0, as pow(1, r) = 1.  Any other end (sl or sr at 0 or
// subnormal, sl more than 2^-40 above 1, sr >= sl, NaN) marks the row as
// without bound.  Nothing formed
// here reaches a result (ARCHITECTURE.md, "Invariants", rule 8), so the
// lanes may sum in any order and the code may differ between the widths.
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

// The kernels are compiled for the x86-64 baseline, for AVX2 and for
// AVX-512, the widest the processor has chosen at run time; the wide ones
// clear the upper halves of the vector registers before they return, so
// that the code that follows, compiled for the baseline, runs at its own
// speed (without it, pow and log after them ran up to twice as slow).
// (GCC's target pragmas; another compiler gets the baseline kernels, and
// certifies nothing.)
#if defined(ICF_HAVE_CLONES) && defined(__x86_64__) && defined(__GNUC__) && \
    !defined(__clang__)
#define ICF_AVX2 1
#endif

namespace icf {

namespace {

constexpr double two25 = 2.9802322387695312e-08;  // 2^-25
constexpr double two40 = 9.094947017729282e-13;   // 2^-40
constexpr double two49 = 1.7763568394002505e-15;  // 2^-49
constexpr double two50 = 8.881784197001252e-16;   // 2^-50
constexpr double two53 = 1.1102230246251565e-16;  // 2^-53

#define ICF_INLINE inline __attribute__((always_inline))

// Two lanes for the baseline (SSE2, or any other processor's 16-byte
// vectors), four under AVX2 and eight under AVX-512, each width's kernels
// and their entries compiled for its own instruction set.
namespace w2 {
constexpr long lanes = 2;
typedef double vd __attribute__((vector_size(lanes * sizeof(double))));
typedef long long vl __attribute__((vector_size(lanes * sizeof(long long))));
#include "common/certify_kernels.h"
}  // namespace w2

#ifdef ICF_AVX2
// The entries of one wide width w: each clears the upper halves of the
// vector registers before it returns.
#define ICF_WIDE(w, suffix)                                                 \
  void surv_logs_##suffix(const double *sl, const double *sr, long n,       \
                          double *la, double *lq) {                         \
    w::surv_logs_body(sl, sr, n, la, lq);                                   \
    __builtin_ia32_vzeroupper();                                            \
  }                                                                         \
  ApproxSum loglik_logs_##suffix(const double *la, const double *lq,        \
                                 const double *r, long n) {                 \
    const ApproxSum a = w::loglik_logs_body(la, lq, r, n);                  \
    __builtin_ia32_vzeroupper();                                            \
    return a;                                                               \
  }                                                                         \
  ApproxSum loglik_##suffix(const double *sl, const double *sr,             \
                            const double *r, long n) {                      \
    const ApproxSum a = w::loglik_body(sl, sr, r, n);                       \
    __builtin_ia32_vzeroupper();                                            \
    return a;                                                               \
  }                                                                         \
  void row_terms_##suffix(const double *sl, const double *sr,              \
                          const double *rx, long n, double grow,            \
                          double *r1, double *g1, double *r2, double *g2) { \
    w::row_terms_body(sl, sr, rx, n, grow, r1, g1, r2, g2);                 \
    __builtin_ia32_vzeroupper();                                            \
  }

#pragma GCC push_options
#pragma GCC target("avx2")
namespace w4 {
constexpr long lanes = 4;
typedef double vd __attribute__((vector_size(lanes * sizeof(double))));
typedef long long vl __attribute__((vector_size(lanes * sizeof(long long))));
#include "common/certify_kernels.h"
}  // namespace w4
ICF_WIDE(w4, avx2)
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq")
namespace w8 {
constexpr long lanes = 8;
typedef double vd __attribute__((vector_size(lanes * sizeof(double))));
typedef long long vl __attribute__((vector_size(lanes * sizeof(long long))));
#include "common/certify_kernels.h"
}  // namespace w8
ICF_WIDE(w8, avx512)
#pragma GCC pop_options
#undef ICF_WIDE

// 2: AVX-512 (with its 64-bit integer conversions of masks, without which
// the compiler forms the eight-lane comparisons one lane at a time), 1:
// AVX2, 0: the baseline.
int native_width() {
  static const int w = __builtin_cpu_supports("avx512f") &&
                               __builtin_cpu_supports("avx512dq")
                           ? 2
                           : __builtin_cpu_supports("avx2") ? 1 : 0;
  return w;
}
#else
int native_width() { return 0; }
#endif

// A narrower width than the processor's, where the test probe asks for one
// (certify_width), so that the tests reach every width's kernels.
int narrowed = -1;

inline int width() {
  const int w = native_width();
  return narrowed >= 0 && narrowed < w ? narrowed : w;
}

}  // namespace

int certify_width(int w) {
  narrowed = w;
  return native_width();
}

void approx_surv_logs(const double *sl, const double *sr, long n, double *la,
                      double *lq) {
#ifdef ICF_AVX2
  if (width() == 2) return surv_logs_avx512(sl, sr, n, la, lq);
  if (width() == 1) return surv_logs_avx2(sl, sr, n, la, lq);
#endif
  w2::surv_logs_body(sl, sr, n, la, lq);
}

ApproxSum approx_loglik_logs(const double *la, const double *lq,
                             const double *r, long n) {
#ifdef ICF_AVX2
  if (width() == 2) return loglik_logs_avx512(la, lq, r, n);
  if (width() == 1) return loglik_logs_avx2(la, lq, r, n);
#endif
  return w2::loglik_logs_body(la, lq, r, n);
}

ApproxSum approx_loglik(const double *sl, const double *sr, const double *r,
                        long n) {
#ifdef ICF_AVX2
  if (width() == 2) return loglik_avx512(sl, sr, r, n);
  if (width() == 1) return loglik_avx2(sl, sr, r, n);
#endif
  return w2::loglik_body(sl, sr, r, n);
}

void approx_row_terms(const double *sl, const double *sr, const double *rx,
                      long n, long most, double *r1, double *g1, double *r2,
                      double *g2) {
  const double grow = 2.0 * static_cast<double>(most + 8) * two53;
#ifdef ICF_AVX2
  if (width() == 2)
    return row_terms_avx512(sl, sr, rx, n, grow, r1, g1, r2, g2);
  if (width() == 1)
    return row_terms_avx2(sl, sr, rx, n, grow, r1, g1, r2, g2);
#endif
  w2::row_terms_body(sl, sr, rx, n, grow, r1, g1, r2, g2);
}

namespace {

// Candidates bounded and candidates certified since the library was
// loaded, then the same for the clusters of the frailty blocks (the test
// probe reads them); only the sampler's calling thread counts.
long counted[4] = {0, 0, 0, 0};

// Whether the approximation is cheap enough against the exact sum to be
// worth trying: with vector registers of 32 bytes or more.  In two lanes
// it costs about as much as the powers it would save.
bool approx_pays() { return width() >= 1; }

}  // namespace

void certify_counts(long *out) {
  out[0] = counted[0];
  out[1] = counted[1];
  out[2] = approx_pays() ? 1 : 0;
  out[3] = counted[2];
  out[4] = counted[3];
}

bool certify_clusters() { return approx_pays(); }

void count_clusters(long bounded, long certified) {
  counted[2] += bounded;
  counted[3] += certified;
}

bool certify_rejects(Certify *c, const double *sl, const double *sr,
                     const double *la, const double *lq, const double *r,
                     long n) {
  if (c == nullptr || !(c->u > 0.0) || c->to_logpost.call == nullptr ||
      !approx_pays())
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
