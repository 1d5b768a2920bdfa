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
  // Those of the strata after the first, with strata.
  BlockStep *strata_tau;
  AdaptiveBlock *strata_am;
  double *w, *work;  // the current draw for the moments; ncoef of storage
  int32 tries_tau, acc_tau, tries_block, acc_block;
};

// Stratum s's step of the scale move and its block proposal.
inline BlockStep &tau_block_step(BaselineBlock &k, long s) {
  return s == 0 ? k.step_tau : k.strata_tau[s - 1];
}
inline AdaptiveBlock &stratum_block(BaselineBlock &k, long s) {
  return s == 0 ? k.am : k.strata_am[s - 1];
}

// The trace of a projection n x n, so the dimension it keeps.
inline double projection_trace(const double *p, long n) {
  double t = 0.0;
  for (long i = 0; i < n; ++i) t += p[i + n * i];
  return t;
}

inline void carve_baseline_block(Arena &a, const BaselineModel &m, bool on,
                                 BaselineBlock &k) {
  const long nc = on ? count(m.ncoef) : 0;
  const long more = on ? count(m.nstrata) - 1 : 0;
  carve_block(a, on ? nc + 1 : 0, k.am);
  k.strata_tau = a.take<BlockStep>(more);
  k.strata_am = a.take<AdaptiveBlock>(more);
  for (long s = 0; s < more; ++s) {
    AdaptiveBlock am;
    carve_block(a, nc + 1, am);
    if (k.strata_am != nullptr) k.strata_am[s] = am;
  }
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
  for (long s = 0; s < count(m.nstrata); ++s) {
    tau_block_step(k, s) = start_block_step(0.3);
    start_block(stratum_block(k, s));
  }
  k.tries_tau = k.acc_tau = k.tries_block = k.acc_block = 0;
}

// The candidate baseline of stratum s's phiraw_c, tau_c and ksi_c: its log
// posterior, the likelihood sum recorded; the strata's sums of lptau and
// lpksi with the candidate's into lptau_c, lpksi_c.
template <class LogPost>
double evaluate_baseline_candidate(Baseline &b, const BaselineModel &m,
                                   long s, double tau_c, double &lptau_c,
                                   double &lpksi_c, double logpost,
                                   LogPost lp) {
  Stratum &t = b.str[s];
  phiupdate(t.phiraw_c, m.phitrans, m.wbasis, m.phimean, m.ncoef, m.nweight,
            b.phi_c, b.work);
  thetaupdate(b.phi_c, m.wbasis, m.ncoef, m.nweight, t.theta_c);
  t.quad_c = quadupdate(b.phi_c, m.penmat, m.ncoef);
  t.lptau_c = lptauupdate(tau_c, t.quad_c, m.ashape, m.brate, m.ncoef);
  t.lpksi_c = lpksiupdate(t.ksi_c);
  lptau_c = strata_sum(b, &Stratum::lptau, s, t.lptau_c);
  lpksi_c = strata_sum(b, &Stratum::lpksi, s, t.lpksi_c);
  const double sum =
      baseline_candidate_loglik(b, m, s, t.theta_c, t.ksi_c, logpost);
  return record_loglik(b, sum, lp.from_loglik(sum, lptau_c, lpksi_c));
}

inline void keep_baseline_candidate(Baseline &b, const BaselineModel &m,
                                    long s, double tau_c, double lptau_c,
                                    double lpksi_c) {
  Stratum &t = b.str[s];
  keep_loglik(b);
  swap(t.theta, t.theta_c);
  t.quad = t.quad_c;
  swap_baseline(b);
  t.lptau = t.lptau_c;
  t.tau = tau_c;
  t.ksilogit = t.ksilogit_c;
  t.ksi = t.ksi_c;
  t.lpksi = t.lpksi_c;
  b.lptau = lptau_c;
  b.lpksi = lpksi_c;
  copy_doubles(t.phiraw_c, count(m.ncoef), t.phiraw);
}

