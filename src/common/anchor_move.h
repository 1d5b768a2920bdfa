// The default sampler's move of the Weibull anchor, the last component of
// the baseline mixture,
//     S_a(t) = exp(-exp((u - mu) / scale)),    u = log(t / time_scale),
// whose (mu, scale) the front end fits once (a Weibull model with a normal
// frailty, by marginal likelihood).  Held at that fit, the anchor is a
// plug-in: the posterior ignores its uncertainty, and where the fit is off
// (the marginal likelihood of the wrong frailty law) it biases the frailty
// spread and narrows the baseline's intervals.  Here (mu, log scale) of
// each stratum's anchor is a parameter with a normal prior on each
// coordinate (the front end's, R/01-prior.R), moved per stratum and
// iteration by the proposals below (their numbers per iteration the law
// table's anchor_moves, R/01-laws.R), and by the curve move with ksi, the
// move of sigma with the anchors, ksi and beta and the interweaving move of
// mu against the frailties further down:
//   - mu alone and log scale alone, each with a step that follows the
//     Robbins-Monro recursion towards acceptance 0.44 during warm-up
//     (BlockStep, block_moves.h);
//   - both together with the stratum's logit ksi and baseline coefficients
//     phiraw (their increments outside the directions in which the
//     posterior is flat, as the block move of baseline_block.h takes them)
//     by the adaptive Metropolis proposal of block_moves.h (Haario, Saksman
//     and Tamminen 2001), on the covariance of the warm-up's draws.  The
//     data fix the baseline curve far better than its parts: a move of the
//     anchor is followed by ksi, its weight 1 - ksi, and by the log-normal
//     weights, so that the curve stays near the data, and steps of the
//     anchor alone crawl along that ridge (on the grid model's fits of
//     caries and diabetic the least ESS of the anchor and ksi was 190 to
//     290 without this move).
// Each of these two is a symmetric Gaussian increment, so the acceptance
// ratio is the ratio of posterior densities; the prior term enters the test
// as a log ratio and the stored log posterior leaves it out, as beta's
// normal prior does.  From the end of warm-up on the kernel is fixed.
//
// A proposal rewrites the anchor column of the component values at the
// stratum's rows (left and right ends, and entry times under delayed
// entry) by the expression of the front end's icf_component_surv, from the
// log times given once per call (u = -Inf at t = 0 gives 1, u = +Inf gives
// 0), forms the mixture and the likelihood by the shared baseline steps
// (baseline_candidate_loglik), and puts the old column back on rejection.
// The column lives in the call's own copy of basleft, basright and
// basentry (the entry's, obtained once), or with strata in the chain's
// rows grouped by stratum (ChainKernels), never in R's input arrays.
//
// Where the chain keeps the distinct rows of the component values
// (mixture.h), two observations share a row only if they share its log
// time as well (anchor_keep_rows); otherwise the rows are not used.
//
// Placed after the baseline's steps and block moves and before beta's, it
// finds the stored log posterior current and leaves it current.
//
// Reference:
//   Haario H, Saksman E, Tamminen J (2001) An adaptive Metropolis
//     algorithm.  Bernoulli 7:223-242.
#ifndef ICFRAIL_ANCHOR_MOVE_H
#define ICFRAIL_ANCHOR_MOVE_H

#include <cmath>
#include <utility>

#include "common/baseline_block.h"
#include "common/baseline_steps.h"
#include "common/block_moves.h"

