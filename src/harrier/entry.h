// harrier's front-end sampler entry, for .Call: the sampler's inputs as a
// named list and an options list in, a named list of the result arrays (and
// "logpost_start", "interrupted", "interrupt_message") out.
#ifndef ICFRAIL_HARRIER_ENTRY_H
#define ICFRAIL_HARRIER_ENTRY_H

#include <Rinternals.h>

extern "C" SEXP icf_mhfrln_entry(SEXP in, SEXP options);

// For the tests: the derivatives of each cluster's log likelihood in its
// frailty (cluster_loglik.cpp).
// The cluster log likelihoods of the log-normal frailty model over draws
// (normal_loglik.cpp).
extern "C" SEXP icf_normal_cluster_loglik(SEXP hl, SEXP dh, SEXP cl, SEXP fin,
                                          SEXP nc, SEXP sigma, SEXP depth,
                                          SEXP threads);

extern "C" SEXP icf_cluster_derivs(SEXP frail, SEXP clussize, SEXP xb,
                                   SEXP surv0left, SEXP surv0right);

#endif
