// The library's own uniform generator, used for the accept/reject tests.
//
// Two KISS kernels (a congruential word, a xorshift word and two
// multiply-with-carry words each) give the high and the low 32 bits of a
// 64-bit word; its lowest 11 bits are cleared and the rest scaled by 2^-64,
// which gives a multiple of 2^-53 in [0, 1).  The state is twelve words; the
// last four take part in seeding only.  It lives in static storage of the
// library, so it starts from its fixed value whenever the library is loaded,
// runs on from call to call, and is independent of R's seed.  A lock guards
// every draw and every seed put.
#ifndef ICFRAIL_UNIFORM_H
#define ICFRAIL_UNIFORM_H

#include "common/frame.h"

namespace icf {

const int seed_size = 12;

// One uniform in [0, 1).
double unifrnd();

// Replace the state by a seed of seed_size values (not validated).
void seed_put(const int32 *seed);

// A copy of the twelve state words, for inspection.
void state_copy(std::uint32_t *words);

// The seed size query.
inline int seed_size_query() { return seed_size; }

}  // namespace icf

#endif
