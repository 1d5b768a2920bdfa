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
#include "common/mixture.h"
#include "common/model.h"
#include "common/storage.h"
#include "common/terms.h"
#include "common/threads.h"

namespace icf {

namespace {

// Observations per chunk of the likelihood terms of lpostfthet.
constexpr long lpost_chunk = 1024;

}  // namespace

void gamupdate(const double *theta, double ksi, const double *basleft,
               const double *basright, int32 nweight, int32 ncomp, int32 nobs,
               double *surv0left, double *surv0right, double *gam,
               const BasisRows *rows) {
  const long nw = count(nweight), nc = count(ncomp);
  // Callers pass ncomp = nweight + 1, which fills gam completely; for other
  // counts the weights stay inside gam and any position left over is 0.
  for (long k = 0; k < nc; ++k) gam[k] = 0.0;
  for (long k = 0; k < nw && k < nc; ++k) gam[k] = theta[k] * ksi;
  if (nc >= 1) gam[nc - 1] = 1.0 - ksi;
  mix_baseline(basleft, basright, gam, nc, count(nobs), rows, surv0left,
               surv0right);
}

void mixture(const double *basleft, const double *basright, const double *gam,
             int32 ncomp, int32 nobs, double *surv0left, double *surv0right) {
  mix_baseline(basleft, basright, gam, count(ncomp), count(nobs), nullptr,
               surv0left, surv0right);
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
  const long nchunk = (n + lpost_chunk - 1) / lpost_chunk;
  parallel_for(nchunk, 4 * n, [=](long c) {
    const long j1 = (c + 1) * lpost_chunk < n ? (c + 1) * lpost_chunk : n;
    double f = 0.0, e = 1.0;
    for (long j = c * lpost_chunk; j < j1; ++j) {
      if (j == c * lpost_chunk || !(frterm[j] == f)) {
        f = frterm[j];
        e = std::exp(f);
      }
      loglik[j] =
          std::log(surv_pow(survleft[j], e) - surv_pow(survright[j], e));
    }
  });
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

namespace {

bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

double loglik_terms(const double *surv0left, const double *surv0right,
                    const double *relhaz, int32 nobs, double *term,
                    const double *relhaz_was, const double *term_was) {
  const long n = count(nobs);
  double s = 0.0;
  const bool par = threads_for(3 * n) > 1;
  if (relhaz_was == nullptr) {
    if (!par) {
      for (long j = 0; j < n; ++j) {
        term[j] = loglik_term(surv0left[j], surv0right[j], relhaz[j]);
        s += term[j];
      }
      return s;
    }
    parallel_for(n, 3 * n, [=](long j) {
      term[j] = loglik_term(surv0left[j], surv0right[j], relhaz[j]);
    });
  } else {
    auto one = [=](long j) {
      term[j] = same_bits(relhaz[j], relhaz_was[j])
                    ? term_was[j]
                    : loglik_term(surv0left[j], surv0right[j], relhaz[j]);
    };
    if (!par) {
      for (long j = 0; j < n; ++j) {
        one(j);
        s += term[j];
      }
      return s;
    }
    parallel_for(n, 3 * n, one);
  }
  // The terms in parallel, their sum in increasing j on this thread.
  for (long j = 0; j < n; ++j) s += term[j];
  return s;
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
