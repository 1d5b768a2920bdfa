// The steps both samplers share: the baseline coefficients phiraw one at a
// time, the draw of their precision tau, the mixing weight ksi on the logit
// scale, and the regression coefficients beta one at a time.
//
// The baseline survival curve at the interval ends is the mixture of the
// fixed component curves with weights gam = (ksi theta, 1 - ksi), theta the
// softmax of wbasis phi; the relative hazard is exp(frterm + xmat beta).  The
// two models differ only in their frailty terms and so in the rest of the log
// posterior, which each sampler passes in as a callable:
//     logpost(lptau, surv0left, surv0right, lpksi, relhaz)
// gives the log posterior with these five terms replaced and every other term
// current, and lp.from_loglik(s, lptau, lpksi) the same from the likelihood
// sum s, which is the same in both models and formed here:
//   - a step that leaves the sum alone reuses it (the same sum of the same
//     terms in the same order, so the same bits);
//   - a step that leaves the baseline alone forms anew only the terms of
//     the observations whose relative hazard changed (and sums them all).
//
// The weights' coefficients carry a Gaussian prior with precision tau
// penmat, a difference penalty on neighbouring coefficients (the penalised
// B-splines of Eilers and Marx 1996 in their Bayesian form, Lang and
// Brezger 2004), and tau a gamma prior, so that tau's full conditional is a
// gamma draw.
//
// References:
//   Eilers PHC, Marx BD (1996) Flexible smoothing with B-splines and
//     penalties.  Statistical Science 11:89-121.
//   Lang S, Brezger A (2004) Bayesian P-splines.  Journal of Computational
//     and Graphical Statistics 13:183-212.
#ifndef ICFRAIL_BASELINE_STEPS_H
#define ICFRAIL_BASELINE_STEPS_H

#include <cmath>

#include "common/linalg.h"
#include "common/mixture.h"
#include "common/model.h"
#include "common/options.h"
#include "common/rwstep.h"
#include "common/storage.h"
#include "common/threads.h"

namespace icf {

// The call's fixed inputs of the baseline and the regression.
struct BaselineModel {
  int32 ncoef, nweight, ncomp, nobs, ncov;
  const double *phitrans, *phimean, *wbasis, *penmat;
  const double *basleft, *basright, *xmat;
  double ashape, brate;  // gamma(shape, rate) prior of tau
  // Normal prior of each beta element (mean, sd) on the sampler's scale;
  // null for the flat prior.
  const double *beta_mean = nullptr, *beta_sd = nullptr;
  // The distinct rows of basleft and basright, when a chain has found them
  // (ChainKernels below); nullptr: the mixture runs over every row.
  const BasisRows *rows = nullptr;
  // The default sampler's arithmetic: the likelihood terms from logarithms
  // of the baseline values kept beside them (Baseline::logs), no powers.
  bool log_powers = false;
  // Delayed entry: the component values at each row's entry time (nobs x
  // ncomp, as basleft), by which every baseline formed here is conditioned
  // (entry_condition, model.h); nullptr: every row is observed from time 0,
  // and nothing here reads it.
  const double *basentry = nullptr;
};

// What a chain sets up once for the kernels of its steps: the distinct basis
// rows.  Nothing here changes a result.
class ChainKernels {
 public:
  explicit ChainKernels(BaselineModel &m) {
    find_rows(m.basleft, m.basright, count(m.nobs), count(m.ncomp), rows_);
    m.rows = rows_.nrow > 0 ? &rows_ : nullptr;
  }
  ~ChainKernels() { free_rows(rows_); }
  ChainKernels(const ChainKernels &) = delete;
  ChainKernels &operator=(const ChainKernels &) = delete;

