// What the interweaving moves of both samplers share: a coefficient of a
// covariate that is constant within every cluster, shifted against the
// frailty terms.
//
// If column j of xmat takes the value x_c on every observation of cluster
// c, the linear predictor of such an observation is
//     (xmat beta)_i + frterm_c = ... + beta_j x_c + frterm_c,
// so beta_j -> beta_j + d together with frterm_c -> frterm_c - d x_c
// leaves every linear predictor, and with it the likelihood, unchanged:
// only the frailties' density and beta_j's prior see d.  beta_j and the
// frailties trade off along this line (the likelihood pins their sum, the
// frailty block moves the frailties with beta_j held and the beta block
// beta_j with the frailties held), which is where a one-at-a-time sampler
// crawls.  A move along the line is the sufficiency-ancillarity
// interweaving of Yu and Meng (2011, J Comput Graph Stat 20:531-570): the
// coefficient is drawn once given the frailties and once given the
// frailty terms plus x_c beta_j; equivalently, the translation group of
// Liu and Wu (1999, JASA 94:1264-1274) and Liu and Sabatti (2000, JASA
// 95:1235-1248) acting on (beta_j, frailties), whose move d is drawn from
// pi(T_d x) (Lebesgue measure on d is the group's invariant measure, and
// T_d has unit Jacobian).  Each sampler draws d its own way
// (harrier/shift_move.cpp, kestrel/shift_move.cpp).
#ifndef ICFRAIL_SHIFT_MOVE_H
#define ICFRAIL_SHIFT_MOVE_H

#include "common/baseline_steps.h"
#include "common/options.h"
#include "common/rwstep.h"

namespace icf {

// An R error unless every entry of opt.shift_columns is a distinct column
// 1..ncov of xmat whose value is the same on every observation of each
// cluster (bit for bit; clusters stored one after another).
void check_shift_columns(const Options &opt, const double *xmat, int32 nobs,
                         int32 ncov, const int32 *clussize, int32 nclus);

// Column j's value (0-based j) on each cluster's observations into x (0
// for a cluster without observations); start: each cluster's first
// observation.
void cluster_values(const double *xmat, int32 nobs, long j,
                    const int32 *clussize, const long *start, long nclus,
                    double *x);

// The normal prior of beta_j as a precision and mean; precision 0 for the
// flat prior.
void beta_prior(const BaselineModel &m, long j, double &prec, double &mean);

// beta_j moved by d: the candidate vector follows, xmat beta is formed
// again, and in a save iteration the chain's value is the new one (the
// beta block saved it before the move).
void shift_coefficient(Baseline &b, const BaselineModel &m, long j, double d,
                       const BaselineOut &o, const Iteration &itn);

}  // namespace icf

#endif
