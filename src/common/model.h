// Internal forms of the model routines that both libraries export with the
// same behaviour.  They take counts by value and any working array from the
// caller, so that a sampler can call them with storage it obtained once per
// chain; the exported routines are thin wrappers over exactly this code.
#ifndef ICFRAIL_MODEL_H
#define ICFRAIL_MODEL_H

#include "common/clusters.h"
#include "common/frame.h"
#include "common/options.h"

namespace icf {

struct BasisRows;
struct Certify;

// A candidate's test for certified rejection (certify.h), for the routines
// that form a candidate's likelihood sum: with c set, a routine that forms
// its terms on one thread first bounds the sum from an approximation and,
// where c's test certainly fails, returns NaN with c->rejected set instead
// of forming the terms.  la, lq: the logarithms of the baseline values
// where the caller keeps them (the log form's, or approx_surv_logs').
struct SumCheck {
  Certify *c = nullptr;
  const double *la = nullptr, *lq = nullptr;
};

// Baseline weights -------------------------------------------------------

struct RowBand;  // common/linalg.h

// The arguments and values of the last exponentials formed for each of a
// vector's elements (nweight each): an exponential whose argument equals
// the last one's is read back, which changes no bit (equal arguments give
// equal results; +0 and -0 both give 1).  Where one coefficient moves at a
// time, the rows of a B-spline basis outside its column's support keep
// their arguments.  arg starts as NaN, equal to nothing.
struct ExpMemo {
  double *arg, *val;
};

// phiout = phiin - log(sum_i exp((wbasis phiin)_i)).  work: nweight values.
// basis_band: wbasis's row bands, which change no bit (matvec_band), or
// nullptr; memo: the last exponentials (ExpMemo), or nullptr.
void standbase(const double *phiin, const double *wbasis, int32 ncoef,
               int32 nweight, double *phiout, double *work,
               const RowBand *basis_band = nullptr, ExpMemo *memo = nullptr);

// phi = standbase(phimean + phitrans phiraw).  work: ncoef + nweight values.
// The bands of phitrans and wbasis and the memo may be given as in
// standbase.
void phiupdate(const double *phiraw, const double *phitrans,
               const double *wbasis, const double *phimean, int32 ncoef,
               int32 nweight, double *phi, double *work,
               const RowBand *trans_band = nullptr,
               const RowBand *basis_band = nullptr, ExpMemo *memo = nullptr);

// theta_i = exp(v_i) / sum_m exp(v_m), v = wbasis phi.
void thetaupdate(const double *phi, const double *wbasis, int32 ncoef,
                 int32 nweight, double *theta);

// Baseline survival and likelihood terms ---------------------------------

// The logarithms the default sampler keeps of each observation's baseline
// values, a_j = log surv0left_j and d_j = log(surv0right_j / surv0left_j)
// (log_surv, terms.h), from which its likelihood terms are formed without
// powers (log_term).  Null: the routines below form every term by powers,
// as the libraries do.
struct SurvPairs;
struct SurvLogs {
  double *a = nullptr, *d = nullptr;
  // The distinct pairs of basis rows, where a chain keeps them: the
  // logarithms are then formed once per pair and copied to each observation.
  const SurvPairs *pairs = nullptr;
  bool on() const { return a != nullptr; }
};

// The distinct (left row, right row) pairs of the observations, over the
// distinct basis rows (mixture.h): with visits on a schedule a few dozen
// pairs cover every observation, and the logarithms of the baseline values,
// which depend on the pair alone, are formed once per pair.  Kept only
// where the pairs are at most a quarter as many as the observations
// (npair = 0 otherwise); storage obtained at construction, once per chain.
struct SurvPairs {
  SurvPairs(const BasisRows *rows, long nobs, bool wanted);
  ~SurvPairs();
  SurvPairs(const SurvPairs &) = delete;
  SurvPairs &operator=(const SurvPairs &) = delete;
  // The pairs, or null where none are kept.
  const SurvPairs *kept() const { return npair > 0 ? this : nullptr; }

