// The arguments of mhfr_, in their positions: the one list from which its
// declaration (kestrel/exports.h), definition (kestrel/mhfr.cpp),
// registered arity (kestrel/init.cpp) and the fuzz driver's function type
// are built, and the runs it shares with mhfrln_ (common/arglist.h, which
// also says how the list is checked).
#ifndef ICFRAIL_MHFR_ARGS_H
#define ICFRAIL_MHFR_ARGS_H

#include "../common/arglist.h"  // by its path: the fuzz driver includes this too

#define ICF_MHFR_ARGS(X, Y) \
  ICF_LEADING_ARGS(X, Y) \
  Y(in, double, taufr) \
  Y(in, double, ksilogit) \
  Y(in, double, logsigma) \
  Y(in, int32, ncoeffr) \
  Y(in, double, phifrtrans) \
  Y(in, double, phifrraw) \
  Y(in, double, phifrmean) \
  Y(in, double, wbasisfr) \
  Y(in, int32, ngrid) \
  Y(in, int32, nclus) \
  Y(in, double, frail) \
  Y(in, double, frgrid) \
  Y(in, int32, clussize) \
  Y(in, int32, nobs) \
  Y(in, double, basleft) \
  Y(in, double, basright) \
  Y(in, double, xmat) \
  Y(in, int32, ncov) \
  Y(in, double, beta) \
  Y(in, double, penmat) \
  Y(in, double, penmatfr) \
  Y(in, double, tau) \
  ICF_CHAIN_RESULTS(Y, Y) \
  Y(out, double, phifrrawchain) \
  Y(out, int32, phifrrawacc) \
  Y(out, double, phifrrawstep) \
  Y(out, double, taufrchain) \
  Y(out, double, frailchain) \
  Y(out, double, frailstep) \
  Y(out, int32, frailacc)

#endif
