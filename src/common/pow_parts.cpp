// Which form of pow the C library runs (pow_parts.h), found once per
// process: the form this processor would select, then checked against pow
// itself on arguments where the two forms differ in their last bit and on a
// fixed stream of arguments in the likelihood's range.  A library whose pow
// is neither form (another C library, another version, or a selection
// changed by the library's tunables) fails the check and pow itself is
// called.  ICFRAIL_POW=libm in the environment makes that choice by hand.
#include "common/pow_parts.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace icf {

namespace {

#if ICF_POW_PARTS

// (x, y) with pow(x, y) one unit in the last place apart in the two forms
// (found by search).
const std::uint64_t split_args[][2] = {
    {0x3fd4e0d64dfd70e1ULL, 0x3f9624f66b47477bULL},
    {0x3fd5fe56aad81d61ULL, 0x3fd29edf4c676c36ULL},
    {0x3fd41bfa5a6d04f3ULL, 0x3fc35e5f41c65b9bULL},
    {0x3febae14eee9e5ecULL, 0x3fea01760bdbd6baULL},
    {0x3fdc337c7b8f310bULL, 0x40004edbcdf38bf7ULL},
    {0x3ee3cb049d27715bULL, 0x3f93d3326ba0916eULL},
    {0x3fa0c19480ac7c75ULL, 0x4030860caeb0517dULL},
    {0x3fecef069f61026eULL, 0x4030a40580fcb3a1ULL},
    {0x3fecf7b517adfdf5ULL, 0x3fd21c8f125bea16ULL},
    {0x3fe06dd508504d7eULL, 0x3fd93c8eeb6de98fULL},
    {0x3fc6e2ae834b7105ULL, 0x4012ff45794d9057ULL},
    {0x3fe102fcf464db34ULL, 0x401dd114229d7916ULL},
    {0x3fe48e3610b4f6b1ULL, 0x3f9d3f603d6f70efULL},
    {0x3fddd5741fec0f17ULL, 0x3ff0de42f26dc3d7ULL},
    {0x3fb38929099242cdULL, 0x3fb17b69f8888990ULL},
    {0x3feaccf4b11f6b1aULL, 0x4010703c4dd05a33ULL},
    {0x3f9095e98c95aac9ULL, 0x3f98d2f0dac071ceULL},
    {0x3f95eed87acdb84eULL, 0x40051b8b1329b9fcULL},
    {0x3fee0bcf42d7ea58ULL, 0x40386f3dd1b5a82bULL},
    {0x3fef7863fb915ab1ULL, 0x3fc650ef9819d6e8ULL},
    {0x3fa15606c3d0e31eULL, 0x400ccf05ef039253ULL},
    {0x3fe75af371385e9aULL, 0x3f9d10c3270ea844ULL},
    {0x3fe4db540e8830dcULL, 0x3f93343d206bfeb2ULL},
    {0x3fef49445101862eULL, 0x3fd829acea3a629aULL},
};

// x in (0, 1), y = exp(u), u in (-8, 8): pseudo-random, always the same.
struct ArgStream {
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  double unit() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;  // 2^53
  }
};

constexpr int nstream = 4096;

bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

template <class F>
bool agrees(F form_pow) {
  for (const auto &a : split_args) {
    const double x = powparts::from_bits(a[0]), y = powparts::from_bits(a[1]);
    if (!same(form_pow(x, y), std::pow(x, y))) return false;
  }
  ArgStream g;
  for (int i = 0; i < nstream; ++i) {
    const double x = g.unit();
    const double y = std::exp(16.0 * g.unit() - 8.0);
    if (!same(form_pow(x, y), std::pow(x, y))) return false;
  }
  return true;
}

__attribute__((target("fma"))) double fused_pow(double x, double y) {
  return powparts::Fused::exp_part(x, powparts::Fused::log_part(x), y);
}

double rounded_pow(double x, double y) {
  return powparts::Rounded::exp_part(x, powparts::Rounded::log_part(x), y);
}

PowKind find_kind() {
  const char *env = std::getenv("ICFRAIL_POW");
  if (env != nullptr && std::strcmp(env, "libm") == 0) return PowKind::libm;
  __builtin_cpu_init();
  if (__builtin_cpu_supports("fma") && __builtin_cpu_supports("avx2") &&
      agrees(fused_pow))
    return PowKind::fused;
  if (agrees(rounded_pow)) return PowKind::rounded;
  return PowKind::libm;
}

#else

PowKind find_kind() { return PowKind::libm; }

#endif

}  // namespace

PowKind pow_kind() {
  static const PowKind kind = find_kind();
  return kind;
}

}  // namespace icf
