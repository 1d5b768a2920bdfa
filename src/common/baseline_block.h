// Block moves of the baseline for the front-end sampler: tau with the
// penalised part of phiraw, and (phiraw, logit ksi) together.
//
// Why.  phi's prior is Gaussian with precision tau penmat, so given phi, tau
// sits near ncoef / quad, and given tau, phi's roughness quad sits near
// ncoef / tau: the Gibbs draw of tau and the one-at-a-time steps of phiraw
// crawl along that ridge.  Where the data say little about the shape of the
// baseline (ksi near 0, when the last component carries the baseline alone)
// phi and tau follow their prior, a funnel.  And the coefficients phiraw
// are correlated among themselves and with ksi, which single-coordinate
// steps follow slowly.
//
// The joint scale move.  With e ~ N(0, step^2) and s = exp(-e/2),
//     tau* = tau exp(e),    phiraw* = P phiraw + s (I - P) phiraw,
// P a fixed projection whose range holds the directions the penalty leaves
// free (the constants, for penmat = D'D with D the first differences), so
// that the roughness quad* = s^2 quad and tau* quad* = tau quad.  For fixed
// e the map is a bijection whose inverse is the map of -e, and e and -e are
// equally likely, so accepting with probability min(1, R),
//     R = pi(tau*, phiraw*) / pi(tau, phiraw) |Jacobian|,
// leaves the posterior invariant (Green 1995, Biometrika 82:711-732).  The
// Jacobian, with tau moved on the log scale: tau*/tau = exp(e) for tau and
// s^r for phiraw, r = ncoef - trace(P) the dimension scaled, so
//     log |Jacobian| = e (1 - r/2).
// This is the move of a non-centred parameterisation (Papaspiliopoulos,
// Roberts and Skold 2007, Statist. Sci. 22:59-73) made within the centred
// one: with the likelihood flat in phi, R is the ratio of tau's marginal
// prior alone.
//
// The block move: adaptive Metropolis (block_moves.h) on y = (phiraw, logit
// ksi), with the increments of phiraw taken outside the range of a second
// projection F, onto the directions in which the posterior is flat (the
// constants, which the standardisation of phi takes out: along them the
// chain would only drift, and the learnt covariance with it).
//
// Both moves run from iteration 101 (tau is held before) when the option
// "baseline_block" is set, after the ksi step; they adapt through the
// option "block_adapt" (the fit's warm-up) and are fixed after it.  The
// values saved for the iteration are those after the moves.
#ifndef ICFRAIL_BASELINE_BLOCK_H
#define ICFRAIL_BASELINE_BLOCK_H

#include <cmath>

#include "common/baseline_steps.h"
#include "common/block_moves.h"

