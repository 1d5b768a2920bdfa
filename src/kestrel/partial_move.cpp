// The grid model's partially non-centred move of sigma: every frailty term
// scaled by its own power of sigma's change.
//
// Why.  A cluster's frailty term is b_c = sigma z_c with z_c = (frail_c -
// frmean) / frsd.  The logsigma step moves sigma with z held (every b_c
// moves with sigma), the scale move with b held (every z_c moves
// against it).  Which of the two is free depends on how much the cluster's
// data say about b_c: in the normal model y_c ~ N(b_c, v_c), b_c ~ N(0,
// sigma^2), with kappa_c = sigma^2 / (sigma^2 + v_c), b_c given the data
// and sigma has spread sigma (1 - kappa_c)^(1/2): it follows sigma with
// elasticity about 1 - kappa_c, all of it for a cluster the data say
// nothing about (kappa_c = 0), none of it for one they pin (kappa_c = 1).
// Between the two ends (pairs of eyes or kidneys; sigma near 1) both steps
// cross the posterior's ridge of sigma against the terms' spread and sigma
// crawls (bulk ESS near 300 of 4,000 draws on survival's diabetic and
// retinopathy), although the two are interwoven (Yu and Meng 2011, J Comput
// Graph Stat 20:531-570).  Moving each term by its own elasticity is the
// partially non-centred parametrisation (Papaspiliopoulos, Roberts and
// Skold 2003, Bayesian Statistics 7:307-326; 2007, Statistical Science
// 22:59-73): a cluster of weight w_c = kappa_c is centred in that share.
//
// The map.  With s = log sigma, e ~ N(0, step^2) and weights w_c in [0, 1]
// fixed by the state of the chain's past only,
//     s* = s + e,    frail*_c = frmean + (frail_c - frmean) exp(-w_c e),
// so that b*_c = b_c exp((1 - w_c) e): w_c = 0 is the logsigma step's map,
// w_c = 1 the scale move's.  The map T_e has inverse T_{-e} and |det dT_e|
// = exp(-e sum_c w_c); e is symmetric, so accepting T_e(x) with
// probability min(1, pi(T_e x) |det| / pi(x)) leaves pi invariant (Green
// 1995, Biometrika 82:711-732).  The grid distribution is held; pi(x*) is
// the full log posterior at sigma* and the new frailties (their grid
// densities, their terms: one likelihood pass, as the shape move forms it).
//
// The weights.  1 - kappa_c is the posterior variance of z_c in that
// normal model, so w_c = 1 - var(z_c), held in [0, 1], with var the
// variance of z_c over the draws of warm-up from nadapt/5 on (Welford
// 1962, Technometrics 4:419-420).  They are 1/2 until 2/5 of the
// adaptation, formed anew at 2/5, 3/5 and 4/5 of it, and fixed from then
// on, so the draws kept after warm-up come from one Markov kernel.  The
// option "partial_weight" gives every cluster one fixed weight instead.
// The ridge move's twin (ridge_move.cpp) moves the terms by the same
// weights.
//
// Range.  A candidate frailty off the grid [-6, 6] rejects the move, as does
// a sigma* that is not a positive finite number; the uniform is drawn all
// the same.
//
// Draws.  Per proposal one standard normal from R's generator and one
// uniform from the library's, on the caller's thread, after the scale move.
// The step adapts on the log scale (common/logstep.h) during warm-up only.
#include <cmath>

#include "common/logstep.h"
#include "common/model.h"
#include "kestrel/mhfr.h"
#include "kestrel/model.h"

