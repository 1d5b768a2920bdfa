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

#include "common/certify.h"
#include "common/linalg.h"
#include "common/mixture.h"
#include "common/model.h"
#include "common/options.h"
#include "common/rwstep.h"
#include "common/storage.h"
#include "common/terms.h"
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
  // and nothing here reads it.  Not with strata (the entries refuse both).
  const double *basentry = nullptr;
  // Strata: nstrata baselines on the same penalty, each row's component
  // values those of its stratum (the front end gives each stratum its own
  // anchor), stratum (1-based, one per observation) saying whose baseline
  // each observation follows, and the chain's copy of the rows grouped by
  // stratum
  // (ChainKernels).  The starts of tau and ksilogit, one per stratum
  // (phiraw's: ncoef per stratum).
  int32 nstrata = 1;
  const int32 *stratum = nullptr;
  const double *tau_start = nullptr, *ksilogit_start = nullptr;
  const struct StrataRows *strata = nullptr;
};

// The observations grouped by stratum: stratum k's are obs[start[k]] ..
// obs[start[k + 1] - 1], in increasing order, and its component values the
// (start[k + 1] - start[k]) x ncomp column-major block at left + ncomp
// start[k] (right likewise, and entry under delayed entry, else nullptr).  A move of stratum k's baseline forms the
// mixture at its own rows only (each sum the one over the row's ncomp
// values, as for every row), and keeps every other row's baseline values,
// logarithms and likelihood term: their inputs keep their bits.  mixed and
// marked are working storage of nobs values.
struct StrataRows {
  long *start;
  int32 *obs;
  double *left, *right, *entry, *mixed, *marked;
};

// What a chain sets up once for the kernels of its steps: the distinct basis
// rows, or with strata the rows grouped by stratum.  Nothing here changes a
// result.
class ChainKernels {
 public:
  explicit ChainKernels(BaselineModel &m) {
    if (m.nstrata > 1) {
      group(m);
      m.strata = &strata_;
      m.rows = nullptr;
      return;
    }
    find_rows(m.basleft, m.basright, count(m.nobs), count(m.ncomp), rows_);
    m.rows = rows_.nrow > 0 ? &rows_ : nullptr;
  }
  ~ChainKernels() {
    free_rows(rows_);
    give_back(strata_.start);
    give_back(strata_.obs);
    give_back(strata_.left);
  }
  ChainKernels(const ChainKernels &) = delete;
  ChainKernels &operator=(const ChainKernels &) = delete;

 private:
  void group(const BaselineModel &m) {
    const long n = count(m.nobs), nc = count(m.ncomp), ns = count(m.nstrata);
    StrataRows &g = strata_;
    g.start = static_cast<long *>(take_bytes((ns + 1) * sizeof(long)));
    g.obs = static_cast<int32 *>(take_bytes((n > 0 ? n : 1) * sizeof(int32)));
    const long nends = m.basentry != nullptr ? 3 : 2;
    g.left = take_doubles(nends * n * nc + 2 * n);
    g.right = g.left + n * nc;
    g.entry = m.basentry != nullptr ? g.right + n * nc : nullptr;
    g.mixed = g.left + nends * n * nc;
    g.marked = g.mixed + n;
    for (long i = 0; i < n; ++i) ++g.start[m.stratum[i]];  // counts at k + 1
    for (long k = 0; k < ns; ++k) g.start[k + 1] += g.start[k];
    for (long k = 0; k < ns; ++k) {
      const long r0 = g.start[k], nk = g.start[k + 1] - r0;
      long r = 0;
      for (long i = 0; i < n; ++i) {
        if (m.stratum[i] - 1 != k) continue;
        g.obs[r0 + r] = static_cast<int32>(i);
        for (long c = 0; c < nc; ++c) {
          g.left[nc * r0 + r + nk * c] = m.basleft[i + n * c];
          g.right[nc * r0 + r + nk * c] = m.basright[i + n * c];
          if (g.entry != nullptr)
            g.entry[nc * r0 + r + nk * c] = m.basentry[i + n * c];
        }
        ++r;
      }
    }
  }
  BasisRows rows_ = {0, nullptr, nullptr, nullptr, nullptr};
  StrataRows strata_ = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr};
};

