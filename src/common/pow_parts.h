// x^y in two halves, with the bits of the C library's pow.
//
// The likelihood raises the same survival value s to many relative hazards
// r: the baseline at an interval end stays fixed through every step but the
// baseline's own, while r changes at every candidate.  pow(s, r) is formed
// as exp(r log s) with log s carried to about 68 bits (hi + lo), so the
// logarithm can be formed once per value of s and only the exponential once
// per candidate.  Each half below is the GNU C Library's (as built in 2.36;
// the algorithm dates from 2.28) operation for operation, in two of the
// forms it selects at run time: Fused for processors with fused
// multiply-add and AVX2, which fuses explicitly every product and sum that
// the library's compiler fused, and Rounded for x86-64 processors without
// them, with every product rounded.  exp_part(s, l, r)
// with l = log_part(s) is therefore pow(s, r), bit for bit, for the form
// the library uses; pow_kind() finds that form the first time it is asked
// and checks it (pow_parts.cpp).
//
// Only the main path is reproduced: s a positive normal number and
// 2^-65 <= |r| < 2^63, and a result that neither overflows nor comes near
// underflow (|r log s| < 512).  Every other argument goes to pow itself.
//
// Derived from sysdeps/ieee754/dbl-64/e_pow.c of the GNU C Library 2.36,
// Copyright (C) 2018-2022 Free Software Foundation, Inc.; the GNU C Library
// is free software under the GNU Lesser General Public License, version 2.1
// or later (inst/COPYRIGHTS).  The algorithm and its error bound (0.54 ulp)
// are described there.
#ifndef ICFRAIL_POW_PARTS_H
#define ICFRAIL_POW_PARTS_H

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && \
    defined(__linux__)
#define ICF_POW_PARTS 1
#define ICF_INLINE inline __attribute__((always_inline))
#define ICF_FMA_INLINE inline __attribute__((always_inline, target("fma")))
#else
#define ICF_POW_PARTS 0
#define ICF_INLINE inline
#define ICF_FMA_INLINE inline
#endif

