// Reseeding the uniform generator from the wall clock.
#include <sys/time.h>

#include "kestrel/exports.h"
#include "common/uniform.h"

namespace kes {

// Milliseconds since 1970-01-01 UTC, the microseconds rounded to the nearest
// millisecond (halves upward), computed in 32-bit wrap-around arithmetic and
// folded into [0, 2^31 - 1]; it advances 1000 times a second.
icf::int32 count_of_time(std::uint32_t sec, std::uint32_t usec) {
  std::uint32_t c = sec * 1000u + (usec * 1000u + 500000u) / 1000000u;
  // A negative 32-bit count gets 2^31 added, which clears the sign bit.
  return static_cast<icf::int32>(c & 0x7FFFFFFFu);
}

icf::int32 clock_count() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return count_of_time(static_cast<std::uint32_t>(tv.tv_sec),
                       static_cast<std::uint32_t>(tv.tv_usec));
}

// Seed value i (1-based) is c + 37 (i - 1), wrapping in 32 bits: near 2^31
// the values pass into negative integers and are put as they are.
void seed_from_count(icf::int32 c, icf::int32 *seed) {
  for (int i = 0; i < icf::seed_size; ++i)
    seed[i] = static_cast<icf::int32>(static_cast<std::uint32_t>(c) +
                                      37u * static_cast<std::uint32_t>(i));
}

}  // namespace kes

// The seed array lives in automatic storage, so obtaining it cannot fail and
// the routine has no failure path that would end R's process.
ICF_EXPORT void init_random_seed_() {
  icf::int32 seed[icf::seed_size];
  kes::seed_from_count(kes::clock_count(), seed);
  icf::seed_put(seed);
}
