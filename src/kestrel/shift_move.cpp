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

}  // namespace

void shift_move(Run &r, const icf::Iteration &itn) {
  for (long k = 0; k < r.opt.nshift; ++k) shift_once(r, itn, k);
}

}  // namespace kes