// One test of stratum s's candidate in phiraw_c, ksilogit_c and tau_c,
// with the log Jacobian logjac; restores the candidate copies on rejection.
template <class LogPost>
double test_baseline_candidate(Baseline &b, const BaselineModel &m, long s,
                               double tau_c, double logjac, double &logpost,
                               int32 &acc, LogPost lp) {
  Stratum &t = b.str[s];
  t.ksi_c = 1.0 / (std::exp(-t.ksilogit_c) + 1.0);
  double lptau_c, lpksi_c;
  const double lcand =
      evaluate_baseline_candidate(b, m, s, tau_c, lptau_c, lpksi_c, logpost,
                                  lp);
  const double a = accprob((lcand - logpost) + logjac);
  if (passes(a)) {
    keep_baseline_candidate(b, m, s, tau_c, lptau_c, lpksi_c);
    logpost = lcand;
    ++acc;
  } else {
    copy_doubles(t.phiraw, count(m.ncoef), t.phiraw_c);
  }
  return a;
}

template <class LogPost>
void tau_scale_move(Baseline &b, const BaselineModel &m, BaselineBlock &k,
                    long s, const Iteration &itn, double &logpost,
                    LogPost lp) {
  const long nc = count(m.ncoef);
  Stratum &t = b.str[s];
  BlockStep &step = tau_block_step(k, s);
  const double e = step.step() * normrnd();
  const double tau_c = t.tau * std::exp(e);
  scale_about(k.keep, std::exp(-0.5 * e), nc, t.phiraw_c, k.work);
  t.ksilogit_c = t.ksilogit;
  ++k.tries_tau;
  const double a = test_baseline_candidate(
      b, m, s, tau_c, e * (1.0 - 0.5 * k.rank), logpost, k.acc_tau, lp);
  step.adapt(a, itn.it, k.wu);
}

template <class LogPost>
void phiraw_ksi_move(Baseline &b, const BaselineModel &m, BaselineBlock &k,
                     long s, const Iteration &itn, double &logpost,
                     LogPost lp) {
  const long nc = count(m.ncoef);
  Stratum &t = b.str[s];
  AdaptiveBlock &am = stratum_block(k, s);
  remove_kept(k.flat, nc, t.phiraw, k.w);
  k.w[nc] = t.ksilogit;
  learn(am, k.w, itn.it, k.wu, 50);
  if (!am.ready) return;
  block_increment(am);
  remove_kept(k.flat, nc, am.inc, k.work);
  for (long e = 0; e < nc; ++e) t.phiraw_c[e] = t.phiraw[e] + k.work[e];
  t.ksilogit_c = t.ksilogit + am.inc[nc];
  ++k.tries_block;
  const double a =
      test_baseline_candidate(b, m, s, t.tau, 0.0, logpost, k.acc_block, lp);
  adapt_block(am, a, itn.it, k.wu);
}

// Both moves of each stratum, then the iteration's saved values of phiraw,
// tau and ksi.
template <class LogPost>
void baseline_block_moves(Baseline &b, const BaselineModel &m,
                          BaselineBlock &k, const Iteration &itn,
                          const BaselineOut &o, double &logpost, LogPost lp) {
  if (!k.on || itn.it <= 100) return;
  const long nc = count(m.ncoef), ns = b.nstrata;
  for (long s = 0; s < ns; ++s) {
    tau_scale_move(b, m, k, s, itn, logpost, lp);
    phiraw_ksi_move(b, m, k, s, itn, logpost, lp);
  }
  if (!itn.save) return;
  for (long s = 0; s < ns; ++s) {
    const Stratum &t = b.str[s];
    for (long e = 0; e < nc; ++e)
      o.phirawchain[e + nc * s + nc * ns * itn.col] = t.phiraw[e];
    o.tauchain[s + ns * itn.col] = t.tau;
    o.ksichain[s + ns * itn.col] = t.ksi;
  }
}

}  // namespace icf

#endif
