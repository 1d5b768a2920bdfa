#include "common/exports.h"
#include "common/uniform.h"

// Puts a seed of twelve integers into the uniform generator, exactly as the
// clock seeding does.  This lets R make a chain reproducible and give each
// parallel chain its own stream: a fresh worker process would otherwise start
// every chain from the same state at load.
ICF_EXPORT void uniformseed_(const icf::int32 *seed) { icf::seed_put(seed); }