  long npair = 0;
  int32 *pair = nullptr;  // observation j's pair
  int32 *row = nullptr;   // pair p's rows: left row[2p], right row[2p + 1]
  const double *value = nullptr;  // the mixture at each distinct row
  double *a = nullptr, *d = nullptr;  // each pair's logarithms
};

// The logarithms of the baseline values surv0left, surv0right into lg.
void surv_logs(const double *surv0left, const double *surv0right,
               int32 nobs, const SurvLogs &lg);

// surv0left = basleft gam, surv0right = basright gam for given weights.
void mixture(const double *basleft, const double *basright, const double *gam,
             int32 ncomp, int32 nobs, double *surv0left, double *surv0right);

// surv0left = basleft gam, surv0right = basright gam, with the mixture
// weights gam = (ksi theta, 1 - ksi).  gam: ncomp values of working storage.
// rows, if given, are the distinct rows of basleft and basright (mixture.h).
void gamupdate(const double *theta, double ksi, const double *basleft,
               const double *basright, int32 nweight, int32 ncomp, int32 nobs,
               double *surv0left, double *surv0right, double *gam,
               const BasisRows *rows = nullptr);

// gamupdate, then loglik_terms of the new baseline with relhaz, its terms
// in term: the same values and sum, formed block by block in one pass when
// threads share the work.  With lg on, the new baseline's logarithms go
// into lg and the terms are formed from them.
double gamupdate_loglik(const double *theta, double ksi,
                        const double *basleft, const double *basright,
                        int32 nweight, int32 ncomp, int32 nobs,
                        double *surv0left, double *surv0right, double *gam,
                        const BasisRows *rows, const double *relhaz,
                        double *term, const SurvLogs &lg = SurvLogs(),
                        const SumCheck &check = SumCheck());

// Delayed entry: row j is observed only from its entry time e_j on, so its
// likelihood is conditioned on survival to e_j,
//     (S0(left)^r - S0(right)^r) / S0(e)^r
//         = (S0(left)/S0(e))^r - (S0(right)/S0(e))^r,
// the same interval term of the baseline conditioned on survival to e_j.
// So the baseline values are divided by surv0entry = basentry gam (the
// mixture at the entry times, gam as gamupdate left it) and every routine
// below forms the truncated likelihood, its log the untruncated term plus
// r H0(e), unchanged.  e_j <= left_j, so S0(e) >= S0(left) for every
// component and every mixture; a quotient that rounding puts above 1 is
// read as 1 (the entry at the left end to the precision of the mixture).
// An entry at time 0 gives S0(e) = sum gam, 1 to rounding.
void entry_condition(const double *basentry, const double *gam, int32 ncomp,
                     int32 nobs, double *surv0entry, double *surv0left,
                     double *surv0right);

// One row's part of it: its baseline values divided by e = S0(entry), each
// held at 1 at most; an e of 1 leaves them as they are (dividing by 1 would
// change nothing).
inline void condition_row(double e, double &surv0left, double &surv0right) {
  if (e == 1.0) return;
  const double l = surv0left / e, r = surv0right / e;
  surv0left = l > 1.0 ? 1.0 : l;
  surv0right = r > 1.0 ? 1.0 : r;
}

// gam = (ksi theta, 1 - ksi): nw weights theta, nc = nw + 1 values of gam.
void mixture_weights(const double *theta, double ksi, long nw, long nc,
                     double *gam);

// survleft_j = surv0left_j ^ exp(linpred_j), likewise on the right.
void survfunc1(const double *linpred, int32 nobs, const double *surv0left,
               const double *surv0right, double *survleft, double *survright);

// loglik_j = log(survleft_j ^ e_j - survright_j ^ e_j), e_j = exp(frterm_j).
void lpostfthet(const double *frterm, int32 nobs, const double *survleft,
                const double *survright, double *loglik);

// sum_j log(surv0left_j ^ relhaz_j - surv0right_j ^ relhaz_j), from 0.0 in
// increasing j: the interval-censored log likelihood.
double loglik_sum(const double *surv0left, const double *surv0right,
                  const double *relhaz, int32 nobs);

// The frailty block's likelihood terms of observations [j0, j1) in one
// pass on the calling thread: survfunc1 of xb, and lpostfthet of the results
// under frterm (loglik) and frterm_c (loglik_c), each value as those
// routines form it.  With lg on (the logarithms of surv0left and
// surv0right), the terms are log_term's at relative hazard
// exp(xb) exp(frterm), survleft receives exp(xb) and survright is not
// written.
void frailty_terms(const double *xb, long j0, long j1,
                   const double *surv0left, const double *surv0right,
                   const double *frterm, const double *frterm_c,
                   double *survleft, double *survright, double *loglik,
                   double *loglik_c, const SurvLogs &lg = SurvLogs());
// frailty_terms in the power form in its two parts: survfunc1 of xb into
// survleft and survright, then the terms from those.
void frailty_surv(const double *xb, long j0, long j1,
                  const double *surv0left, const double *surv0right,
                  double *survleft, double *survright);
void frailty_power_terms(const double *xb, long j0, long j1,
                         const double *surv0left, const double *surv0right,
                         const double *frterm, const double *frterm_c,
                         const double *survleft, const double *survright,
                         double *loglik, double *loglik_c);

// The frailty blocks' cluster tests with certified rejection (certify.h):
// cluster c's test d = ((S'_c + k_c[c]) - S_c) - k[c], u[c] <= min(1, e^d),
// with S_c, S'_c the sums of its rows' terms under frterm and frterm_c (as
// frailty_terms forms them) and its uniform u[c].  certified_frailty_terms
// sets certified[c] for each cluster of the chunk whose test certainly
// fails, from the bounds of approx_row_terms, and forms the survival values
// and terms of the others' rows only (of runs of them, each as
// frailty_terms does).  g and g_c: working storage of nobs values; most:
// the most rows of a cluster.  The power form only.
struct FrailtyRows {
  const double *xb, *surv0left, *surv0right, *frterm, *frterm_c;
  double *survleft, *survright, *loglik, *loglik_c, *g, *g_c;
  const long *start;
  const int32 *clussize;
  long most;
};
void certified_frailty_terms(const FrailtyRows &fr, const ClusterChunk &ch,
                             const double *k, const double *k_c,
                             const double *u, unsigned char *certified);

// The same sum, with each term written to term.  Where relhaz_was is given, an observation whose
// relative hazard has the same bits as in relhaz_was takes its term from
// term_was (the term of the same baseline values and the same relative
// hazard) instead of forming it again.  With lg on, each term formed is
// log_term's from the logarithms in lg.
double loglik_terms(const double *surv0left, const double *surv0right,
                    const double *relhaz, int32 nobs, double *term,
                    const double *relhaz_was = nullptr,
                    const double *term_was = nullptr,
                    const SurvLogs &lg = SurvLogs());

// An observation's linear predictor: its frailty term plus xb, the product
// xmat beta (ncov columns), and its relative hazard exp(frterm + xb).  With
// xmat null, xb is read as it is; otherwise it is formed and written.
struct LinearPredictor {
  const double *frterm;
  double *xb;
  const double *xmat = nullptr, *beta = nullptr;
  long ncov = 0;
  double *relhaz = nullptr;
};

// loglik_terms with each relative hazard (and xb, where lp.xmat is given)
// formed in the same pass and written to lp.relhaz (and lp.xb), by the
// arithmetic of matvec and relhaz_update.
double loglik_relhaz(const double *surv0left, const double *surv0right,
                     const LinearPredictor &lp, int32 nobs, double *term,
                     const double *relhaz_was = nullptr,
                     const double *term_was = nullptr,
                     const SurvLogs &lg = SurvLogs(),
                     const SumCheck &check = SumCheck());

// Work of a frailty block on the clusters of a chunk (common/clusters.h),
// for loglik_relhaz_clusters: terms(ctx, ch) writes the frailty terms of
// the chunk's observations (and forms whatever else of its clusters the
// caller needs); in_order(ctx, ch), if given, then runs for the chunks in
// increasing order (a sum over the clusters in their order).
struct ClusterWork {
  void (*terms)(void *ctx, const ClusterChunk &ch);
  void (*in_order)(void *ctx, const ClusterChunk &ch);
  void *ctx;
};

// loglik_relhaz with lp.frterm written by work, chunk by chunk of the
// clusters cl, each chunk's frailty terms, relative hazards and likelihood
// terms in one go (on the threads' shares of the chunks where a thread
// scope allows); the same values and sums.
double loglik_relhaz_clusters(const double *surv0left,
                              const double *surv0right,
                              const LinearPredictor &lp, int32 nobs,
                              double *term, const double *relhaz_was,
                              const double *term_was, const Clusters &cl,
                              const ClusterWork &work,
                              const SurvLogs &lg = SurvLogs(),
                              const SumCheck &check = SumCheck());

// relhaz_i = exp(frterm_i + xb_i): each observation's relative hazard from
// its frailty term and the covariate part of its linear predictor.
void relhaz_update(const double *frterm, const double *xb, int32 nobs,
                   double *relhaz);

// Prior terms --------------------------------------------------------------

// phi' penmat phi; penmat's row bands may be given as in standbase.
double quadupdate(const double *phi, const double *penmat, int32 ncoef,
                  const RowBand *band = nullptr);

// Log Gaussian prior of phi (precision tau penmat) with tau's gamma prior.
double lptauupdate(double tau, double quad, double ashape, double brate,
                   int32 ncoef);

// log(ksi (1 - ksi)): the Jacobian of ksi with respect to its logit.
double lpksiupdate(double ksi);

// Log ratio, candidate over current, of a normal(mean, sd) prior density of
// one regression coefficient.
double lpbeta_ratio(double cand, double cur, double mean, double sd);

// Log prior density of s = log sigma, up to a constant, under the prior of
// the options: log p(sigma) + log sigma, the second term the Jacobian of
// sigma = exp(s).  The samplers form the inverse-gamma case in the
// libraries' own order of operations (lpfrupdate) and call this for the
// priors on sigma itself.
double lpsigma_prior(const Options &o, double sigma);

}  // namespace icf

#endif
