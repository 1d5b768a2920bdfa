// The arguments of mhfrln_, in their positions (common/arglist.h): the one
// list from which the declaration (harrier/exports.h), the definition
// (harrier/mhfrln.cpp), the registration's arity (harrier/init.cpp) and the
// fuzz driver's function type are built.  R/sampler_args.R holds the same list with
// each array's length, and man/icfrail-libraries.Rd documents it;
// tests/testthat/test-libraries-page.R checks the three against one
// another.  Position 3 is nsave, the number of entries of isave: saving
// reads no entry beyond it (common/chain.h).  The runs it shares with
// mhfr_ (positions 1-10, the first results) are common/arglist.h's.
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