// One stratum's baseline.  lptau and lpksi of Baseline are the strata's
// terms summed in stratum order (strata_sum), what the log posterior
// carries.
struct Stratum {
  double *phiraw, *phiraw_c, *theta, *theta_c;
  double quad, quad_c, tau, lptau, lptau_c;
  double ksilogit, ksi, lpksi, ksilogit_c, ksi_c, lpksi_c;
  RwStep *step_phiraw;
  RwStep step_ksi;
};

// Current values and candidate copies.  The candidate vectors phiraw_c and
// beta_c equal the current vector except, during a test, at the element under
// test; every other candidate array is recomputed in full before it is read,
// so acceptance swaps it with the current array instead of copying it.
struct Baseline {
  Stratum *str;
  long nstrata;
  double *phi_c, lptau, lpksi, shapetau;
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
  // Approximate logarithms of the current baseline values for certified
  // rejection (approx_surv_logs, certify.h), formed when first needed after
  // the baseline changed: cert_ok says whether they are those of the
  // current surv0left and surv0right.  Empty where no candidate is ever
  // certified (the default sampler's log form, strata, delayed entry).
  double *cert_la, *cert_lq;
  bool cert_ok;
  RwStep *step_beta;
  double *work;  // working storage of the model routines
};

// The sum over the strata, in stratum order, of field f with stratum k's
// value v in place of its own: with one stratum, v itself.
inline double strata_sum(const Baseline &b, double Stratum::*f, long k,
                         double v) {
  double t = k == 0 ? v : b.str[0].*f;
  for (long s = 1; s < b.nstrata; ++s) t += s == k ? v : b.str[s].*f;
  return t;
}

// The result arrays these steps write; with strata, stratum k's phiraw are
// elements nc k .. nc k + nc - 1 of each column (and of the counters and
// traces), its tau and ksi element k.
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
  b.cert_ok = false;
  swap(b.surv0left, b.surv0left_c);
  swap(b.surv0right, b.surv0right_c);
  swap(b.logs.a, b.logs_c.a);
  swap(b.logs.d, b.logs_c.d);
}

// Whether the recorded sum and terms are those of the current state.
inline bool loglik_current(const Baseline &b, double logpost) {
  return logpost == b.loglik_at;
}

// Whether a candidate of this model may be certified rejected: one
// baseline, no entry times (certify.h).
inline bool certifiable(const BaselineModel &m) {
  return m.strata == nullptr && m.basentry == nullptr;
}

// The check of candidate c under the current baseline, with the logarithms
// of its values: the log form's own (log_surv, terms.h), or else the
// approximate ones, formed first where they are not those of the current
// values.
inline SumCheck current_check(Baseline &b, const BaselineModel &m,
                              Certify *c) {
  SumCheck ck;
  if (c == nullptr || !certifiable(m)) return ck;
  ck.c = c;
  if (b.logs.on()) {
    ck.la = b.logs.a;
    ck.lq = b.logs.d;
    return ck;
  }
  if (!b.cert_ok) {
    approx_surv_logs(b.surv0left, b.surv0right, count(m.nobs), b.cert_la,
                     b.cert_lq);
    b.cert_ok = true;
  }
  ck.la = b.cert_la;
  ck.lq = b.cert_lq;
  return ck;
}

// Stratum k's mixture gam at its own rows, into the baseline values sl, sr
// of those rows (and their logarithms into lg); the other rows' entries are
// left as they are.  Under delayed entry the values are divided by the
// mixture at the entry times before their logarithms are formed, row by row
// as entry_condition does (condition_row, model.h).
inline void mix_stratum(const BaselineModel &m, long k, const double *gam,
                        double *sl, double *sr, const SurvLogs &lg) {
  const StrataRows &g = *m.strata;
  const long nc = count(m.ncomp), r0 = g.start[k], nk = g.start[k + 1] - r0;
  const int32 *obs = g.obs + r0;
  mix_range(g.left + nc * r0, nk, 0, nk, gam, nc, g.mixed);
  for (long r = 0; r < nk; ++r) sl[obs[r]] = g.mixed[r];
  mix_range(g.right + nc * r0, nk, 0, nk, gam, nc, g.mixed);
  for (long r = 0; r < nk; ++r) sr[obs[r]] = g.mixed[r];
  if (g.entry != nullptr) {
    mix_range(g.entry + nc * r0, nk, 0, nk, gam, nc, g.mixed);
    for (long r = 0; r < nk; ++r)
      condition_row(g.mixed[r], sl[obs[r]], sr[obs[r]]);
  }
  if (lg.on())
    for (long r = 0; r < nk; ++r)
      log_surv(sl[obs[r]], sr[obs[r]], &lg.a[obs[r]], &lg.d[obs[r]]);
}

