// The loop of a chain: which iterations are saved and where the step traces
// go.
//
// The save list is consulted at entry savecount + 1 only, so saving follows
// it strictly in order, and never beyond its nsave entries: once they are
// used up nothing more is read (a trailing entry that matches no iteration,
// which callers used to append so that the read after the last save stayed
// inside the list, is accepted and never read).
//
// Step traces have one column per iteration (column it - 1 for iteration
// it; the first is never written), or, thinned, nsave + 1 columns: column
// j - 1 after the j-th save, and the last one after the last iteration run.
#ifndef ICFRAIL_CHAIN_H
#define ICFRAIL_CHAIN_H

#include "common/rwstep.h"

namespace icf {

struct SaveList {
  const int32 *isave;
  long nsave;
  bool thin;       // thinned step traces
  long savecount;  // saves made so far
};

inline SaveList save_list(const int32 *isave, int32 nsave, bool thin) {
  SaveList sl = {isave, count(nsave), thin, 0};
  return sl;
}

// The save flag, the chain column and the trace column of iteration it.
inline void begin_iteration(Iteration &itn, SaveList &sl, int32 it) {
  itn.it = it;
  itn.save = sl.savecount < sl.nsave && sl.isave[sl.savecount] == it;
  if (itn.save) itn.col = sl.savecount++;
  itn.trace = !sl.thin ? it - 1 : (itn.save ? itn.col : -1);
  itn.factor = adapt_factor(it);
}

// The column of the thinned traces that holds the steps at the end.
inline long final_trace(const SaveList &sl) { return sl.nsave; }

}  // namespace icf

#endif
