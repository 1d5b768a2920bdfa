// The arguments of mhfrln_, in their positions: the one list from which
// its declaration (harrier/exports.h), definition (harrier/mhfrln.cpp),
// registered arity (harrier/init.cpp) and the fuzz driver's function type
// are built, and the runs it shares with mhfr_ (common/arglist.h, which
// also says how the list is checked).
#ifndef ICFRAIL_MHFRLN_ARGS_H
#define ICFRAIL_MHFRLN_ARGS_H

#include "../common/arglist.h"  // by its path: the fuzz driver includes this too

#define ICF_MHFRLN_ARGS(X, Y) \
  ICF_LEADING_ARGS(X, Y) \
  Y(in, double, ksilogit) \
  Y(in, double, logsigma) \
  Y(in, int32, nclus) \
  Y(in, double, frail) \
  Y(in, int32, clussize) \
  Y(in, int32, nobs) \
  Y(in, double, basleft) \
  Y(in, double, basright) \
  Y(in, double, xmat) \
  Y(in, int32, ncov) \
  Y(in, double, beta) \
  Y(in, double, penmat) \
  Y(in, double, tau) \
  ICF_CHAIN_RESULTS(Y, Y) \
  Y(out, double, frailchain) \
  Y(out, double, frailstep) \
  Y(out, int32, frailacc)

#endif
