// The interweaving move of a cluster-level coefficient against the grid
// frailties (the model of the move: common/shift_move.h).
//
// The move.  For column j with cluster values x_c, beta_j -> beta_j + d and
// frterm_c -> frterm_c - d x_c; since frterm_c = sigma (frail_c - frmean) /
// frsd with the grid distribution and sigma held, that is
//     frail_c -> frail_c - d x_c frsd / sigma,
// a translation of (beta_j, frail) along a fixed direction, of unit
// Jacobian.  The likelihood does not change, so with d ~ N(0, step^2),
// symmetric, the Metropolis ratio is
//     log R = sum_c [log g(frail*_c) - log g(frail_c)]
//             + log p_j(beta_j + d) - log p_j(beta_j),
// g the grid density (frdens) and p_j the prior of beta_j (flat, or
// normal).  A candidate frailty off the grid rejects the move.  The grid
// density is a histogram, so d's conditional has no closed form (the
// log-normal model draws it exactly, harrier/shift_move.cpp).
//
// Draws.  Per shifted column one standard normal from R's generator and one
// uniform from the library's, on the caller's thread, after the scale move
// and before the frailty block; a candidate off the grid draws its uniform
// all the same.  The step adapts on the log scale (common/logstep.h)
// during warm-up only.  Cost: one pass over the clusters per column, and
// xmat beta formed again on acceptance.
//
// The joint move.  Cluster-level covariates are often collinear across
// clusters (on survival's diabetic, age and the laser type, whose
// coefficients correlate at -0.82), and one column at a time the shifts
// cross the posterior's ridge of the coefficients instead of following it.
// With the option "shift_block_moves", all nshift coefficients move at once
// by d = lambda L z (adaptive Metropolis, common/block_moves.h: L the
// factor of the coefficients' covariance over the warm-up's draws from
// iteration 101 to the option "block_adapt"), the frailties against them,
//     frail_c -> frail_c - (sum_k d_k x_ck) frsd / sigma,
// again a translation of unit Jacobian with a symmetric increment, so the
// Metropolis ratio is that of the single-column move with d's sum in place
// of d x_c and each coefficient's prior.  Draws per proposal: nshift
// standard normals from R's generator and one uniform from the library's,
// after the single-column moves; none until L is formed.
#include <cmath>

#include "common/logstep.h"
#include "common/model.h"
#include "common/shift_move.h"
#include "kestrel/mhfr.h"
#include "kestrel/model.h"

namespace kes {

namespace {

void shift_once(Run &r, const icf::Iteration &itn, long k) {
  const Data &d = r.d;
  State &s = r.s;
  icf::Baseline &b = r.b;
  const long ncl = icf::count(d.nclus);
  const long j = r.opt.shift_columns[k] - 1;
  const double *x = s.shift_x + k * ncl;
  const double z = icf::normrnd();
  const double shift = s.step_shift[k].step * z;
  const double per = shift * (s.grid.frsd / s.sigma);
  bool inside = std::isfinite(per);
  for (long c = 0; c < ncl; ++c) {
    const double f = s.frail[c] - per * x[c];
    if (!(f >= -frail_limit && f <= frail_limit)) inside = false;
    s.frail_c[c] = f;
  }
  double lr = density_log_ratio(r, inside);
  double pprec, pmean;
  icf::beta_prior(r.m, j, pprec, pmean);
  if (pprec > 0.0)
    lr += icf::lpbeta_ratio(b.beta[j] + shift, b.beta[j], pmean,
                            r.m.beta_sd[j]);
  const double a = inside ? icf::accprob(lr) : 0.0;
  if (icf::passes(a) && inside) {
    keep_frailties(r);
    icf::shift_coefficient(b, r.m, j, shift, r.o.base, itn);
    ++r.o.shiftacc[k];
  }
  icf::adapt_log(s.step_shift[k], set_shift, a, itn);
  icf::trace_step(r.o.shiftstep, k, r.opt.nshift, itn, s.step_shift[k].step);
}

void shift_block_once(Run &r, const icf::Iteration &itn) {
  const Data &d = r.d;
  State &s = r.s;
  icf::Baseline &b = r.b;
  icf::AdaptiveBlock &am = s.shift_am;
  const long ncl = icf::count(d.nclus), ns = r.opt.nshift;
  icf::block_increment(am);
  const double per = s.grid.frsd / s.sigma;
  bool inside = std::isfinite(per);
  for (long c = 0; c < ncl; ++c) {
    double t = 0.0;
    for (long k = 0; k < ns; ++k) t += am.inc[k] * s.shift_x[c + k * ncl];
    const double f = s.frail[c] - t * per;
    if (!(f >= -frail_limit && f <= frail_limit)) inside = false;
    s.frail_c[c] = f;
  }
  double lr = density_log_ratio(r, inside);
  for (long k = 0; k < ns; ++k) {
    const long j = r.opt.shift_columns[k] - 1;
    double pprec, pmean;
    icf::beta_prior(r.m, j, pprec, pmean);
    if (pprec > 0.0)
      lr += icf::lpbeta_ratio(b.beta[j] + am.inc[k], b.beta[j], pmean,
                              r.m.beta_sd[j]);
  }
  const double a = inside ? icf::accprob(lr) : 0.0;
  if (icf::passes(a) && inside) {
    keep_frailties(r);
    for (long k = 0; k < ns; ++k)
      icf::shift_coefficient(b, r.m, r.opt.shift_columns[k] - 1, am.inc[k],
                             r.o.base, itn);
    ++*r.o.shiftblockacc;
  }
  ++*r.o.shiftblockmade;
  icf::adapt_block(am, a, itn.it, s.shift_wu);
}

}  // namespace

void shift_move(Run &r, const icf::Iteration &itn) {
  for (long k = 0; k < r.opt.nshift; ++k) shift_once(r, itn, k);
  if (!shift_block_runs(r.opt)) return;
  State &s = r.s;
  for (long k = 0; k < r.opt.nshift; ++k)
    s.shift_w[k] = r.b.beta[r.opt.shift_columns[k] - 1];
  icf::learn(s.shift_am, s.shift_w, itn.it, s.shift_wu, 50);
  if (!s.shift_am.ready) return;
  for (long i = 0; i < r.opt.shift_block_moves; ++i) shift_block_once(r, itn);
}

}  // namespace kes