namespace icf {

struct BaselineBlock {
  bool on;
  const double *keep;  // P: ncoef x ncoef
  const double *flat;  // F: ncoef x ncoef
  double rank;         // r = ncoef - trace(P)
  WarmUp wu;
  BlockStep step_tau;
  AdaptiveBlock am;  // d = ncoef + 1
  double *w, *work;  // the current draw for the moments; ncoef of storage
  int32 tries_tau, acc_tau, tries_block, acc_block;
};

// The trace of a projection n x n, so the dimension it keeps.
inline double projection_trace(const double *p, long n) {
  double t = 0.0;
  for (long i = 0; i < n; ++i) t += p[i + n * i];
  return t;
}

inline void carve_baseline_block(Arena &a, const BaselineModel &m, bool on,
                                 BaselineBlock &k) {
  const long nc = on ? count(m.ncoef) : 0;
  carve_block(a, on ? nc + 1 : 0, k.am);
  k.w = a.take<double>(on ? nc + 1 : 0);
  k.work = a.take<double>(nc);
}

inline void start_baseline_block(BaselineBlock &k, const BaselineModel &m,
                                 const Options &o) {
  k.on = o.baseline_block;
  if (!k.on) return;
  k.keep = o.phiraw_null;
  k.flat = o.phiraw_flat;
  k.rank = static_cast<double>(m.ncoef) -
           projection_trace(k.keep, count(m.ncoef));
  k.wu = {101, o.block_adapt};
  k.step_tau = start_block_step(0.3);
  start_block(k.am);
  k.tries_tau = k.acc_tau = k.tries_block = k.acc_block = 0;
}

// The candidate baseline of phiraw_c, tau_c and ksi_c: its log posterior,
// the likelihood sum recorded.
template <class LogPost>
double evaluate_baseline_candidate(Baseline &b, const BaselineModel &m,
                                   double tau_c, LogPost lp) {
  phiupdate(b.phiraw_c, m.phitrans, m.wbasis, m.phimean, m.ncoef, m.nweight,
            b.phi_c, b.work);
  thetaupdate(b.phi_c, m.wbasis, m.ncoef, m.nweight, b.theta_c);
  b.quad_c = quadupdate(b.phi_c, m.penmat, m.ncoef);
  b.lptau_c = lptauupdate(tau_c, b.quad_c, m.ashape, m.brate, m.ncoef);
  b.lpksi_c = lpksiupdate(b.ksi_c);
  const double s = baseline_candidate_loglik(b, m, b.theta_c, b.ksi_c);
  return record_loglik(b, s, lp.from_loglik(s, b.lptau_c, b.lpksi_c));
}

inline void keep_baseline_candidate(Baseline &b, const BaselineModel &m,
                                    double tau_c) {
  keep_loglik(b);
  swap(b.theta, b.theta_c);
  b.quad = b.quad_c;
  swap_baseline(b);
  b.lptau = b.lptau_c;
  b.tau = tau_c;
  b.ksilogit = b.ksilogit_c;
  b.ksi = b.ksi_c;
  b.lpksi = b.lpksi_c;
  copy_doubles(b.phiraw_c, count(m.ncoef), b.phiraw);
}

// One test of the candidate in phiraw_c, ksilogit_c and tau_c, with the
// log Jacobian logjac; restores the candidate copies on rejection.
template <class LogPost>
double test_baseline_candidate(Baseline &b, const BaselineModel &m,
                               double tau_c, double logjac, double &logpost,
                               int32 &acc, LogPost lp) {
  b.ksi_c = 1.0 / (std::exp(-b.ksilogit_c) + 1.0);
  const double lcand = evaluate_baseline_candidate(b, m, tau_c, lp);
  const double a = accprob((lcand - logpost) + logjac);
  if (passes(a)) {
    keep_baseline_candidate(b, m, tau_c);
    logpost = lcand;
    ++acc;
  } else {
    copy_doubles(b.phiraw, count(m.ncoef), b.phiraw_c);
  }
  return a;
}

template <class LogPost>
void tau_scale_move(Baseline &b, const BaselineModel &m, BaselineBlock &k,
                    const Iteration &itn, double &logpost, LogPost lp) {
  const long nc = count(m.ncoef);
  const double e = k.step_tau.step() * normrnd();
  const double tau_c = b.tau * std::exp(e);
  scale_about(k.keep, std::exp(-0.5 * e), nc, b.phiraw_c, k.work);
  b.ksilogit_c = b.ksilogit;
  ++k.tries_tau;
  const double a = test_baseline_candidate(b, m, tau_c, e * (1.0 - 0.5 * k.rank),
                                           logpost, k.acc_tau, lp);
  k.step_tau.adapt(a, itn.it, k.wu);
}

template <class LogPost>
void phiraw_ksi_move(Baseline &b, const BaselineModel &m, BaselineBlock &k,
                     const Iteration &itn, double &logpost, LogPost lp) {
  const long nc = count(m.ncoef);
  remove_kept(k.flat, nc, b.phiraw, k.w);
  k.w[nc] = b.ksilogit;
  learn(k.am, k.w, itn.it, k.wu, 50);
  if (!k.am.ready) return;
  block_increment(k.am);
  remove_kept(k.flat, nc, k.am.inc, k.work);
  for (long e = 0; e < nc; ++e) b.phiraw_c[e] = b.phiraw[e] + k.work[e];
  b.ksilogit_c = b.ksilogit + k.am.inc[nc];
  ++k.tries_block;
  const double a =
      test_baseline_candidate(b, m, b.tau, 0.0, logpost, k.acc_block, lp);
  adapt_block(k.am, a, itn.it, k.wu);
}

// Both moves, then the iteration's saved values of phiraw, tau and ksi.
template <class LogPost>
void baseline_block_moves(Baseline &b, const BaselineModel &m,
                          BaselineBlock &k, const Iteration &itn,
                          const BaselineOut &o, double &logpost, LogPost lp) {
  if (!k.on || itn.it <= 100) return;
  tau_scale_move(b, m, k, itn, logpost, lp);
  phiraw_ksi_move(b, m, k, itn, logpost, lp);
  if (!itn.save) return;
  const long nc = count(m.ncoef);
  for (long e = 0; e < nc; ++e) o.phirawchain[e + nc * itn.col] = b.phiraw[e];
  o.tauchain[itn.col] = b.tau;
  o.ksichain[itn.col] = b.ksi;
}

}  // namespace icf

#endif
