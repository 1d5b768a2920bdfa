// The joint scale move of the frailty spread sigma and every frailty.
//
// Why.  The frailties f_c are centred, f_c ~ N(0, sigma^2); the frailty block
// moves them one at a time with sigma held, and the logsigma step moves sigma
// with the frailties held.  Given the frailties, sigma is pinned near their
// spread; given sigma, the frailties near it.  Along the ridge f ~ sigma the
// chain therefore crawls, and where the posterior has a narrow mode with
// sigma and every frailty near 0 (the inverse-gamma(1, 0.001) prior of
// sigma^2 puts about 90% of its mass below sigma = 0.1), a chain that enters
// it does not leave.  This move walks along the ridge: it changes sigma and
// every frailty together and keeps the standardised frailties f_c / sigma.
//
// The move.  With s = log sigma, e ~ N(0, step^2),
//     s* = s + e,    f*_c = f_c sigma*/sigma = f_c exp(e),   c = 1..nclus.
// For a fixed e the map T_e: (s, f) -> (s + e, f exp(e)) is a bijection with
// inverse T_{-e}, and e and -e have the same density, so proposing T_e(x) and
// accepting with probability min(1, R),
//     R = pi(T_e(x)) |det dT_e/dx| / pi(x),
// leaves the posterior density pi of (s, f) invariant (Green 1995,
// Biometrika 82, 711-732, with a deterministic map of the state and a
// symmetric auxiliary e).  The Jacobian is diagonal, 1 for s and exp(e) for
// each frailty: |det| = (sigma*/sigma)^nclus.
//
// Why the frailties' density and the Jacobian cancel.  The posterior is
//     pi(s, f) = L(f) prod_c [phi(f_c/sigma) / sigma] p(s) (other terms),
// L the likelihood (f enters it, sigma does not), phi the standard normal
// density and p(s) = sigma^(-2a) exp(-b/sigma^2) the prior of s = log sigma
// when sigma^2 is inverse-gamma(a, b).  Since f*_c/sigma* = f_c/sigma, each
// phi factor is unchanged and the frailties' density changes by exactly
// (sigma/sigma*)^nclus, the inverse of the Jacobian.  What is left is
//     R = [L(f*) / L(f)] [p(s*) / p(s)],
// the ratio of the likelihoods and of sigma's prior.
//
// In the sampler's terms: logpost holds the kernels -f_c^2 / (2 sigma^2),
// which the move leaves unchanged up to rounding, and lpfr = -(2a + nclus)
// log sigma - b / sigma^2, whose -nclus log sigma is the frailties'
// normalising constant.  So log R = logpost* - logpost + nclus e, the last
// term being the log Jacobian.  Forming logpost* in full costs one pass of
// the likelihood over every observation and keeps logpost the log posterior
// of the current state.
//
// Range.  The frailties never leave [-limit, limit] (the frailty block
// clamps its proposals to it; the library's limit is 6); a candidate that
// would take one outside is rejected, and so is a candidate sigma that
// overflows or underflows.
//
// Draws.  One standard normal from R's generator, then one uniform from the
// library's, right after those of the logsigma step and before the frailty
// block's normals; a candidate outside the range draws its uniform all the
// same, so that the number of draws per iteration is fixed.
//
// The step adapts on the log scale (common/logstep.h), during warm-up
// only.  With the root-of-step recursion of the one-scalar steps it could
// run away: on tooth-shaped data (1,000 clusters, sigma near 2) one chain's
// step passed through the floor's band to a negative root, grew to 168 in
// log sigma while every proposal was rejected, and the NaN of a candidate
// sigma of 1e-240 then froze it, so that chain accepted nothing after
// iteration 1,162 while the others accepted 0.4.
#include <cmath>

#include "common/model.h"
#include "harrier/mhfrln.h"
#include "harrier/model.h"

namespace har {

namespace {

// The candidate frailties f sigma*/sigma; false when one leaves the range
// or sigma* is not a positive finite number.
bool scale_frailties(State &s, long ncl, double limit) {
  const double ratio = s.sigma_c / s.sigma;
  bool inside = s.sigma_c > 0.0 && std::isfinite(s.sigma_c);
  for (long c = 0; c < ncl; ++c) {
    const double f = s.frail[c] * ratio;
    if (!(std::fabs(f) <= limit)) inside = false;
    s.frail_c[c] = f;
  }
  return inside;
}

}  // namespace

double evaluate_joint(Run &r) {
  const Data &d = r.d;
  State &s = r.s;
  icf::Baseline &b = r.b;
  fthetxupdate(s.frail_c, d.nclus, d.clussize, s.frterm_c);
  f0bsupdate(s.frail_c, d.nclus, s.sigma_c, s.frlogdens_c);
  s.lpfr_c = lpfr_in_force(r.opt, d.nclus, s.sigma_c);
  const double sum =
      icf::candidate_loglik(b, r.m, {s.frterm_c, b.xb}, s.logpost);
  return icf::record_loglik(b, sum,
                            logpost_from(sum, b.lptau, b.lpksi, s.lpfr_c,
                                         s.frlogdens_c, d.nclus));
}

// Every candidate array was formed in full, so acceptance swaps.  The
// frailty block refills the candidate frailties before it reads them.
void keep_joint(Run &r) {
  State &s = r.s;
  icf::keep_loglik(r.b);
  s.logsigma = s.logsigma_c;
  s.sigma = s.sigma_c;
  s.lpfr = s.lpfr_c;
  icf::swap(s.frail, s.frail_c);
  icf::swap(s.frlogdens, s.frlogdens_c);
  icf::swap(s.frterm, s.frterm_c);
  icf::swap(r.b.relhaz, r.b.relhaz_c);
}

void scale_move(Run &r, const icf::Iteration &itn) {
  State &s = r.s;
  const long ncl = icf::count(r.d.nclus);
  const double z = icf::normrnd();
  s.logsigma_c = s.step_scale.step * z + s.logsigma;
  s.sigma_c = std::exp(s.logsigma_c);
  const bool inside = scale_frailties(s, ncl, r.opt.frail_limit);
  double a = 0.0, lcand = 0.0;
  if (inside) {
    lcand = evaluate_joint(r);
    const double dlog = s.logsigma_c - s.logsigma;
    const double logjac = static_cast<double>(ncl) * dlog;
    a = icf::accprob((lcand - s.logpost) + logjac);
  }
  if (icf::passes(a) && inside) {
    keep_joint(r);
    s.logpost = lcand;
    ++*r.o.scaleacc;
  }
  // sigma's saved value is the state at the end of the iteration.
  if (itn.save) r.o.sigmachain[itn.col] = s.sigma;
  icf::adapt_log(s.step_scale, set_scale, a, itn);
  icf::trace_step(r.o.scalestep, 0, 1, itn, s.step_scale.step);
}

}  // namespace har
