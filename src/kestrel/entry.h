// kestrel's front-end sampler entry, for .Call: the sampler's inputs as a
// named list and an options list in, a named list of the result arrays (and
// "logpost_start", "interrupted", "interrupt_message") out.
#ifndef ICFRAIL_KESTREL_ENTRY_H
#define ICFRAIL_KESTREL_ENTRY_H

#include <Rinternals.h>

extern "C" SEXP icf_mhfr_entry(SEXP in, SEXP options);

// The cluster log likelihoods of the grid model over draws
// (rule_loglik.cpp).
extern "C" SEXP icf_rule_cluster_loglik(SEXP hl, SEXP dh, SEXP cl, SEXP fin,
                                        SEXP nc, SEXP b, SEXP w, SEXP threads);

#endif
