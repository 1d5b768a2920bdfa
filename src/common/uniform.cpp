#include "common/uniform.h"

#include <mutex>

namespace icf {

namespace {

typedef std::uint32_t word;

// Value at load.
word state[seed_size] = {123456789u, 362436069u, 521288629u, 316191069u,
                         987654321u, 458629013u, 582859209u, 438195021u,
                         573658661u, 185639104u, 582619469u, 296736107u};

std::mutex state_lock;

// One step of a KISS kernel on s[0..3], all arithmetic modulo 2^32.
inline word kiss(word *s) {
  s[0] = 69069u * s[0] + 1327217885u;
  s[1] ^= s[1] << 13;
  s[1] ^= s[1] >> 17;
  s[1] ^= s[1] << 5;
  s[2] = 18000u * (s[2] & 65535u) + (s[2] >> 16);
  s[3] = 30903u * (s[3] & 65535u) + (s[3] >> 16);
  return s[0] + s[1] + (s[2] << 16) + s[3];
}

}  // namespace

double unifrnd() {
  std::uint64_t hi, lo;
  {
    std::lock_guard<std::mutex> hold(state_lock);
    hi = kiss(state);
    lo = kiss(state + 4);
  }
  // 53 significant bits remain, so the conversion is exact; 2^-64 scales.
  std::uint64_t bits = ((hi << 32) | lo) & ~static_cast<std::uint64_t>(0x7FF);
  return static_cast<double>(bits) * 5.421010862427522e-20;
}

void seed_put(const int32 *seed) {
  // The seed is read last value first, each value as four little-endian
  // bytes; byte j of that sequence becomes byte (j mod 2)*24 + j/2 of the
  // state read as 48 little-endian bytes, so the even bytes fill words 1-6
  // and the odd bytes words 7-12.
  unsigned char in[4 * seed_size];
  for (int v = 0; v < seed_size; ++v) {
    word x = static_cast<word>(seed[seed_size - 1 - v]);
    for (int b = 0; b < 4; ++b) in[4 * v + b] = (x >> (8 * b)) & 0xFFu;
  }
  word next[seed_size] = {0};
  for (int j = 0; j < 4 * seed_size; ++j) {
    int k = (j % 2) * 24 + j / 2;
    next[k / 4] |= static_cast<word>(in[j]) << (8 * (k % 4));
  }
  std::lock_guard<std::mutex> hold(state_lock);
  for (int w = 0; w < seed_size; ++w) state[w] = next[w];
}

void state_copy(std::uint32_t *words) {
  std::lock_guard<std::mutex> hold(state_lock);
  for (int w = 0; w < seed_size; ++w) words[w] = state[w];
}

}  // namespace icf
