// The counts of the block moves among an entry's results: "blockacc" (the
// baseline's) and "frblockacc" (the grid's), each the joint scale move's
// proposals and acceptances, then the block move's; empty when the moves
// are off.
#ifndef ICFRAIL_BLOCK_IO_H
#define ICFRAIL_BLOCK_IO_H

#include "common/baseline_block.h"
#include "common/options.h"
#include "common/rlist.h"

namespace icf {

inline int32 *put_block_outputs(SEXP out, int k, const char *name,
                                const Options &opt) {
  return put_ints(out, k, name, opt.baseline_block ? 4 : 0);
}

inline void block_counts(const BaselineBlock &b, int32 *acc) {
  if (acc == nullptr || !b.on) return;
  acc[0] = b.tries_tau;
  acc[1] = b.acc_tau;
  acc[2] = b.tries_block;
  acc[3] = b.acc_block;
}

}  // namespace icf

#endif
