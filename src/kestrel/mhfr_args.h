// The arguments of mhfr_, in their positions (common/arglist.h): the one
// list from which the declaration (kestrel/exports.h), the definition
// (kestrel/mhfr.cpp), the registration's arity (kestrel/init.cpp) and the
// fuzz driver's function type are built.  R/sampler_args.R holds the same list with
// each array's length, and man/icfrail-libraries.Rd documents it;
// tests/testthat/test-libraries-page.R checks the three against one
// another.  Position 3 is nsave, the number of entries of isave: saving
// reads no entry beyond it (common/chain.h).  The runs it shares with
// mhfrln_ (positions 1-10, the first results) are common/arglist.h's.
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
