// The mode-jumping move of the frailty spread sigma, every frailty redrawn.
//
// Why.  Under a prior of sigma^2 with mass near 0 (the inverse-gamma(1,
// 0.001) default has its mode at sigma = 0.03) the posterior can hold a
// second, narrow mode there, with every frailty b_c of order sigma.  The
// scale move (scale_move.cpp) keeps b / sigma, which in that mode is the
// prior's noise: scaled up to the main mode's sigma it is a configuration
// the data reject, so the chain crosses between the modes only once in
// thousands of iterations.  This move proposes a far sigma and, with it,
// frailties drawn afresh from an approximation of their full conditional
// at that sigma, so that a jump lands on frailties that fit.
//
// The move.  With s = log sigma,
//     s* = s + e,   e = jump_sd z,  z ~ N(0, 1),
//     b*_c ~ N(m_c(s*), 1 / h_c(s*)) independently, c = 1..nclus,
// where m_c(s), h_c(s) are a Gaussian fit of b_c's full conditional given s
// and the current baseline and beta (below).  They are functions of s and
// of the parameters the move holds, not of the current frailties, so the
// proposal density of (s*, b*) from (s, b) is g(e) q(b* | s*), q the
// product of the normals, and that of the reverse move g(-e) q(b | s).  g
// is symmetric, and (s, b) -> (s*, b*) needs no Jacobian: the proposal is a
// density on the same space as the target.  Metropolis-Hastings then
// accepts with probability min(1, R),
//     log R = log pi(s*, b*) - log pi(s, b) + log q(b | s) - log q(b* | s*),
// pi the posterior density of (log sigma, frailties) given the rest.  That
// is the density the logsigma step and the scale move work with: logpost
// holds lpfr = -(2a + nclus) log sigma - B / sigma^2, i.e. the prior of
// log sigma under sigma^2 ~ inverse-gamma(a, B) (its Jacobian included) and
// the frailties' normalising constants, and the kernels -b_c^2/(2 sigma^2);
// so log pi(s*, b*) - log pi(s, b) = logpost* - logpost and nothing else
// enters.  log q(b | s) = sum_c [log h_c / 2 - h_c (b_c - m_c)^2 / 2]; its
// constant cancels.  Any m, h that depend on (s, rest) only keep the
// posterior invariant; how well they fit only sets the acceptance.
//
// The Gaussian fit.  l_c(b) = sum_j log(S_l^r_j - S_r^r_j), r_j = exp(b +
// xb_j), over cluster c's observations; its derivatives come from
// cluster_derivs (cluster_loglik.cpp; every term is concave in b).  With
// the prior precision p = 1/sigma^2, one Newton step on l_c(b) - p b^2 / 2
// from b = 0 gives
//     h_c = max(-l_c''(0), 0) + p,    m_c = l_c'(0) / h_c.
// In the small mode p dominates and q is almost the frailties' prior, which
// is their conditional there; in the main mode it is the conditional's
// normal approximation at one step from 0.  (Two steps raised the
// acceptance on diabetic by about a fifth, for twice the passes.)
//
// Range.  A candidate frailty outside [-6, 6] rejects the move.
//
// Draws.  After the scale move, jump_tries jumps, each: one standard normal
// from R's generator for e, then one per cluster in cluster order, then one
// uniform from the library's generator; a rejected or out-of-range
// candidate draws the same, so that the number of draws per iteration is
// fixed.  Each jump leaves the posterior invariant, so their sequence does.
// The kernel is fixed (it does not adapt).  Cost: one pass of the
// derivatives and three of the likelihood, about a quarter of an iteration
// on caries, so a run may make its jumps only in every jump_every-th
// iteration where it accepted nothing during the adaptation (mhfrln.cpp,
// jump_now; the default sampler: every tenth): each kernel of the cycle
// leaves the posterior invariant, so their fixed sequence does too
// (Tierney 1994, Annals of Statistics 22:1701-1762, section 2.4).
#include <cmath>

#include "common/model.h"
#include "harrier/mhfrln.h"
#include "harrier/model.h"

namespace har {

namespace {

// The spread of the jump in log sigma: a jump from the main mode (sigma
// near 1 on diabetic and kidney) to the small one (near 0.03) is about 1.2
// of it, near the spread that makes such a jump likeliest.
constexpr double jump_sd = 3.0;

// Means and precisions of the one-step fit of every frailty at sigma, from
// the cluster derivatives at 0.
void gaussian_fit(const State &s, long ncl, double sigma, double *mean,
                  double *prec) {
  const double p = 1.0 / (sigma * sigma);
  for (long c = 0; c < ncl; ++c) {
    const double h = (s.jump_d2[c] < 0.0 ? -s.jump_d2[c] : 0.0) + p;
    mean[c] = s.jump_d1[c] / h;
    prec[c] = h;
  }
}

// log q(frail | sigma) up to its constant.
double log_proposal(const double *frail, const double *mean,
                    const double *prec, long ncl) {
  double t = 0.0;
  for (long c = 0; c < ncl; ++c) {
    const double u = frail[c] - mean[c];
    t += 0.5 * std::log(prec[c]) - 0.5 * prec[c] * u * u;
  }
  return t;
}

// One jump, tested.
void jump_once(Run &r) {
  State &s = r.s;
  const long ncl = icf::count(r.d.nclus);
  s.logsigma_c = s.logsigma + jump_sd * icf::normrnd();
  s.sigma_c = std::exp(s.logsigma_c);
  gaussian_fit(s, ncl, s.sigma_c, s.jump_mean_c, s.jump_prec_c);
  bool inside = true;
  for (long c = 0; c < ncl; ++c) {
    const double f =
        s.jump_mean_c[c] + icf::normrnd() / std::sqrt(s.jump_prec_c[c]);
    if (!(std::fabs(f) <= r.opt.frail_limit)) inside = false;
    s.frail_c[c] = f;
  }
  double a = 0.0, lcand = 0.0;
  if (inside) {
    gaussian_fit(s, ncl, s.sigma, s.jump_mean, s.jump_prec);
    lcand = evaluate_joint(r);
    const double back = log_proposal(s.frail, s.jump_mean, s.jump_prec, ncl);
    const double forth =
        log_proposal(s.frail_c, s.jump_mean_c, s.jump_prec_c, ncl);
    a = icf::accprob((lcand - s.logpost) + (back - forth));
  }
  if (icf::passes(a) && inside) {
    keep_joint(r);
    s.logpost = lcand;
    ++*r.o.jumpacc;
  }
}

}  // namespace

void jump_move(Run &r, const icf::Iteration &itn) {
  State &s = r.s;
  const Data &d = r.d;
  const long ncl = icf::count(d.nclus);
  // The derivatives at 0 depend on the baseline and beta only, which the
  // jumps hold: one pass serves every jump of the iteration.
  for (long c = 0; c < ncl; ++c) s.jump_mean[c] = 0.0;
  cluster_derivs(s.jump_mean, d.nclus, d.clussize, r.b.xb, r.b.surv0left,
                 r.b.surv0right, s.jump_d1, s.jump_d2);
  for (int k = 0; k < jump_tries; ++k) jump_once(r);
  *r.o.jumpmade += jump_tries;
  // sigma's saved value is the state at the end of the iteration.
  if (itn.save) r.o.sigmachain[itn.col] = s.sigma;
}

}  // namespace har
