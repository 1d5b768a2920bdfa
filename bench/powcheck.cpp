// A long comparison of the likelihood's pow (common/pow_parts.h) with the C
// library's own, for bench/pow_parts.R: n arguments from a fixed stream in
// each of a few ranges, and the count of results whose bits differ.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/exports.h"
#include "common/pow_parts.h"

namespace {

struct Stream {
  std::uint64_t state;
  double unit() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  }
};

// Range r of the arguments: (x, y) from two uniforms.
void args(int r, double u, double v, double *x, double *y) {
  switch (r) {
    case 0: *x = u; *y = std::exp(16.0 * v - 8.0); break;       // likelihood
    case 1: *x = 1.0 - std::ldexp(1.0, -1 - static_cast<int>(50 * u));
            *x = *x + (1.0 - *x) * 0.5 * v;
            *y = std::exp(20.0 * v - 10.0); break;                // s near 1
    case 2: *x = std::exp(-std::exp(8.0 * u)); *y = std::exp(6.0 * v - 3.0);
            break;                                                // tiny s
    default: *x = 1.0 + 10.0 * u; *y = std::exp(8.0 * v - 4.0);  // s > 1
  }
}

bool differ(double a, double b) { return std::memcmp(&a, &b, sizeof a) != 0; }

template <class F>
long count_diffs(long n, int r, std::uint64_t seed, F form_pow) {
  Stream g{seed};
  long bad = 0;
  for (long i = 0; i < n; ++i) {
    double x, y;
    args(r, g.unit(), g.unit(), &x, &y);
    if (differ(form_pow(x, y), std::pow(x, y))) ++bad;
  }
  return bad;
}

#if ICF_POW_PARTS
__attribute__((target("fma"))) double fused_pow(double x, double y) {
  using icf::powparts::Fused;
  return Fused::exp_part(x, Fused::log_part(x), y);
}
#endif

double rounded_pow(double x, double y) {
  using icf::powparts::Rounded;
  return Rounded::exp_part(x, Rounded::log_part(x), y);
}

}  // namespace

// kind: the form in use (0 the C library's, 1 rounded, 2 fused); diffs[r]:
// the results of range r (0..3) that differ among n.
ICF_EXPORT void powcheck_(const double *n, const int *seed, int *kind,
                           double *diffs) {
  const icf::PowKind k = icf::pow_kind();
  *kind = k == icf::PowKind::fused ? 2 : k == icf::PowKind::rounded ? 1 : 0;
  const long m = static_cast<long>(*n);
  for (int r = 0; r < 4; ++r) {
    const std::uint64_t s = 1000003ULL * static_cast<std::uint64_t>(*seed) + r;
    long bad = 0;
#if ICF_POW_PARTS
    if (k == icf::PowKind::fused) bad = count_diffs(m, r, s, fused_pow);
#endif
    if (k == icf::PowKind::rounded) bad = count_diffs(m, r, s, rounded_pow);
    diffs[r] = static_cast<double>(bad);
  }
}
