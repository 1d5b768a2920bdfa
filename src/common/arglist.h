// The forms built from a sampler's argument list (kestrel/mhfr_args.h,
// harrier/mhfrln_args.h).  A list is a macro L(X, Y) that names each
// argument once, in its position, as X(dir, type, name) for the first and
// Y(dir, type, name) for every later one; dir is in (read only, passed as
// const type *) or out (written, type *).  Every place that spells out the
// arguments (the declaration, the definition, the registration's arity,
// the fuzz driver's call) expands the one list:
//     void f(L(ICF_PARAM, ICF_NEXT_PARAM))   the parameter list
//     0 L(ICF_COUNT_ARG, ICF_COUNT_ARG)       the number of arguments
// R/04-sampler_args.R holds the same lists with each array's length, and
// man/icfrail-libraries.Rd documents them; tests/testthat/test-libraries-page.R
// checks the three against one another.  Position 3 is nsave, the number of
// entries of isave: saving reads no entry beyond it (common/chain.h).
// Runs of arguments that both samplers have, in the same positions of
// their lists, are written once below, as lists of their own that a
// sampler's list expands in place: L2(X, Y) where the run comes first,
// L2(Y, Y) where it follows other arguments.
// No header is needed besides, so that a caller outside the libraries (the
// fuzz driver) can include the lists with an int32 of its own.
#ifndef ICFRAIL_ARGLIST_H
#define ICFRAIL_ARGLIST_H

#define ICF_ARG_TYPE_in(type) const type *
#define ICF_ARG_TYPE_out(type) type *
#define ICF_PARAM(dir, type, name) ICF_ARG_TYPE_##dir(type) name
#define ICF_NEXT_PARAM(dir, type, name) , ICF_PARAM(dir, type, name)
#define ICF_COUNT_ARG(dir, type, name) +1

// Positions 1-10 of both samplers: the run's length and saved iterations,
// and the baseline's mixture (its coefficients, their transformation and
// prior mean, the basis of the weights and the number of components).
#define ICF_LEADING_ARGS(X, Y) \
  X(in, int32, niter) \
  Y(in, int32, isave) \
  Y(in, int32, nsave) \
  Y(in, double, phiraw) \
  Y(in, double, phitrans) \
  Y(in, int32, ncoef) \
  Y(in, double, phimean) \
  Y(in, double, wbasis) \
  Y(in, int32, nweight) \
  Y(in, int32, ncomp)

// The first results of both samplers, after their inputs: the chains,
// steps and acceptance counts of phiraw, tau, ksi, beta and sigma.
#define ICF_CHAIN_RESULTS(X, Y) \
  X(out, double, phirawchain) \
  Y(out, double, phirawstep) \
  Y(out, int32, phirawacc) \
  Y(out, double, tauchain) \
  Y(out, double, ksichain) \
  Y(out, double, ksistep) \
  Y(out, int32, ksiacc) \
  Y(out, double, betachain) \
  Y(out, double, betastep) \
  Y(out, int32, betaacc) \
  Y(out, double, sigmachain) \
  Y(out, double, sigmastep) \
  Y(out, int32, sigmaacc)

#endif