namespace icf {

// log s as hi + lo, |lo| about 2^-15 ulp of hi.
struct LogPart {
  double hi, lo;
};

// Which form of pow the C library runs: its own call (not reproduced
// here), or one of the two reproduced forms.
enum class PowKind { libm, rounded, fused };
PowKind pow_kind();

namespace powparts {

struct LogEntry {
  double invc, logc, logctail;
};
extern const LogEntry log_tab[128];
extern const std::uint64_t exp_tab[256];

// log x = k ln2 + log c + log1p(z/c - 1), ln2 = ln2hi + ln2lo.
constexpr double ln2hi = 0.6931471805598903, ln2lo = 5.497923018708371e-14;
// The polynomial of log1p(r) - r, scaled as it is evaluated.
constexpr double a0 = -0.5, a1 = -0.6666666666666679, a2 = 0.5000000000000007,
                 a3 = 0.7999999995323976, a4 = -0.6666666663487739,
                 a5 = -1.142909628459501, a6 = 1.0000415263675542;
// exp x = 2^(k/128) exp(r), x = k ln2/128 + r; exp(r) - 1 - r to degree 5.
constexpr double invln2n = 184.6649652337873;
constexpr double negln2hin = -0.005415212348111709,
                 negln2lon = -1.2864023111638346e-14;
constexpr double shift = 6755399441055744.0;  // 1.5 2^52: rounds to integer
constexpr double c2 = 0.49999999999996786, c3 = 0.16666666666665886,
                 c4 = 0.0416666808410674, c5 = 0.008333335853059549;
constexpr std::uint64_t off = 0x3fe6955500000000ULL;

ICF_INLINE std::uint64_t bits(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

ICF_INLINE double from_bits(std::uint64_t u) {
  double x;
  std::memcpy(&x, &u, sizeof x);
  return x;
}

// Whether x is a positive normal number (the reproduced path).
ICF_INLINE bool main_x(double x) {
  return (bits(x) >> 52) - 1 < 0x7fe;
}

// Whether 2^-65 <= |y| < 2^63 (nor NaN, nor infinite).
ICF_INLINE bool main_y(double y) {
  return ((bits(y) >> 52) & 0x7ff) - 0x3be < 0x80;
}

// x = 2^k z, z in [off, 2 off); the subinterval i of z holds c, and
// 1/c = invc is exact to 8 bits, so z/c - 1 is exact with a fused product.
struct Reduced {
  double z, kd;
  const LogEntry *t;
};

ICF_INLINE Reduced reduce(double x) {
  const std::uint64_t ix = bits(x);
  const std::uint64_t tmp = ix - off;
  const int i = static_cast<int>((tmp >> (52 - 7)) % 128);
  const int k = static_cast<int>(static_cast<std::int64_t>(tmp) >> 52);
  const std::uint64_t iz = ix - (tmp & (0xfffULL << 52));
  return {from_bits(iz), static_cast<double>(k), &log_tab[i]};
}

// The exponential's table index and scale for the integer k in kd's low
// bits; the result is scale (1 + tmp).
ICF_INLINE double exp_scale(std::uint64_t ki, double *tail) {
  const std::uint64_t idx = 2 * (ki % 128);
  const std::uint64_t top = ki << (52 - 7);
  *tail = from_bits(exp_tab[idx]);
  return from_bits(exp_tab[idx + 1] + top);
}

// Whether exp(ehi) needs the library's special handling: |ehi| >= 512
// (overflow, underflow, results near them) or tiny.  tiny: |ehi| < 2^-54,
// where the result is 1 + ehi.
ICF_INLINE bool exp_main(double ehi, bool *tiny) {
  const std::uint32_t abstop = (bits(ehi) >> 52) & 0x7ff;
  const std::uint32_t d = abstop - 0x3c9;  // 0x3c9: the exponent of 2^-54
  *tiny = d >= 0x80000000u;
  return d < 0x408 - 0x3c9;  // 0x408: the exponent of 512
}

// The form with every product rounded. ----------------------------------

struct Rounded {
  static ICF_INLINE LogPart log_part(double x) {
    const Reduced q = reduce(x);
    // z = zhi + zlo with zhi's low 32 bits zero, so that rhi, rlo and
    // rhi^2 are exact.
    const double zhi =
        from_bits((bits(q.z) + (1ULL << 31)) & (~0ULL << 32));
    const double zlo = q.z - zhi;
    const double rhi = zhi * q.t->invc - 1.0;
    const double rlo = zlo * q.t->invc;
    const double r = rhi + rlo;
    const double t1 = q.kd * ln2hi + q.t->logc;
    const double t2 = t1 + r;
    const double lo1 = q.kd * ln2lo + q.t->logctail;
    const double lo2 = t1 - t2 + r;
    const double ar = a0 * r, ar2 = r * ar, ar3 = r * ar2;
    const double arhi = a0 * rhi, arhi2 = rhi * arhi;
    const double hi = t2 + arhi2;
    const double lo3 = rlo * (ar + arhi);
    const double lo4 = t2 - hi + arhi2;
    const double p =
        ar3 * (a1 + r * a2 + ar2 * (a3 + r * a4 + ar2 * (a5 + r * a6)));
    const double lo = lo1 + lo2 + lo3 + lo4 + p;
    const double y = hi + lo;
    return {y, hi - y + lo};
  }

  // x^y from l = log_part(x); off the main path, pow itself.
  static ICF_INLINE double exp_part(double x, LogPart l, double y) {
    if (!main_x(x) || !main_y(y)) return std::pow(x, y);
    // y l in two pieces, each product exact: y and l.hi split at 27 bits.
    const double yhi = from_bits(bits(y) & (~0ULL << 27));
    const double ylo = y - yhi;
    const double lhi = from_bits(bits(l.hi) & (~0ULL << 27));
    const double llo = l.hi - lhi + l.lo;
    const double ehi = yhi * lhi;
    const double elo = ylo * lhi + y * llo;
    bool tiny;
    if (!exp_main(ehi, &tiny)) return tiny ? 1.0 + ehi : std::pow(x, y);
    double kd = invln2n * ehi + shift;
    const std::uint64_t ki = bits(kd);
    kd -= shift;
    double r = ehi + kd * negln2hin + kd * negln2lon;
    r += elo;
    double tail;
    const double scale = exp_scale(ki, &tail);
    const double r2 = r * r;
    const double tmp =
        tail + r + r2 * (c2 + r * c3) + r2 * r2 * (c4 + r * c5);
    return scale + scale * tmp;
  }
};

// The form with fused multiply-adds, fused where the library's are. ------

struct Fused {
  static ICF_FMA_INLINE LogPart log_part(double x) {
    const Reduced q = reduce(x);
    const double r = __builtin_fma(q.z, q.t->invc, -1.0);
    const double t1 = __builtin_fma(q.kd, ln2hi, q.t->logc);
    const double t2 = t1 + r;
    const double lo1 = __builtin_fma(q.kd, ln2lo, q.t->logctail);
    const double lo2 = t1 - t2 + r;
    const double ar = a0 * r, ar2 = r * ar, ar3 = r * ar2;
    const double hi = t2 + ar2;
    const double lo3 = __builtin_fma(ar, r, -ar2);
    const double lo4 = t2 - hi + ar2;
    // p = ar3 (a1 + r a2 + ar2 (a3 + r a4 + ar2 (a5 + r a6))), its last
    // product fused into the sum of the low parts.
    const double q56 = __builtin_fma(r, a6, a5);
    const double q34 = __builtin_fma(r, a4, a3);
    const double q12 = __builtin_fma(r, a2, a1);
    const double inner = __builtin_fma(ar2, q56, q34);
    const double outer = __builtin_fma(ar2, inner, q12);
    const double lo = __builtin_fma(ar3, outer, lo1 + lo2 + lo3 + lo4);
    const double y = hi + lo;
    return {y, hi - y + lo};
  }

  static ICF_FMA_INLINE double exp_part(double x, LogPart l, double y) {
    if (!main_x(x) || !main_y(y)) return std::pow(x, y);
    const double ehi = y * l.hi;
    const double elo = __builtin_fma(y, l.lo, __builtin_fma(y, l.hi, -ehi));
    bool tiny;
    if (!exp_main(ehi, &tiny)) return tiny ? 1.0 + ehi : std::pow(x, y);
    double kd = __builtin_fma(ehi, invln2n, shift);
    const std::uint64_t ki = bits(kd);
    kd -= shift;
    double r = __builtin_fma(kd, negln2hin, ehi);
    r = __builtin_fma(kd, negln2lon, r);
    r += elo;
    double tail;
    const double scale = exp_scale(ki, &tail);
    const double r2 = r * r;
    const double tmp0 = __builtin_fma(r2, __builtin_fma(r, c3, c2), tail + r);
    const double tmp =
        __builtin_fma(r2 * r2, __builtin_fma(r, c5, c4), tmp0);
    return __builtin_fma(scale, tmp, scale);
  }
};

// pow itself: log_part keeps nothing.
struct Libm {
  static ICF_INLINE LogPart log_part(double) { return {0.0, 0.0}; }
  static ICF_INLINE double exp_part(double x, LogPart, double y) {
    return std::pow(x, y);
  }
};

}  // namespace powparts
}  // namespace icf

#endif
