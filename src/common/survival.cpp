// Baseline survival at the interval ends and the interval-censored
// likelihood under proportional hazards.
//
// Observation j fails between its left and right interval ends, with
// probability S0(left)^r - S0(right)^r, r its relative hazard.  A right-end
// baseline value of 0 (an open interval) leaves S0(left)^r, the probability
// of surviving past the left end.  Zero differences give log 0 = -Inf and
// negative ones NaN; both flow on unchanged.
#include <cmath>
#include <cstring>

#include "common/exports.h"
#include "common/linalg.h"
#include "common/mixture.h"
#include "common/model.h"
#include "common/pow_parts.h"
#include "common/storage.h"
#include "common/terms.h"
#include "common/threads.h"

namespace icf {

namespace {

// Observations per chunk of the element-wise loops.
constexpr long chunk_len = 1024;

inline bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

namespace plain {
#include "common/likelihood_kernels.inc"
}  // namespace plain

#if ICF_POW_PARTS
#pragma GCC push_options
#pragma GCC target("fma")
namespace fused {
#include "common/likelihood_kernels.inc"
}  // namespace fused
#pragma GCC pop_options
#endif

// ICF_WITH_POW(call) makes call with k the namespace of the kernels built
// for the form of pow in use and P that form (pow_parts.h).
#if ICF_POW_PARTS
#define ICF_WITH_POW(call)                                     \
  switch (pow_kind()) {                                        \
    case PowKind::fused: {                                     \
      namespace k = fused;                                     \
      using P = powparts::Fused;                               \
      call;                                                    \
    }                                                          \
    case PowKind::rounded: {                                   \
      namespace k = plain;                                     \
      using P = powparts::Rounded;                             \
      call;                                                    \
    }                                                          \
    default: {                                                 \
      namespace k = plain;                                     \
      using P = powparts::Libm;                                \
      call;                                                    \
    }                                                          \
  }
#else
#define ICF_WITH_POW(call)      \
  {                             \
    namespace k = plain;        \
    using P = powparts::Libm;   \
    call;                       \
  }
#endif

// gam = (ksi theta, 1 - ksi).  Callers pass ncomp = nweight + 1, which
// fills gam completely; for other counts the weights stay inside gam and
// any position left over is 0.
void mixture_weights(const double *theta, double ksi, long nw, long nc,
                     double *gam) {
  for (long k = 0; k < nc; ++k) gam[k] = 0.0;
  for (long k = 0; k < nw && k < nc; ++k) gam[k] = theta[k] * ksi;
  if (nc >= 1) gam[nc - 1] = 1.0 - ksi;
}

}  // namespace

void gamupdate(const double *theta, double ksi, const double *basleft,
               const double *basright, int32 nweight, int32 ncomp, int32 nobs,
               double *surv0left, double *surv0right, double *gam,
               const BasisRows *rows, LogPart *logleft, LogPart *logright) {
  const long nc = count(ncomp);
  mixture_weights(theta, ksi, count(nweight), nc, gam);
  mix_baseline(basleft, basright, gam, nc, count(nobs), rows, surv0left,
               surv0right, logleft, logright);
}

double gamupdate_loglik(const double *theta, double ksi,
                        const double *basleft, const double *basright,
                        int32 nweight, int32 ncomp, int32 nobs,
                        double *surv0left, double *surv0right, double *gam,
                        const BasisRows *rows, LogPart *logleft,
                        LogPart *logright, const double *relhaz,
                        double *term) {
  const long nc = count(ncomp);
  mixture_weights(theta, ksi, count(nweight), nc, gam);
  const long n = count(nobs);
  if (threads_for(4 * n) <= 1) {
    // On one thread in two passes, which run faster than one.
    mix_baseline(basleft, basright, gam, nc, n, rows, surv0left, surv0right,
                 logleft, logright);
    return loglik_terms(surv0left, surv0right, logleft, logright, relhaz,
                        nobs, term);
  }
  const BaselineMix bm = baseline_mix(basleft, basright, gam, nc, n, rows,
                                      surv0left, surv0right, logleft,
                                      logright);
  ICF_WITH_POW(return k::baseline_loglik<P>(bm, relhaz, term));
}

void mixture(const double *basleft, const double *basright, const double *gam,
             int32 ncomp, int32 nobs, double *surv0left, double *surv0right) {
  mix_baseline(basleft, basright, gam, count(ncomp), count(nobs), nullptr,
               surv0left, surv0right, nullptr, nullptr);
}

bool log_parts_used() { return pow_kind() != PowKind::libm; }

void log_parts(const double *s, long n, LogPart *out, bool share) {
  if (!log_parts_used()) return;
  ICF_WITH_POW(return k::log_parts<P>(s, n, out, share));
}

void survfunc1(const double *linpred, int32 nobs, const double *surv0left,
               const double *surv0right, double *survleft, double *survright) {
  const long n = count(nobs);
  // Each relative hazard is formed before that observation's survival
  // values are written, so survleft or survright may be the array linpred.
  parallel_for(n, 3 * n, [=](long j) {
    const double r = std::exp(linpred[j]);
    survleft[j] = surv_pow(surv0left[j], r);
    survright[j] = surv_pow(surv0right[j], r);
  });
}

void lpostfthet(const double *frterm, int32 nobs, const double *survleft,
                const double *survright, double *loglik) {
  // The observations of a cluster share their frailty term, so exp is
  // formed once per run of equal terms (equal values have equal
  // exponentials, -0 and +0 included).
  const long n = count(nobs);
  const long nchunk = (n + chunk_len - 1) / chunk_len;
  parallel_for(nchunk, 4 * n, [=](long c) {
    const long j1 = (c + 1) * chunk_len < n ? (c + 1) * chunk_len : n;
    double f = 0.0, e = 1.0;
    for (long j = c * chunk_len; j < j1; ++j) {
      if (j == c * chunk_len || !(frterm[j] == f)) {
        f = frterm[j];
        e = std::exp(f);
      }
      loglik[j] =
          std::log(surv_pow(survleft[j], e) - surv_pow(survright[j], e));
    }
  });
}

void frailty_terms(const double *xb, long j0, long j1,
                   const double *surv0left, const double *surv0right,
                   const LogPart *logleft, const LogPart *logright,
                   const double *frterm, const double *frterm_c,
                   double *survleft, double *survright, LogPart *survlogleft,
                   LogPart *survlogright, double *loglik, double *loglik_c) {
  ICF_WITH_POW(return k::frailty_terms_p<P>(
      xb, j0, j1, surv0left, surv0right, logleft, logright, frterm, frterm_c,
      survleft, survright, survlogleft, survlogright, loglik, loglik_c));
}

void relhaz_update(const double *frterm, const double *xb, int32 nobs,
                   double *relhaz) {
  const long n = count(nobs);
  parallel_for(n, n,
               [=](long i) { relhaz[i] = std::exp(frterm[i] + xb[i]); });
}

double loglik_sum(const double *surv0left, const double *surv0right,
                  const double *relhaz, int32 nobs) {
  const long n = count(nobs);
  double s = 0.0;
  for (long j = 0; j < n; ++j)
    s += loglik_term(surv0left[j], surv0right[j], relhaz[j]);
  return s;
}

double loglik_terms(const double *surv0left, const double *surv0right,
                    const LogPart *logleft, const LogPart *logright,
                    const double *relhaz, int32 nobs, double *term,
                    const double *relhaz_was, const double *term_was) {
  const long n = count(nobs);
  ICF_WITH_POW(return k::loglik_terms<P>(surv0left, surv0right, logleft,
                                         logright, relhaz, n, term,
                                         relhaz_was, term_was));
}

double loglik_relhaz(const double *surv0left, const double *surv0right,
                     const LogPart *logleft, const LogPart *logright,
                     const LinearPredictor &lp, int32 nobs, double *term,
                     const double *relhaz_was, const double *term_was) {
  ICF_WITH_POW(return k::loglik_relhaz<P>((k::RelhazTerms{
      surv0left, surv0right, logleft, logright, lp, count(nobs), term,
      relhaz_was, term_was})));
}

double loglik_relhaz_clusters(const double *surv0left,
                              const double *surv0right,
                              const LogPart *logleft, const LogPart *logright,
                              const LinearPredictor &lp, int32 nobs,
                              double *term, const double *relhaz_was,
                              const double *term_was, const Clusters &cl,
                              const ClusterWork &work) {
  ICF_WITH_POW(return k::loglik_relhaz_clusters<P>(
      (k::RelhazTerms{surv0left, surv0right, logleft, logright, lp,
                      count(nobs), term, relhaz_was, term_was}),
      cl, work));
}

}  // namespace icf

ICF_EXPORT void gamupdate_(const double *theta, const double *ksi,
                           const double *basleft, const double *basright,
                           const icf::int32 *nweight, const icf::int32 *ncomp,
                           const icf::int32 *nobs, double *surv0left,
                           double *surv0right) {
  const icf::int32 nw = *nweight, nc = *ncomp, n = *nobs;
  double *gam = icf::take_doubles(nc);
  icf::gamupdate(theta, *ksi, basleft, basright, nw, nc, n, surv0left,
                 surv0right, gam);
  icf::give_back(gam);
}

ICF_EXPORT void lpostfthet_(const double *frterm, const icf::int32 *nobs,
                            const double *survleft, const double *survright,
                            double *loglik) {
  icf::lpostfthet(frterm, *nobs, survleft, survright, loglik);
}