 private:
  BasisRows rows_;
};

// Current values and candidate copies.  The candidate vectors phiraw_c and
// beta_c equal the current vector except, during a test, at the element under
// test; every other candidate array is recomputed in full before it is read,
// so acceptance swaps it with the current array instead of copying it.
struct Baseline {
  double *phiraw, *phiraw_c, *phi_c, *theta, *theta_c;
  double quad, quad_c, tau, lptau, lptau_c, shapetau;
  double ksilogit, ksi, lpksi, ksilogit_c, ksi_c, lpksi_c;
  double *surv0left, *surv0right, *surv0left_c, *surv0right_c;
  double *surv0entry;  // the baseline at the entry times, with m.basentry
  SurvLogs logs, logs_c;  // their logarithms, with m.log_powers
  double *beta, *beta_c, *xb, *xb_c;  // xb is the product xmat beta
  double *relhaz, *relhaz_c;
  // The likelihood sum of the current surv0left, surv0right and relhaz, its
  // terms, and the log posterior it went into: a step that finds logpost
  // still at that value reuses them; any other value (a step that did not
  // record its sum) has them formed again.  The _c: a candidate's.
  double loglik, loglik_at, loglik_c, logpost_c;
  double *term, *term_c;
  RwStep *step_phiraw, *step_beta;
  RwStep step_ksi;
  double *work;  // working storage of the model routines
};

// The result arrays these steps write.
struct BaselineOut {
  double *phirawchain, *phirawstep;
  int32 *phirawacc;
  double *tauchain;
  double *ksichain, *ksistep;
  int32 *ksiacc;
  double *betachain, *betastep;
  int32 *betaacc;
};

// Records a candidate's likelihood sum and log posterior; keep_loglik makes
// them the current ones on acceptance.
inline double record_loglik(Baseline &b, double s, double logpost) {
  b.loglik_c = s;
  b.logpost_c = logpost;
  return logpost;
}

inline void keep_loglik(Baseline &b) {
  b.loglik = b.loglik_c;
  b.loglik_at = b.logpost_c;
  swap(b.term, b.term_c);
}

// The same for a candidate whose likelihood sum and terms are the current
// ones (a step that moves only prior terms).
inline void keep_same_loglik(Baseline &b) { b.loglik_at = b.logpost_c; }

// The candidate baseline values made the current ones.
inline void swap_baseline(Baseline &b) {
  swap(b.surv0left, b.surv0left_c);
  swap(b.surv0right, b.surv0right_c);
  swap(b.logs.a, b.logs_c.a);
  swap(b.logs.d, b.logs_c.d);
}

// Whether the recorded sum and terms are those of the current state.
inline bool loglik_current(const Baseline &b, double logpost) {
  return logpost == b.loglik_at;
}

// The candidate baseline of weights theta and ksi (surv0left_c,
// surv0right_c) and its likelihood sum with the current
// relative hazards, its terms in term_c.
inline double baseline_candidate_loglik(Baseline &b, const BaselineModel &m,
                                        const double *theta, double ksi) {
  if (m.basentry != nullptr) {
    // The values are conditioned on entry before any term is formed: the
    // mixture, the division, then the terms, each in a pass of its own.
    gamupdate(theta, ksi, m.basleft, m.basright, m.nweight, m.ncomp, m.nobs,
              b.surv0left_c, b.surv0right_c, b.work, m.rows);
    entry_condition(m.basentry, b.work, m.ncomp, m.nobs, b.surv0entry,
                    b.surv0left_c, b.surv0right_c);
    if (b.logs_c.on()) surv_logs(b.surv0left_c, b.surv0right_c, m.nobs, b.logs_c);
    return loglik_terms(b.surv0left_c, b.surv0right_c, b.relhaz, m.nobs,
                        b.term_c, nullptr, nullptr, b.logs_c);
  }
  return gamupdate_loglik(theta, ksi, m.basleft, m.basright, m.nweight,
                          m.ncomp, m.nobs, b.surv0left_c, b.surv0right_c,
                          b.work, m.rows, b.relhaz, b.term_c, b.logs_c);
}

// A candidate's likelihood sum under the current baseline with new relative
// hazards, formed in the same pass into relhaz_c from lp's frailty terms
// and xb (and xb from beta, where lp.xmat is set), its terms in term_c.  An
// observation whose relative hazard kept its bits keeps its current term.
// With pass, the frailty terms are written by its work in the same pass
// (loglik_relhaz_clusters).
struct ClusterPass {
  const Clusters *clusters;
  ClusterWork work;
};

inline double candidate_loglik(Baseline &b, const BaselineModel &m,
                               LinearPredictor lp, double logpost,
                               const ClusterPass *pass = nullptr) {
  lp.relhaz = b.relhaz_c;
  const bool reuse = loglik_current(b, logpost);
  const double *relhaz_was = reuse ? b.relhaz : nullptr;
  const double *term_was = reuse ? b.term : nullptr;
  if (pass != nullptr)
    return loglik_relhaz_clusters(b.surv0left, b.surv0right, lp, m.nobs,
                                  b.term_c, relhaz_was, term_was,
                                  *pass->clusters, pass->work, b.logs);
  return loglik_relhaz(b.surv0left, b.surv0right, lp, m.nobs, b.term_c,
                       relhaz_was, term_was, b.logs);
}

// The likelihood sum of the current state: the recorded one when logpost is
// the value it went into, else formed again (and recorded).
inline double current_loglik(Baseline &b, const BaselineModel &m,
                             double logpost) {
  if (loglik_current(b, logpost)) return b.loglik;
  b.loglik = loglik_terms(b.surv0left, b.surv0right, b.relhaz, m.nobs,
                          b.term, nullptr, nullptr, b.logs);
  return b.loglik;
}

// After the frailty terms changed: every relative hazard from frterm and xb
// and the likelihood sum, recorded as current (the caller records the log
// posterior in loglik_at).
inline double refresh_loglik(Baseline &b, const BaselineModel &m,
                             const double *frterm, double logpost,
                             const ClusterPass *pass = nullptr) {
  const double s = candidate_loglik(b, m, {frterm, b.xb}, logpost, pass);
  swap(b.relhaz, b.relhaz_c);
  swap(b.term, b.term_c);
  b.loglik = s;
  return s;
}

// tau's prior and beta's from a run's options.
inline void model_priors(BaselineModel &m, const Options &o) {
  m.ashape = o.tau_shape;
  m.brate = o.tau_rate;
  m.beta_mean = o.nbeta_prior > 0 ? o.beta_prior_mean : nullptr;
  m.beta_sd = o.nbeta_prior > 0 ? o.beta_prior_sd : nullptr;
}

// Carves the baseline's arrays; nwork is the length of the routines' working
// storage (at least ncoef + nweight and ncomp).
inline void carve_baseline(Arena &a, const BaselineModel &m, long nwork,
                           Baseline &b) {
  const long nc = count(m.ncoef), nw = count(m.nweight);
  const long nb = count(m.ncov), n = count(m.nobs);
  if (nc + nw > nwork) nwork = nc + nw;
  if (count(m.ncomp) > nwork) nwork = count(m.ncomp);
  b.phiraw = a.take<double>(nc);
  b.phiraw_c = a.take<double>(nc);
  b.phi_c = a.take<double>(nc);
  b.theta = a.take<double>(nw);
  b.theta_c = a.take<double>(nw);
  b.surv0left = a.take<double>(n);
  b.surv0right = a.take<double>(n);
  b.surv0left_c = a.take<double>(n);
  b.surv0right_c = a.take<double>(n);
  b.surv0entry = a.take<double>(m.basentry != nullptr ? n : 0);
  b.beta = a.take<double>(nb);
  b.beta_c = a.take<double>(nb);
  b.xb = a.take<double>(n);
  b.xb_c = a.take<double>(n);
  b.relhaz = a.take<double>(n);
  b.relhaz_c = a.take<double>(n);
  b.term = a.take<double>(n);
  b.term_c = a.take<double>(n);
  const long nlog = m.log_powers ? n : 0;
  b.logs.a = a.take<double>(nlog);
  b.logs.d = a.take<double>(nlog);
  b.logs_c.a = a.take<double>(nlog);
  b.logs_c.d = a.take<double>(nlog);
  if (!m.log_powers) b.logs = b.logs_c = SurvLogs();
  b.step_phiraw = a.take<RwStep>(nc);
  b.step_beta = a.take<RwStep>(nb);
  b.work = a.take<double>(nwork);
}

// Starting values, zeroed counters and starting steps.  No random draw.
inline void start_baseline(Baseline &b, const BaselineModel &m,
                           const BaselineOut &o, const double *phiraw,
                           const double *beta, double ksilogit, double tau,
                           const StepSetting &set_phiraw,
                           const StepSetting &set_ksilogit,
                           const StepSetting &set_beta) {
  const long nc = count(m.ncoef), nb = count(m.ncov);
  copy_doubles(phiraw, nc, b.phiraw);
  copy_doubles(phiraw, nc, b.phiraw_c);
  copy_doubles(beta, nb, b.beta);
  copy_doubles(beta, nb, b.beta_c);
  *o.ksiacc = 0;
  zero_counts(o.betaacc, nb);
  zero_counts(o.phirawacc, nc);
  for (long e = 0; e < nc; ++e) b.step_phiraw[e] = start_step(set_phiraw);
  for (long e = 0; e < nb; ++e) b.step_beta[e] = start_step(set_beta);
  b.step_ksi = start_step(set_ksilogit);
  // The shape of tau's full conditional, ncoef/2 + ashape, with ncoef/2
  // formed in single precision.
  b.shapetau =
      static_cast<double>(static_cast<float>(m.ncoef) * 0.5f) + m.ashape;
  b.ksilogit = ksilogit;
  b.ksi = 1.0 / (std::exp(-ksilogit) + 1.0);
  b.tau = tau;
  b.loglik_at = std::nan("");  // nothing recorded yet
}

// The baseline at the starting values, then xmat beta.
inline void evaluate_baseline(Baseline &b, const BaselineModel &m) {
  phiupdate(b.phiraw, m.phitrans, m.wbasis, m.phimean, m.ncoef, m.nweight,
            b.phi_c, b.work);
  thetaupdate(b.phi_c, m.wbasis, m.ncoef, m.nweight, b.theta);
  b.quad = quadupdate(b.phi_c, m.penmat, m.ncoef);
  b.lptau = lptauupdate(b.tau, b.quad, m.ashape, m.brate, m.ncoef);
  gamupdate(b.theta, b.ksi, m.basleft, m.basright, m.nweight, m.ncomp, m.nobs,
            b.surv0left, b.surv0right, b.work, m.rows);
  if (m.basentry != nullptr)
    entry_condition(m.basentry, b.work, m.ncomp, m.nobs, b.surv0entry,
                    b.surv0left, b.surv0right);
  if (b.logs.on()) surv_logs(b.surv0left, b.surv0right, m.nobs, b.logs);
  b.lpksi = lpksiupdate(b.ksi);
  matvec(m.xmat, b.beta, count(m.nobs), count(m.ncov), b.xb);
}

// phiraw, one element at a time: each candidate moves phi, theta, quad, the
// baseline survival at every interval end and lptau.  Only what is derived
// from phi is kept, not phi itself, which no later step reads.
template <class LogPost>
void phiraw_block(Baseline &b, const BaselineModel &m, const StepSetting &set,
                  const Iteration &itn, const BaselineOut &o, double &logpost,
                  LogPost lp) {
  const long nc = count(m.ncoef);
  for (long e = 0; e < nc; ++e) {
    RwStep &st = b.step_phiraw[e];
    auto evaluate = [&]() {
      phiupdate(b.phiraw_c, m.phitrans, m.wbasis, m.phimean, m.ncoef,
                m.nweight, b.phi_c, b.work);
      thetaupdate(b.phi_c, m.wbasis, m.ncoef, m.nweight, b.theta_c);
      b.quad_c = quadupdate(b.phi_c, m.penmat, m.ncoef);
      b.lptau_c = lptauupdate(b.tau, b.quad_c, m.ashape, m.brate, m.ncoef);
      const double s = baseline_candidate_loglik(b, m, b.theta_c, b.ksi);
      return record_loglik(b, s, lp.from_loglik(s, b.lptau_c, b.lpksi));
    };
    auto keep = [&]() {
      keep_loglik(b);
      swap(b.theta, b.theta_c);
      b.quad = b.quad_c;
      swap_baseline(b);
      b.lptau = b.lptau_c;
    };
    const double a = rw_test(b.phiraw[e], b.phiraw_c[e], st, set.propfac,
                             logpost, o.phirawacc[e], evaluate, keep);
    if (itn.save) o.phirawchain[e + nc * itn.col] = b.phiraw[e];
    adapt(st, set, a, itn);
    trace_step(o.phirawstep, e, nc, itn, st.step);
  }
}

// tau is held at tau_early through iteration 100; from then on it is drawn
// from its full conditional under lptauupdate's kernel, gamma with shape
// ncoef/2 + ashape and rate quad/2 + brate (R's generator takes the scale).
// logpost is then formed from the current state, whose likelihood sum has
// not changed.
template <class LogPost>
void tau_step(Baseline &b, const BaselineModel &m, double tau_early,
              const Iteration &itn, const BaselineOut &o, double &logpost,
              LogPost lp) {
  if (itn.it > 100)
    b.tau = gammarnd(b.shapetau, 1.0 / (0.5 * b.quad + m.brate));
  else
    b.tau = tau_early;
  b.lptau = lptauupdate(b.tau, b.quad, m.ashape, m.brate, m.ncoef);
  const double s = current_loglik(b, m, logpost);
  logpost = lp.from_loglik(s, b.lptau, b.lpksi);
  b.loglik_at = logpost;
  if (itn.save) o.tauchain[itn.col] = b.tau;
}

// ksi moves on the logit scale; its candidate moves the baseline survival.
// The chain saves ksi itself.
template <class LogPost>
void ksi_step(Baseline &b, const BaselineModel &m, const StepSetting &set,
              const Iteration &itn, const BaselineOut &o, double &logpost,
              LogPost lp) {
  auto evaluate = [&]() {
    b.ksi_c = 1.0 / (std::exp(-b.ksilogit_c) + 1.0);
    b.lpksi_c = lpksiupdate(b.ksi_c);
    const double s = baseline_candidate_loglik(b, m, b.theta, b.ksi_c);
    return record_loglik(b, s, lp.from_loglik(s, b.lptau, b.lpksi_c));
  };
  auto keep = [&]() {
    keep_loglik(b);
    b.ksi = b.ksi_c;
    swap_baseline(b);
    b.lpksi = b.lpksi_c;
  };
  const double a = rw_test(b.ksilogit, b.ksilogit_c, b.step_ksi, set.propfac,
                           logpost, *o.ksiacc, evaluate, keep);
  if (itn.save) o.ksichain[itn.col] = b.ksi;
  adapt(b.step_ksi, set, a, itn);
  trace_step(o.ksistep, 0, 1, itn, b.step_ksi.step);
}

// beta, one element at a time; each candidate recomputes the whole product
// xmat beta and every relative hazard with the current frailty terms.  beta
// has the libraries' flat prior unless m.beta_sd is set; the normal prior's
// term changes in this block only, so it enters the tests here as a log
// ratio and logpost leaves it out.
template <class LogPost>
void beta_block(Baseline &b, const BaselineModel &m, const double *frterm,
                const StepSetting &set, const Iteration &itn,
                const BaselineOut &o, double &logpost, LogPost lp) {
  const long nb = count(m.ncov);
  for (long e = 0; e < nb; ++e) {
    RwStep &st = b.step_beta[e];
    auto evaluate = [&]() {
      // An observation whose covariate e is 0 keeps its product, relative
      // hazard and term bit for bit.
      const double s = candidate_loglik(
          b, m, {frterm, b.xb_c, m.xmat, b.beta_c, nb}, logpost);
      return record_loglik(b, s, lp.from_loglik(s, b.lptau, b.lpksi));
    };
    auto keep = [&]() {
      keep_loglik(b);
      swap(b.xb, b.xb_c);
      swap(b.relhaz, b.relhaz_c);
    };
    double a;
    if (m.beta_sd) {
      auto prior = [&]() {
        return lpbeta_ratio(b.beta_c[e], b.beta[e], m.beta_mean[e],
                            m.beta_sd[e]);
      };
      a = rw_test(b.beta[e], b.beta_c[e], st, set.propfac, logpost,
                  o.betaacc[e], evaluate, keep, prior);
    } else {
      a = rw_test(b.beta[e], b.beta_c[e], st, set.propfac, logpost,
                  o.betaacc[e], evaluate, keep);
    }
    if (itn.save) o.betachain[e + nb * itn.col] = b.beta[e];
    adapt(st, set, a, itn);
    trace_step(o.betastep, e, nb, itn, st.step);
  }
}

// Every step state of these steps into trace column itn.trace.
inline void trace_baseline(const Baseline &b, const BaselineModel &m,
                           const BaselineOut &o, const Iteration &itn) {
  const long nc = count(m.ncoef), nb = count(m.ncov);
  for (long e = 0; e < nc; ++e)
    trace_step(o.phirawstep, e, nc, itn, b.step_phiraw[e].step);
  trace_step(o.ksistep, 0, 1, itn, b.step_ksi.step);
  for (long e = 0; e < nb; ++e)
    trace_step(o.betastep, e, nb, itn, b.step_beta[e].step);
}

}  // namespace icf

#endif