namespace kes {

namespace {

// The fractions of the adaptation at which the weights are formed.
bool forms_weights(const icf::Iteration &itn) {
  for (int32 k = 2; k <= 4; ++k)
    if (itn.it == (itn.nadapt * k) / 5) return true;
  return false;
}

// Welford's update of each cluster's mean and co-moment of z_c.
void accumulate(Run &r) {
  State &s = r.s;
  const long ncl = icf::count(r.d.nclus);
  const double n = ++s.partial_n;
  for (long c = 0; c < ncl; ++c) {
    const double z = (s.frail[c] - s.grid.frmean) / s.grid.frsd;
    const double dz = z - s.partial_mean[c];
    s.partial_mean[c] += dz / n;
    s.partial_co[c] += dz * (z - s.partial_mean[c]);
  }
}

void form_weights(Run &r) {
  State &s = r.s;
  if (!(s.partial_n >= 20.0)) return;
  const long ncl = icf::count(r.d.nclus);
  for (long c = 0; c < ncl; ++c) {
    const double w = 1.0 - s.partial_co[c] / (s.partial_n - 1.0);
    s.partial_w[c] = w > 0.0 ? (w < 1.0 ? w : 1.0) : 0.0;
  }
}

void partial_once(Run &r, const icf::Iteration &itn) {
  const Data &d = r.d;
  State &s = r.s;
  const long ncl = icf::count(d.nclus);
  const double e = s.step_partial.step * icf::normrnd();
  s.logsigma_c = s.logsigma + e;
  s.sigma_c = std::exp(s.logsigma_c);
  const double m = s.grid.frmean;
  bool inside = s.sigma_c > 0.0 && std::isfinite(s.sigma_c);
  double wsum = 0.0;
  for (long c = 0; c < ncl; ++c) {
    const double w = s.partial_w[c];
    const double f = m + (s.frail[c] - m) * std::exp(-w * e);
    if (!(f >= -frail_limit && f <= frail_limit)) inside = false;
    s.frail_c[c] = f;
    wsum += w;
  }
  double lcand = std::nan("");
  if (inside) {
    // The grid is held: the candidate's grid is the current one.
    const long ng = icf::count(d.ngrid);
    for (long g = 0; g < ng; ++g) s.thetafr_c[g] = s.thetafr[g];
    s.grid_c = s.grid;
    lcand = evaluate_shape(r);
  }
  const double a =
      inside ? icf::accprob((lcand - s.logpost) - e * wsum) : 0.0;
  if (icf::passes(a) && inside) {
    keep_shape(r);
    s.logpost = lcand;
    ++*r.o.partialacc;
  }
  ++*r.o.partialmade;
  icf::adapt_log(s.step_partial, set_partial, a, itn);
}

// The log posterior of the current state, formed again without a
// likelihood pass: the scale move, which runs just before, holds the
// likelihood but leaves lpfr and logpost as they were before it, which the
// steps after it never read; this move's test does.
void refresh_lpfr(Run &r) {
  const Data &d = r.d;
  State &s = r.s;
  double sum = 0.0;
  for (long c = 0; c < icf::count(d.nclus); ++c)
    sum += std::log(s.frdens[c] * s.gridstep);
  s.frlogsum = sum;
  s.lpfr = lpfr_in_force(r.opt, sum, s.sigma);
  icf::Baseline &b = r.b;
  const double lik = icf::current_loglik(b, r.m, s.logpost);
  s.logpost = LogPost{r}.from_loglik(lik, b.lptau, b.lpksi);
  b.loglik_at = s.logpost;
}

}  // namespace

void partial_move(Run &r, const icf::Iteration &itn) {
  State &s = r.s;
  if (r.d.nclus <= 0 || r.d.ngrid < 2) return;
  refresh_lpfr(r);
  if (itn.it < itn.nadapt && !(r.opt.partial_weight >= 0.0)) {
    if (itn.it >= itn.nadapt / 5) accumulate(r);
    if (forms_weights(itn)) form_weights(r);
  }
  for (long i = 0; i < r.opt.partial_moves; ++i) partial_once(r, itn);
  r.o.partialstep[0] = s.step_partial.step;
  // sigma's saved value is the state at the end of the iteration.
  if (itn.save) r.o.sigmachain[itn.col] = s.sigma;
}

}  // namespace kes