namespace icf {

struct AnchorStratum {
  double mu, logscale;
  BlockStep step_mu, step_logscale, step_curve;
  AdaptiveBlock am;  // (phiraw where flat is set, logit ksi, mu, log scale)
};

struct AnchorMove {
  bool on = false;
  bool shift = false;  // the interweaving move of mu (anchor_shift)
  // Per iteration: rounds of the single steps, joint moves, curve moves (0
  // without reference points) and interweaving moves.
  int32 steps = 1, joint_moves = 1, curve_moves = 0, shift_moves = 1;
  // The moves of sigma with the baseline and beta (anchor_sigma_move):
  // their number per iteration, their proposal over
  // (log sigma, per stratum logit ksi, mu, log scale, then beta), its
  // current point and candidate.
  int32 sigma_moves = 0;
  AdaptiveBlock pop;
  double *pop_w = nullptr, *pop_c = nullptr;
  // log(t / time_scale) at each row's left end, right end and (under
  // delayed entry) entry time: nobs x 2 or nobs x 3, column-major.
  const double *logt = nullptr;
  // Per stratum: prior mean and sd of mu, prior mean and sd of log scale;
  // the starting mu and scale.
  const double *prior = nullptr, *start = nullptr;
  // Per stratum, the curve move's two reference points (anchor_curve_move):
  // their log times u1 < u2, then the ncomp - 1 other components' values
  // at u1 and at u2; null: no curve move.
  const double *ref = nullptr;
  // The call's own component values without strata (the model's basleft,
  // basright and basentry point to them).
  double *left = nullptr, *right = nullptr, *entry = nullptr;
  // The projection onto phiraw's flat directions (ncoef x ncoef, the
  // option "phiraw_flat"), or null: the joint move then leaves phiraw.
  const double *flat = nullptr;
  AnchorStratum *str = nullptr;
  double *saved = nullptr;  // a stratum's anchor values before a proposal
  double *w = nullptr, *work = nullptr;  // the joint move's draw; ncoef
  WarmUp wu;
  BlockStep step_shift;  // the interweaving move's (anchor_shift)
  int32 tries_step, acc_step, tries_block, acc_block, tries_shift, acc_shift;
  int32 tries_curve, acc_curve, tries_sigma, acc_sigma;
  // The result arrays: mu and scale per stratum and save; the counts.
  double *chain = nullptr;
  int32 *acc = nullptr;
};

// The anchor column of stratum k's rows: its ends' columns (entry null
// without delayed entry), their number, and each row's observation (null:
// row r is observation r).
struct AnchorRows {
  double *col[3];
  long nk;
  const int32 *obs;
};

inline AnchorRows anchor_rows(const AnchorMove &a, const BaselineModel &m,
                              long k) {
  const long nc = count(m.ncomp), n = count(m.nobs);
  AnchorRows r;
  if (m.strata == nullptr) {
    r.nk = n;
    r.obs = nullptr;
    r.col[0] = a.left + n * (nc - 1);
    r.col[1] = a.right + n * (nc - 1);
    r.col[2] = a.entry != nullptr ? a.entry + n * (nc - 1) : nullptr;
    return r;
  }
  const StrataRows &g = *m.strata;
  const long r0 = g.start[k];
  r.nk = g.start[k + 1] - r0;
  r.obs = g.obs + r0;
  r.col[0] = g.left + nc * r0 + r.nk * (nc - 1);
  r.col[1] = g.right + nc * r0 + r.nk * (nc - 1);
  r.col[2] = g.entry != nullptr ? g.entry + nc * r0 + r.nk * (nc - 1) : nullptr;
  return r;
}

// The anchor at log time u, as icf_component_surv forms it.
inline double anchor_surv(double u, double mu, double scale) {
  return std::exp(-std::exp((u - mu) / scale));
}

// Stratum k's anchor column at (mu, scale); with save, the old values
// first go to a.saved, at element at of each end's n values (0 for a move
// of one stratum; the stratum's first row for a move of all of them).
inline void set_anchor(AnchorMove &a, const BaselineModel &m, long k,
                       double mu, double scale, bool save, long at = 0) {
  const AnchorRows rows = anchor_rows(a, m, k);
  const long n = count(m.nobs);
  for (long e = 0; e < 3; ++e) {
    double *col = rows.col[e];
    if (col == nullptr) continue;
    const double *u = a.logt + n * e;
    double *old = a.saved + n * e + at;
    for (long r = 0; r < rows.nk; ++r) {
      if (save) old[r] = col[r];
      col[r] = anchor_surv(u[rows.obs != nullptr ? rows.obs[r] : r], mu, scale);
    }
  }
}

inline void restore_anchor(AnchorMove &a, const BaselineModel &m, long k,
                           long at = 0) {
  const AnchorRows rows = anchor_rows(a, m, k);
  const long n = count(m.nobs);
  for (long e = 0; e < 3; ++e)
    if (rows.col[e] != nullptr)
      copy_doubles(a.saved + n * e + at, rows.nk, rows.col[e]);
}

// Where stratum k's rows start in a.saved for a move of every stratum.
inline long anchor_saved_at(const BaselineModel &m, long k) {
  return m.strata != nullptr ? m.strata->start[k] : 0;
}

// Keeps the chain's distinct rows only where every observation's row has
// its own log time at that end: rows found equal at the fitted anchor could
// otherwise part when it moves (values that round to the same 0 or 1).
inline void anchor_keep_rows(const AnchorMove &a, BaselineModel &m) {
  if (!a.on || m.rows == nullptr) return;
  const BasisRows &rw = *m.rows;
  const long n = count(m.nobs);
  auto logt_of = [&](const double *p) {
    const long j = p - m.basleft;
    return j >= 0 && j < n ? a.logt[j] : a.logt[n + (p - m.basright)];
  };
  for (long i = 0; i < n; ++i)
    if (!(logt_of(rw.row[rw.left[i]]) == a.logt[i]) ||
        !(logt_of(rw.row[rw.right[i]]) == a.logt[n + i])) {
      m.rows = nullptr;
      return;
    }
}

// The joint move's phiraw coordinates: ncoef with the flat projection, 0
// without.
inline long anchor_joint_phiraw(const AnchorMove &a, const BaselineModel &m) {
  return a.flat != nullptr ? count(m.ncoef) : 0;
}

// The dimension of the moves of sigma with the baseline and beta.
inline long anchor_sigma_dim(const BaselineModel &m) {
  return 1 + 3 * count(m.nstrata) + count(m.ncov);
}

inline void carve_anchor(Arena &ar, const BaselineModel &m, AnchorMove &a) {
  const long ns = a.on ? count(m.nstrata) : 0;
  const long d = anchor_joint_phiraw(a, m) + 3;
  a.str = ar.take<AnchorStratum>(ns);
  for (long k = 0; k < ns; ++k) {
    AnchorStratum t;
    carve_block(ar, d, t.am);
    if (a.str != nullptr) a.str[k] = t;
  }
  a.saved = ar.take<double>(a.on ? 3 * count(m.nobs) : 0);
  a.w = ar.take<double>(a.on ? d : 0);
  a.work = ar.take<double>(a.on ? count(m.ncoef) : 0);
  const long dp = a.on && a.sigma_moves > 0 ? anchor_sigma_dim(m) : 0;
  if (dp > 0) carve_block(ar, dp, a.pop);
  a.pop_w = ar.take<double>(dp);
  a.pop_c = ar.take<double>(dp);
}

// Starting values and steps; each stratum's column formed at its start.
// adapt_until: the last iteration that adapts (0: the chain's own end of
// adaptation, read in the first move).
inline void start_anchor(AnchorMove &a, const BaselineModel &m,
                         int32 adapt_until) {
  if (!a.on) return;
  a.wu = {2, adapt_until};
  a.tries_step = a.acc_step = a.tries_block = a.acc_block = 0;
  a.tries_shift = a.acc_shift = 0;
  a.tries_curve = a.acc_curve = 0;
  a.tries_sigma = a.acc_sigma = 0;
  if (a.sigma_moves > 0) start_block(a.pop);
  a.step_shift = start_block_step(0.1);
  for (long k = 0; k < count(m.nstrata); ++k) {
    AnchorStratum &t = a.str[k];
    t.mu = a.start[2 * k];
    t.logscale = std::log(a.start[2 * k + 1]);
    t.step_mu = start_block_step(0.1);
    t.step_logscale = start_block_step(0.05);
    t.step_curve = start_block_step(0.5);
    start_block(t.am);
    set_anchor(a, m, k, t.mu, std::exp(t.logscale), false);
  }
}

// The log of the prior density of stratum k's (mu, log scale), up to a
// constant.
inline double anchor_log_prior(const AnchorMove &a, long k, double mu,
                               double logscale) {
  const double *p = a.prior + 4 * k;
  const double zm = (mu - p[0]) / p[1], zs = (logscale - p[2]) / p[3];
  return -0.5 * (zm * zm + zs * zs);
}

// One test of stratum k's candidate (mu_c, logscale_c); returns the
// acceptance probability.
template <class LogPost>
double test_anchor(Baseline &b, const BaselineModel &m, AnchorMove &a, long k,
                   double mu_c, double logscale_c, double &logpost,
                   int32 &acc, LogPost lp) {
  AnchorStratum &t = a.str[k];
  const Stratum &s = b.str[k];
  set_anchor(a, m, k, mu_c, std::exp(logscale_c), true);
  const double sum = baseline_candidate_loglik(b, m, k, s.theta, s.ksi, logpost);
  const double lcand =
      record_loglik(b, sum, lp.from_loglik(sum, b.lptau, b.lpksi));
  const double prior = anchor_log_prior(a, k, mu_c, logscale_c) -
                       anchor_log_prior(a, k, t.mu, t.logscale);
  const double p = accprob((lcand - logpost) + prior);
  if (passes(p)) {
    keep_loglik(b);
    swap_baseline(b);
    t.mu = mu_c;
    t.logscale = logscale_c;
    logpost = lcand;
    ++acc;
  } else {
    restore_anchor(a, m, k);
  }
  return p;
}

// The joint move of stratum k's anchor with its logit ksi and phiraw.
template <class LogPost>
void anchor_joint_move(Baseline &b, const BaselineModel &m, AnchorMove &a,
                       long k, const Iteration &itn, double &logpost,
                       LogPost lp) {
  AnchorStratum &t = a.str[k];
  Stratum &s = b.str[k];
  const long nc = count(m.ncoef), np = anchor_joint_phiraw(a, m);
  if (np > 0) remove_kept(a.flat, nc, s.phiraw, a.w);
  a.w[np] = s.ksilogit;
  a.w[np + 1] = t.mu;
  a.w[np + 2] = t.logscale;
  learn(t.am, a.w, itn.it, a.wu, 50);
  if (!t.am.ready) return;
  block_increment(t.am);
  if (np > 0) {
    remove_kept(a.flat, nc, t.am.inc, a.work);
    for (long e = 0; e < nc; ++e) s.phiraw_c[e] = s.phiraw[e] + a.work[e];
  }
  s.ksilogit_c = s.ksilogit + t.am.inc[np];
  s.ksi_c = 1.0 / (std::exp(-s.ksilogit_c) + 1.0);
  const double mu_c = t.mu + t.am.inc[np + 1];
  const double logscale_c = t.logscale + t.am.inc[np + 2];
  set_anchor(a, m, k, mu_c, std::exp(logscale_c), true);
  double lptau_c, lpksi_c;
  const double lcand = evaluate_baseline_candidate(b, m, k, s.tau, lptau_c,
                                                   lpksi_c, logpost, lp);
  const double prior = anchor_log_prior(a, k, mu_c, logscale_c) -
                       anchor_log_prior(a, k, t.mu, t.logscale);
  const double p = accprob((lcand - logpost) + prior);
  ++a.tries_block;
  if (passes(p)) {
    keep_baseline_candidate(b, m, k, s.tau, lptau_c, lpksi_c);
    t.mu = mu_c;
    t.logscale = logscale_c;
    logpost = lcand;
    ++a.acc_block;
  } else {
    copy_doubles(s.phiraw, nc, s.phiraw_c);
    restore_anchor(a, m, k);
  }
  adapt_block(t.am, p, itn.it, a.wu);
}

// The curve move of stratum k's (logit ksi, mu, log scale).  The data fix
// the baseline curve S0 = ksi M + (1 - ksi) S_a (M the log-normal part at
// the current weights) far better than its parts: where ksi is small
// (tooth: ksi near 0.05) each larger ksi wants a lower anchor, and the
// steps of ksi, of the anchor and the joint Gaussian move cross that curved
// ridge slowly (there anchor_mu's least ESS per chain was 15 of 1000).
// The move draws e ~ N(0, h^2), sets logit ksi_c = logit ksi + e and
// solves for the anchor that keeps S0 at the stratum's two reference
// points u1 < u2 (quantiles of its observed log times, the front end's):
//     S_a(u_i)_c = c_i = (S0(u_i) - ksi_c M(u_i)) / (1 - ksi_c),
//     z_i = log(-log c_i) = (u_i - mu_c) / scale_c,
// so scale_c = (u2 - u1) / (z2 - z1) and mu_c = u1 - scale_c z1, a
// candidate only where 0 < c2 < c1 < 1.  The map T_e is a bijection whose
// inverse is T_{-e} (both keep the same two values of S0), and e and -e
// are equally likely, so (state, e) -> (T_e(state), -e) is an involution
// and the Metropolis-Hastings ratio is the ratio of posterior densities
// times |det dT_e| (Green 1995, Biometrika 82:711-732; the deterministic
// proposals of Tierney 1998, Ann Appl Probab 8:1-9).  With logit ksi moved
// by a constant, the determinant is that of (mu, log scale) -> (mu_c,
// log scale_c) at fixed ksi, the product along
//     (mu, log s) -> z: (u2 - u1) / s^2,   z -> S_a: |S_a log S_a|,
//     S_a -> c: (1 - ksi) / (1 - ksi_c),   c -> z_c: 1 / |c log c|,
// and back to (mu_c, log s_c): s_c^2 / (u2 - u1), per point where a
// product.  h follows the Robbins-Monro recursion towards 0.44 during the
// warm-up only.  One draw from R's generator and one uniform.

// The candidate anchor of the curve move from ksi to ksi_c (ref: the
// stratum's reference points, theta its nw weights); returns the log
// Jacobian, NaN where the map has no image.
inline double anchor_curve_map(const double *ref, long nw, const double *theta,
                               double ksi, double mu, double logscale,
                               double ksi_c, double &mu_c,
                               double &logscale_c) {
  const double u1 = ref[0], u2 = ref[1];
  if (!(u2 > u1)) return NAN;
  double z[2], logjac = 0.0;
  for (long i = 0; i < 2; ++i) {
    const double *comp = ref + 2 + nw * i;
    double mix = 0.0;
    for (long j = 0; j < nw; ++j) mix += theta[j] * comp[j];
    const double sa = anchor_surv(ref[i], mu, std::exp(logscale));
    const double c = (ksi * mix + (1.0 - ksi) * sa - ksi_c * mix) / (1.0 - ksi_c);
    if (!(sa > 0.0 && sa < 1.0 && c > 0.0 && c < 1.0)) return NAN;
    const double lc = std::log(c), ls = std::log(sa);
    z[i] = std::log(-lc);
    logjac += std::log((sa * ls) / (c * lc));
  }
  if (!(z[1] > z[0])) return NAN;
  logscale_c = std::log((u2 - u1) / (z[1] - z[0]));
  mu_c = u1 - std::exp(logscale_c) * z[0];
  return logjac + 2.0 * (logscale_c - logscale) +
         2.0 * (std::log1p(-ksi) - std::log1p(-ksi_c));
}

template <class LogPost>
void anchor_curve_move(Baseline &b, const BaselineModel &m, AnchorMove &a,
                       long k, const Iteration &itn, double &logpost,
                       LogPost lp) {
  AnchorStratum &t = a.str[k];
  Stratum &s = b.str[k];
  const long nw = count(m.nweight);
  const double e = t.step_curve.step() * normrnd();
  ++a.tries_curve;
  s.ksilogit_c = s.ksilogit + e;
  s.ksi_c = 1.0 / (std::exp(-s.ksilogit_c) + 1.0);
  double mu_c = 0.0, logscale_c = 0.0;
  const double logjac =
      anchor_curve_map(a.ref + k * (2 + 2 * nw), nw, s.theta, s.ksi, t.mu,
                       t.logscale, s.ksi_c, mu_c, logscale_c);
  double p = 0.0;
  if (std::isfinite(logjac) && std::isfinite(mu_c) && std::isfinite(logscale_c)) {
    set_anchor(a, m, k, mu_c, std::exp(logscale_c), true);
    double lptau_c, lpksi_c;
    const double lcand = evaluate_baseline_candidate(b, m, k, s.tau, lptau_c,
                                                     lpksi_c, logpost, lp);
    const double prior = anchor_log_prior(a, k, mu_c, logscale_c) -
                         anchor_log_prior(a, k, t.mu, t.logscale);
    p = accprob((lcand - logpost) + prior + logjac);
    if (passes(p)) {
      keep_baseline_candidate(b, m, k, s.tau, lptau_c, lpksi_c);
      t.mu = mu_c;
      t.logscale = logscale_c;
      logpost = lcand;
      ++a.acc_curve;
    } else {
      restore_anchor(a, m, k);
    }
  } else {
    (void)unifrnd();  // the draws per iteration stay fixed
  }
  t.step_curve.adapt(p, itn.it, a.wu);
}

// The moves of every stratum's anchor, then the iteration's saved mu and
// scale (a.chain: 2 nstrata values per save, mu and scale of each
// stratum), and phiraw and ksi again, which the joint move changes.
template <class LogPost>
void anchor_moves(Baseline &b, const BaselineModel &m, AnchorMove &a,
                  const Iteration &itn, const BaselineOut &o, double &logpost,
                  LogPost lp) {
  if (!a.on) return;
  if (a.wu.adapt_until <= 0) a.wu.adapt_until = itn.nadapt;
  const long ns = count(m.nstrata);
  for (long k = 0; k < ns; ++k) {
    AnchorStratum &t = a.str[k];
    for (int32 i = 0; i < a.steps; ++i) {
      a.tries_step += 2;
      double z = normrnd();
      double p = test_anchor(b, m, a, k, t.mu + t.step_mu.step() * z,
                             t.logscale, logpost, a.acc_step, lp);
      t.step_mu.adapt(p, itn.it, a.wu);
      z = normrnd();
      p = test_anchor(b, m, a, k, t.mu, t.logscale + t.step_logscale.step() * z,
                      logpost, a.acc_step, lp);
      t.step_logscale.adapt(p, itn.it, a.wu);
    }
    for (int32 i = 0; i < a.joint_moves; ++i)
      anchor_joint_move(b, m, a, k, itn, logpost, lp);
    for (int32 i = 0; i < a.curve_moves; ++i)
      anchor_curve_move(b, m, a, k, itn, logpost, lp);
  }
  if (!itn.save) return;
  const long nc = count(m.ncoef);
  for (long k = 0; k < ns; ++k) {
    a.chain[2 * k + 2 * ns * itn.col] = a.str[k].mu;
    a.chain[2 * k + 1 + 2 * ns * itn.col] = std::exp(a.str[k].logscale);
    for (long e = 0; e < nc; ++e)
      o.phirawchain[e + nc * k + nc * ns * itn.col] = b.str[k].phiraw[e];
    o.ksichain[k + ns * itn.col] = b.str[k].ksi;
  }
}

inline void anchor_counts(const AnchorMove &a) {
  if (!a.on || a.acc == nullptr) return;
  a.acc[0] = a.tries_step;
  a.acc[1] = a.acc_step;
  a.acc[2] = a.tries_block;
  a.acc[3] = a.acc_block;
  a.acc[4] = a.tries_shift;
  a.acc[5] = a.acc_shift;
  a.acc[6] = a.tries_curve;
  a.acc[7] = a.acc_curve;
  a.acc[8] = a.tries_sigma;
  a.acc[9] = a.acc_sigma;
}

// The interweaving move of the anchors' location against the frailties.
// The anchor's cumulative hazard exp((u - mu) / scale) times the relative
// hazard exp(frterm + xb) is unchanged by
//     mu_k -> mu_k + delta scale_k  (every stratum k),
//     frterm_c -> frterm_c + delta  (every cluster c),
// so along this line only the other components of the mixture, the
// frailties' density and the anchor's prior see delta; it is the direction
// of the intercept against the clusters' mean frailty, which the steps of
// the anchor given the frailties and of the frailties given the anchor
// cross slowly (on tooth anchor_mu and the mean frailty term correlate
// 0.90).  As in shift_move.h, this is a move of the translation group
// (Liu and Sabatti 2000, JASA 95:1235-1248; Yu and Meng 2011, J Comput
// Graph Stat 20:531-570) on (mu, frailties): delta ~ N(0, h^2), symmetric,
// and the map a translation of unit Jacobian (each sampler moves its own
// frailty coordinates by a fixed multiple of delta), so the Metropolis
// ratio is the ratio of full posterior densities.  Since the frailties are
// shared by the strata, one delta moves every stratum's mu with them.
// h follows the Robbins-Monro recursion towards acceptance 0.44 during the
// warm-up only.
//
// The frailty side is the sampler's (fr): fr.propose(delta) forms the
// candidate frailties and their terms (false when one leaves the range),
// fr.frterm_c() those terms, fr.logpost(sum) the candidate's log posterior
// from its likelihood sum (its frailty density in place of the current
// one), fr.keep() and fr.drop() make the candidate current or discard it.
// One likelihood pass: every stratum's mixture is formed anew with the
// candidate anchors into the current arrays (the current values kept in
// the candidate ones, put back on rejection), and the likelihood with the
// candidate relative hazards.  It needs the stored log posterior current
// and leaves it current.  One draw from R's generator and one uniform.
template <class Frail>
void anchor_shift_once(Baseline &b, const BaselineModel &m, AnchorMove &a,
                       const Iteration &itn, double &logpost, Frail &fr) {
  const long ns = count(m.nstrata);
  const double delta = a.step_shift.step() * normrnd();
  ++a.tries_shift;
  double p = 0.0;
  if (std::isfinite(delta) && fr.propose(delta)) {
    double prior = 0.0;
    for (long k = 0; k < ns; ++k) {
      const AnchorStratum &t = a.str[k];
      const double mu_c = t.mu + delta * std::exp(t.logscale);
      prior += anchor_log_prior(a, k, mu_c, t.logscale) -
               anchor_log_prior(a, k, t.mu, t.logscale);
      set_anchor(a, m, k, mu_c, std::exp(t.logscale), true,
                 anchor_saved_at(m, k));
    }
    swap_baseline(b);
    mix_baseline(b, m);
    // NaN: no term is reused, the baseline of every row having moved.
    const double sum = candidate_loglik(b, m, {fr.frterm_c(), b.xb}, NAN);
    const double lcand = fr.logpost(sum);
    p = accprob((lcand - logpost) + prior);
    if (passes(p)) {
      for (long k = 0; k < ns; ++k)
        a.str[k].mu += delta * std::exp(a.str[k].logscale);
      swap(b.relhaz, b.relhaz_c);
      swap(b.term, b.term_c);
      b.loglik = sum;
      fr.keep();
      logpost = lcand;
      b.loglik_at = logpost;
      ++a.acc_shift;
    } else {
      for (long k = 0; k < ns; ++k) restore_anchor(a, m, k, anchor_saved_at(m, k));
      swap_baseline(b);
      fr.drop();
    }
  } else {
    (void)unifrnd();  // the draws per iteration stay fixed
    fr.drop();
  }
  a.step_shift.adapt(p, itn.it, a.wu);
}

// The iteration's interweaving moves (a.shift_moves of them).
template <class Frail>
void anchor_shift(Baseline &b, const BaselineModel &m, AnchorMove &a,
                  const Iteration &itn, double &logpost, Frail &fr) {
  if (!a.on || !a.shift) return;
  for (int32 i = 0; i < a.shift_moves; ++i)
    anchor_shift_once(b, m, a, itn, logpost, fr);
}

// The move of sigma with every stratum's (logit ksi, mu, log scale) and
// beta.  The frailty spread and the baseline's shape trade
// off: a wider spread makes the clusters' mixture of hazards fall faster
// over time, which a steeper baseline hazard and larger coefficients
// (the conditional effects grow with the spread, the marginal ones stay)
// make up for, so that what the data fix, the marginal survival of each
// covariate pattern, stays near where it was.  Single steps of sigma cross
// that ridge slowly (on diabetic and retinopathy, sigma's batch means
// correlate -0.5 with trt's, -0.4 with logit ksi's and -0.3 with the
// anchor's).  This move proposes all of them together by the adaptive
// Metropolis proposal of block_moves.h (Haario, Saksman and Tamminen
// 2001), on the covariance of the warm-up's draws, fixed after it: a
// symmetric Gaussian increment, so the ratio is that of the posterior
// densities, with the anchor's and beta's prior ratios in the test.  Every
// frailty term follows sigma in proportion: in the grid model they are
// sigma (frail - frmean) / frsd, so a new sigma with the frailties held
// does it, as the sigma step does (no Jacobian: frail and log sigma are the
// coordinates); in the log-normal model the frailties are scaled with
// sigma, as in its scale move, with the Jacobian (sigma_c / sigma)^nclus.
//
// The frailty side is the sampler's (fr): fr.logsigma(), the current log
// sigma; fr.propose(logsigma_c) forms the candidate terms (false: no
// candidate); fr.frterm_c() those terms; fr.logpost(sum, lpksi) the
// candidate's log posterior from its likelihood sum and ksi's prior term;
// fr.logjac() the log Jacobian of the candidate; fr.keep() and fr.drop().
// One likelihood pass, as in anchor_shift: every
// stratum's mixture formed anew into the current arrays, the current values
// kept in the candidate ones and put back on rejection.  It needs the
// stored log posterior current and leaves it current.
// The move's current point (log sigma, per stratum logit ksi, mu, log
// scale, then beta) into a.pop_w.
template <class Frail>
void anchor_sigma_point(const Baseline &b, const BaselineModel &m,
                        AnchorMove &a, const Frail &fr) {
  const long ns = count(m.nstrata), nb = count(m.ncov);
  double *w = a.pop_w;
  w[0] = fr.logsigma();
  for (long k = 0; k < ns; ++k) {
    w[1 + 3 * k] = b.str[k].ksilogit;
    w[2 + 3 * k] = a.str[k].mu;
    w[3 + 3 * k] = a.str[k].logscale;
  }
  for (long e = 0; e < nb; ++e) w[1 + 3 * ns + e] = b.beta[e];
}

template <class Frail>
void anchor_sigma_once(Baseline &b, const BaselineModel &m, AnchorMove &a,
                       const Iteration &itn, double &logpost, Frail &fr) {
  const long ns = count(m.nstrata), nb = count(m.ncov);
  double *w = a.pop_w, *c = a.pop_c;
  anchor_sigma_point(b, m, a, fr);
  block_increment(a.pop);
  for (long i = 0; i < a.pop.d; ++i) c[i] = w[i] + a.pop.inc[i];
  ++a.tries_sigma;
  double p = 0.0;
  if (fr.propose(c[0])) {
    double prior = 0.0, lpksi_c = 0.0;
    for (long k = 0; k < ns; ++k) {
      Stratum &s = b.str[k];
      const AnchorStratum &t = a.str[k];
      s.ksilogit_c = c[1 + 3 * k];
      s.ksi_c = 1.0 / (std::exp(-s.ksilogit_c) + 1.0);
      s.lpksi_c = lpksiupdate(s.ksi_c);
      lpksi_c = k == 0 ? s.lpksi_c : lpksi_c + s.lpksi_c;
      prior += anchor_log_prior(a, k, c[2 + 3 * k], c[3 + 3 * k]) -
               anchor_log_prior(a, k, t.mu, t.logscale);
      set_anchor(a, m, k, c[2 + 3 * k], std::exp(c[3 + 3 * k]), true,
                 anchor_saved_at(m, k));
      std::swap(s.ksi, s.ksi_c);  // the mixture reads ksi
    }
    for (long e = 0; e < nb; ++e) {
      b.beta_c[e] = c[1 + 3 * ns + e];
      if (m.beta_sd != nullptr)
        prior += lpbeta_ratio(b.beta_c[e], b.beta[e], m.beta_mean[e],
                              m.beta_sd[e]);
    }
    matvec(m.xmat, b.beta_c, count(m.nobs), nb, b.xb_c);
    swap_baseline(b);
    mix_baseline(b, m);
    // NaN: no term is reused, the baseline of every row having moved.
    const double sum = candidate_loglik(b, m, {fr.frterm_c(), b.xb_c}, NAN);
    const double lcand = fr.logpost(sum, lpksi_c);
    p = accprob((lcand - logpost) + prior + fr.logjac());
    if (passes(p)) {
      for (long k = 0; k < ns; ++k) {
        Stratum &s = b.str[k];
        s.ksilogit = s.ksilogit_c;
        s.lpksi = s.lpksi_c;
        a.str[k].mu = c[2 + 3 * k];
        a.str[k].logscale = c[3 + 3 * k];
      }
      b.lpksi = lpksi_c;
      copy_doubles(b.beta_c, nb, b.beta);
      swap(b.xb, b.xb_c);
      swap(b.relhaz, b.relhaz_c);
      swap(b.term, b.term_c);
      b.loglik = sum;
      fr.keep();
      logpost = lcand;
      b.loglik_at = logpost;
      ++a.acc_sigma;
    } else {
      for (long k = 0; k < ns; ++k) {
        std::swap(b.str[k].ksi, b.str[k].ksi_c);
        restore_anchor(a, m, k, anchor_saved_at(m, k));
      }
      swap_baseline(b);
      copy_doubles(b.beta, nb, b.beta_c);
      fr.drop();
    }
  } else {
    (void)unifrnd();  // the draws per iteration stay fixed
    fr.drop();
  }
  adapt_block(a.pop, p, itn.it, a.wu);
}

// The iteration's moves of sigma with the baseline and beta (a.sigma_moves
// of them), after the warm-up's draw of the iteration's starting point.
template <class Frail>
void anchor_sigma_move(Baseline &b, const BaselineModel &m, AnchorMove &a,
                       const Iteration &itn, double &logpost, Frail &fr) {
  if (!a.on || a.sigma_moves == 0) return;
  if (a.wu.adapt_until <= 0) a.wu.adapt_until = itn.nadapt;
  anchor_sigma_point(b, m, a, fr);
  learn(a.pop, a.pop_w, itn.it, a.wu, 50);
  if (!a.pop.ready) return;
  for (int32 i = 0; i < a.sigma_moves; ++i)
    anchor_sigma_once(b, m, a, itn, logpost, fr);
}

}  // namespace icf

#endif