// The candidate baseline of stratum k's weights theta and ksi
// (surv0left_c, surv0right_c) and its likelihood sum with the current
// relative hazards, its terms in term_c.  With strata, only stratum k's
// rows are formed anew: the others' baseline values and logarithms are the
// current ones, and their terms too where the current terms are recorded
// for logpost (a row is marked for its term to be formed by a relative
// hazard of other bits, its sign flipped).
inline double baseline_candidate_loglik(Baseline &b, const BaselineModel &m,
                                        long k, const double *theta,
                                        double ksi, double logpost,
                                        Certify *c = nullptr) {
  if (m.strata == nullptr && m.basentry != nullptr) {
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
  if (m.strata == nullptr) {
    SumCheck ck;
    if (certifiable(m)) ck.c = c;
    return gamupdate_loglik(theta, ksi, m.basleft, m.basright, m.nweight,
                            m.ncomp, m.nobs, b.surv0left_c, b.surv0right_c,
                            b.work, m.rows, b.relhaz, b.term_c, b.logs_c, ck);
  }
  const StrataRows &g = *m.strata;
  const long n = count(m.nobs);
  mixture_weights(theta, ksi, count(m.nweight), count(m.ncomp), b.work);
  copy_doubles(b.surv0left, n, b.surv0left_c);
  copy_doubles(b.surv0right, n, b.surv0right_c);
  if (b.logs.on()) {
    copy_doubles(b.logs.a, n, b.logs_c.a);
    copy_doubles(b.logs.d, n, b.logs_c.d);
  }
  mix_stratum(m, k, b.work, b.surv0left_c, b.surv0right_c, b.logs_c);
  const bool reuse = loglik_current(b, logpost);
  if (reuse) {
    copy_doubles(b.relhaz, n, g.marked);
    for (long r = g.start[k]; r < g.start[k + 1]; ++r)
      g.marked[g.obs[r]] = -g.marked[g.obs[r]];
  }
  return loglik_terms(b.surv0left_c, b.surv0right_c, b.relhaz, m.nobs,
                      b.term_c, reuse ? g.marked : nullptr,
                      reuse ? b.term : nullptr, b.logs_c);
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
                               const ClusterPass *pass = nullptr,
                               Certify *c = nullptr) {
  lp.relhaz = b.relhaz_c;
  const bool reuse = loglik_current(b, logpost);
  const double *relhaz_was = reuse ? b.relhaz : nullptr;
  const double *term_was = reuse ? b.term : nullptr;
  const SumCheck ck = current_check(b, m, c);
  if (pass != nullptr)
    return loglik_relhaz_clusters(b.surv0left, b.surv0right, lp, m.nobs,
                                  b.term_c, relhaz_was, term_was,
                                  *pass->clusters, pass->work, b.logs, ck);
  return loglik_relhaz(b.surv0left, b.surv0right, lp, m.nobs, b.term_c,
                       relhaz_was, term_was, b.logs, ck);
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
// storage (at least ncoef + nweight and the mixture's columns).
inline void carve_baseline(Arena &a, const BaselineModel &m, long nwork,
                           Baseline &b) {
  const long nc = count(m.ncoef), nw = count(m.nweight);
  const long nb = count(m.ncov), n = count(m.nobs), ns = count(m.nstrata);
  if (nc + nw > nwork) nwork = nc + nw;
  if (count(m.ncomp) > nwork) nwork = count(m.ncomp);
  b.nstrata = ns;
  b.str = a.take<Stratum>(ns);
  for (long k = 0; k < ns; ++k) {
    Stratum t;
    t.phiraw = a.take<double>(nc);
    t.phiraw_c = a.take<double>(nc);
    t.theta = a.take<double>(nw);
    t.theta_c = a.take<double>(nw);
    t.step_phiraw = a.take<RwStep>(nc);
    if (b.str != nullptr) b.str[k] = t;
  }
  b.phi_c = a.take<double>(nc);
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
  const long ncert = certifiable(m) && !m.log_powers ? n : 0;
  b.cert_la = a.take<double>(ncert);
  b.cert_lq = a.take<double>(ncert);
  b.cert_ok = false;
  const long nlog = m.log_powers ? n : 0;
  b.logs.a = a.take<double>(nlog);
  b.logs.d = a.take<double>(nlog);
  b.logs_c.a = a.take<double>(nlog);
  b.logs_c.d = a.take<double>(nlog);
  if (!m.log_powers) b.logs = b.logs_c = SurvLogs();
  b.step_beta = a.take<RwStep>(nb);
  b.work = a.take<double>(nwork);
}

// Starting values, zeroed counters and starting steps.  No random draw.
// With strata, phiraw holds ncoef values per stratum and m's tau_start and
// ksilogit_start one value per stratum in place of tau and ksilogit.
inline void start_baseline(Baseline &b, const BaselineModel &m,
                           const BaselineOut &o, const double *phiraw,
                           const double *beta, double ksilogit, double tau,
                           const StepSetting &set_phiraw,
                           const StepSetting &set_ksilogit,
                           const StepSetting &set_beta) {
  const long nc = count(m.ncoef), nb = count(m.ncov);
  copy_doubles(beta, nb, b.beta);
  copy_doubles(beta, nb, b.beta_c);
  zero_counts(o.ksiacc, b.nstrata);
  zero_counts(o.betaacc, nb);
  zero_counts(o.phirawacc, nc * b.nstrata);
  for (long e = 0; e < nb; ++e) b.step_beta[e] = start_step(set_beta);
  for (long k = 0; k < b.nstrata; ++k) {
    Stratum &t = b.str[k];
    copy_doubles(phiraw + nc * k, nc, t.phiraw);
    copy_doubles(phiraw + nc * k, nc, t.phiraw_c);
    for (long e = 0; e < nc; ++e) t.step_phiraw[e] = start_step(set_phiraw);
    t.step_ksi = start_step(set_ksilogit);
    t.ksilogit = m.ksilogit_start ? m.ksilogit_start[k] : ksilogit;
    t.ksi = 1.0 / (std::exp(-t.ksilogit) + 1.0);
    t.tau = m.tau_start ? m.tau_start[k] : tau;
  }
  // The shape of tau's full conditional, ncoef/2 + ashape, with ncoef/2
  // formed in single precision.
  b.shapetau =
      static_cast<double>(static_cast<float>(m.ncoef) * 0.5f) + m.ashape;
  b.loglik_at = std::nan("");  // nothing recorded yet
  b.cert_ok = false;
}

// Every stratum's mixture at the current theta and ksi into surv0left and
// surv0right (conditioned on entry, their logarithms with them).
inline void mix_baseline(Baseline &b, const BaselineModel &m) {
  b.cert_ok = false;
  if (m.strata == nullptr) {
    gamupdate(b.str[0].theta, b.str[0].ksi, m.basleft, m.basright, m.nweight,
              m.ncomp, m.nobs, b.surv0left, b.surv0right, b.work, m.rows);
    if (m.basentry != nullptr)
      entry_condition(m.basentry, b.work, m.ncomp, m.nobs, b.surv0entry,
                      b.surv0left, b.surv0right);
    if (b.logs.on()) surv_logs(b.surv0left, b.surv0right, m.nobs, b.logs);
  }
  for (long k = 0; m.strata != nullptr && k < b.nstrata; ++k) {
    mixture_weights(b.str[k].theta, b.str[k].ksi, count(m.nweight),
                    count(m.ncomp), b.work);
    mix_stratum(m, k, b.work, b.surv0left, b.surv0right, b.logs);
  }
}

// The baseline at the starting values, then xmat beta.
inline void evaluate_baseline(Baseline &b, const BaselineModel &m) {
  for (long k = 0; k < b.nstrata; ++k) {
    Stratum &t = b.str[k];
    phiupdate(t.phiraw, m.phitrans, m.wbasis, m.phimean, m.ncoef, m.nweight,
              b.phi_c, b.work);
    thetaupdate(b.phi_c, m.wbasis, m.ncoef, m.nweight, t.theta);
    t.quad = quadupdate(b.phi_c, m.penmat, m.ncoef);
    t.lptau = lptauupdate(t.tau, t.quad, m.ashape, m.brate, m.ncoef);
    t.lpksi = lpksiupdate(t.ksi);
  }
  b.lptau = strata_sum(b, &Stratum::lptau, 0, b.str[0].lptau);
  b.lpksi = strata_sum(b, &Stratum::lpksi, 0, b.str[0].lpksi);
  mix_baseline(b, m);
  matvec(m.xmat, b.beta, count(m.nobs), count(m.ncov), b.xb);
}

// phiraw, stratum by stratum and one element at a time: each candidate
// moves the stratum's phi, theta, quad and lptau and the baseline survival
// at every interval end.  Only what is derived from phi is kept, not phi
// itself, which no later step reads.
template <class LogPost>
void phiraw_block(Baseline &b, const BaselineModel &m, const StepSetting &set,
                  const Iteration &itn, const BaselineOut &o, double &logpost,
                  LogPost lp) {
  const long nc = count(m.ncoef), ntot = nc * b.nstrata;
  for (long k = 0; k < b.nstrata; ++k) {
    Stratum &t = b.str[k];
    for (long e = 0; e < nc; ++e) {
      RwStep &st = t.step_phiraw[e];
      double lptau_c = 0.0;
      auto evaluate = [&](Certify *c) {
        phiupdate(t.phiraw_c, m.phitrans, m.wbasis, m.phimean, m.ncoef,
                  m.nweight, b.phi_c, b.work);
        thetaupdate(b.phi_c, m.wbasis, m.ncoef, m.nweight, t.theta_c);
        t.quad_c = quadupdate(b.phi_c, m.penmat, m.ncoef);
        t.lptau_c = lptauupdate(t.tau, t.quad_c, m.ashape, m.brate, m.ncoef);
        lptau_c = strata_sum(b, &Stratum::lptau, k, t.lptau_c);
        auto to_logpost = [&](double s) {
          return lp.from_loglik(s, lptau_c, b.lpksi);
        };
        if (c != nullptr) c->to_logpost = sum_map(to_logpost);
        const double s =
            baseline_candidate_loglik(b, m, k, t.theta_c, t.ksi, logpost, c);
        return record_loglik(b, s, to_logpost(s));
      };
      auto keep = [&]() {
        keep_loglik(b);
        swap(t.theta, t.theta_c);
        t.quad = t.quad_c;
        swap_baseline(b);
        t.lptau = t.lptau_c;
        b.lptau = lptau_c;
      };
      const long j = e + nc * k;
      const double a =
          rw_test_certified(t.phiraw[e], t.phiraw_c[e], st, set.propfac,
                            logpost, o.phirawacc[j], reads_accprob(itn, set),
                            evaluate, keep);
      if (itn.save) o.phirawchain[j + ntot * itn.col] = t.phiraw[e];
      adapt(st, set, a, itn);
      trace_step(o.phirawstep, j, ntot, itn, st.step);
    }
  }
}

// tau is held at tau_early through iteration 100; from then on it is drawn
// from its full conditional under lptauupdate's kernel, gamma with shape
// ncoef/2 + ashape and rate quad/2 + brate (R's generator takes the scale),
// one draw per stratum in stratum order.  logpost is then formed from the
// current state, whose likelihood sum has not changed.
template <class LogPost>
void tau_step(Baseline &b, const BaselineModel &m, double tau_early,
              const Iteration &itn, const BaselineOut &o, double &logpost,
              LogPost lp) {
  for (long k = 0; k < b.nstrata; ++k) {
    Stratum &t = b.str[k];
    if (itn.it > 100)
      t.tau = gammarnd(b.shapetau, 1.0 / (0.5 * t.quad + m.brate));
    else
      t.tau = tau_early;
    t.lptau = lptauupdate(t.tau, t.quad, m.ashape, m.brate, m.ncoef);
    if (itn.save) o.tauchain[k + b.nstrata * itn.col] = t.tau;
  }
  b.lptau = strata_sum(b, &Stratum::lptau, 0, b.str[0].lptau);
  const double s = current_loglik(b, m, logpost);
  logpost = lp.from_loglik(s, b.lptau, b.lpksi);
  b.loglik_at = logpost;
}

// ksi moves on the logit scale, stratum by stratum; its candidate moves the
// baseline survival.  The chain saves ksi itself.
template <class LogPost>
void ksi_step(Baseline &b, const BaselineModel &m, const StepSetting &set,
              const Iteration &itn, const BaselineOut &o, double &logpost,
              LogPost lp) {
  for (long k = 0; k < b.nstrata; ++k) {
    Stratum &t = b.str[k];
    double lpksi_c = 0.0;
    auto evaluate = [&](Certify *c) {
      t.ksi_c = 1.0 / (std::exp(-t.ksilogit_c) + 1.0);
      t.lpksi_c = lpksiupdate(t.ksi_c);
      lpksi_c = strata_sum(b, &Stratum::lpksi, k, t.lpksi_c);
      auto to_logpost = [&](double s) {
        return lp.from_loglik(s, b.lptau, lpksi_c);
      };
      if (c != nullptr) c->to_logpost = sum_map(to_logpost);
      const double s =
          baseline_candidate_loglik(b, m, k, t.theta, t.ksi_c, logpost, c);
      return record_loglik(b, s, to_logpost(s));
    };
    auto keep = [&]() {
      keep_loglik(b);
      t.ksi = t.ksi_c;
      swap_baseline(b);
      t.lpksi = t.lpksi_c;
      b.lpksi = lpksi_c;
    };
    const double a =
        rw_test_certified(t.ksilogit, t.ksilogit_c, t.step_ksi, set.propfac,
                          logpost, o.ksiacc[k], reads_accprob(itn, set),
                          evaluate, keep);
    if (itn.save) o.ksichain[k + b.nstrata * itn.col] = t.ksi;
    adapt(t.step_ksi, set, a, itn);
    trace_step(o.ksistep, k, b.nstrata, itn, t.step_ksi.step);
  }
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
    auto evaluate = [&](Certify *c) {
      // An observation whose covariate e is 0 keeps its product, relative
      // hazard and term bit for bit.
      auto to_logpost = [&](double s) {
        return lp.from_loglik(s, b.lptau, b.lpksi);
      };
      if (c != nullptr) c->to_logpost = sum_map(to_logpost);
      const double s = candidate_loglik(
          b, m, {frterm, b.xb_c, m.xmat, b.beta_c, nb}, logpost, nullptr, c);
      return record_loglik(b, s, to_logpost(s));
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
                  o.betaacc[e], [&]() { return evaluate(nullptr); }, keep,
                  prior);
    } else {
      a = rw_test_certified(b.beta[e], b.beta_c[e], st, set.propfac, logpost,
                            o.betaacc[e], reads_accprob(itn, set), evaluate,
                            keep);
    }
    if (itn.save) o.betachain[e + nb * itn.col] = b.beta[e];
    adapt(st, set, a, itn);
    trace_step(o.betastep, e, nb, itn, st.step);
  }
}

// Every step state of these steps into trace column itn.trace.
inline void trace_baseline(const Baseline &b, const BaselineModel &m,
                           const BaselineOut &o, const Iteration &itn) {
  const long nc = count(m.ncoef), nb = count(m.ncov), ns = b.nstrata;
  for (long k = 0; k < ns; ++k)
    for (long e = 0; e < nc; ++e)
      trace_step(o.phirawstep, e + nc * k, nc * ns, itn,
                 b.str[k].step_phiraw[e].step);
  for (long k = 0; k < ns; ++k)
    trace_step(o.ksistep, k, ns, itn, b.str[k].step_ksi.step);
  for (long e = 0; e < nb; ++e)
    trace_step(o.betastep, e, nb, itn, b.step_beta[e].step);
}

}  // namespace icf

#endif
