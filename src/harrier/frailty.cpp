// harrier's frailty term, frailty kernel and frailty-spread prior.
//
// With log-frailties normal(0, sigma), the log posterior holds for each
// cluster -frail^2 / (2 sigma^2) and, once for all, -nclus log sigma; the
// prior of sigma has kestrel's form -2 ashape log sigma - brate / sigma^2,
// the log density of log sigma when sigma^2 is inverse-gamma(ashape, brate).
// The front end's priors on sigma itself replace that part only.
//
// References (log-normal frailty):
//   McGilchrist CA, Aisbett CW (1991) Regression with frailty in survival
//     analysis.  Biometrics 47:461-466.
//   Hougaard P (2000) Analysis of Multivariate Survival Data.  Springer,
//     New York, chapter 7.
#include <cmath>

#include "harrier/exports.h"
#include "harrier/model.h"

namespace har {

void fthetx_range(const double *frail, const int32 *clussize, long c0,
                  long c1, long pos, double *frterm) {
  for (long c = c0; c < c1; ++c) {
    const int32 m = clussize[c];
    if (m <= 0) continue;
    for (long k = 0; k < m; ++k) frterm[pos + k] = frail[c];
    pos += m;
  }
}

void fthetxupdate(const double *frail, int32 nclus, const int32 *clussize,
                  double *frterm) {
  fthetx_range(frail, clussize, 0, icf::count(nclus), 0, frterm);
}

void FrailtyTermWork::terms(void *self, const icf::ClusterChunk &ch) {
  const FrailtyTermWork &w = *static_cast<FrailtyTermWork *>(self);
  fthetx_range(w.frail_, w.clussize_, ch.c0, ch.c1, w.start_[ch.c0],
               w.frterm_);
}

void f0bs_range(const double *frail, long c0, long c1, double sigma,
                double *frlogdens) {
  const double d = (sigma + sigma) * sigma;
  for (long c = c0; c < c1; ++c) frlogdens[c] = -((frail[c] * frail[c]) / d);
}

void f0bsupdate(const double *frail, int32 nclus, double sigma,
                double *frlogdens) {
  f0bs_range(frail, 0, icf::count(nclus), sigma, frlogdens);
}

double lpfrupdate(int32 nclus, double ashape, double brate, double sigma) {
  const double L = std::log(sigma);
  double t = (-(ashape + ashape)) * L;
  t = t - brate / (sigma * sigma);
  t = t - static_cast<double>(nclus) * L;
  return t;
}

double lpfr_in_force(const icf::Options &o, int32 nclus, double sigma) {
  if (o.sigma_family == icf::SigmaFamily::inverse_gamma)
    return lpfrupdate(nclus, o.sigma2_shape, o.sigma2_scale, sigma);
  return icf::lpsigma_prior(o, sigma) -
         static_cast<double>(nclus) * std::log(sigma);
}

}  // namespace har

// nobs keeps its position but is not read.
ICF_EXPORT void fthetxupdate_(const double *frail, const icf::int32 *nclus,
                              const icf::int32 *clussize,
                              const icf::int32 * /*nobs*/, double *frterm) {
  har::fthetxupdate(frail, *nclus, clussize, frterm);
}

ICF_EXPORT void f0bsupdate_(const double *frail, const icf::int32 *nclus,
                            const double *sigma, double *frlogdens) {
  har::f0bsupdate(frail, *nclus, *sigma, frlogdens);
}

ICF_EXPORT void lpfrupdate_(const icf::int32 *nclus, const double *ashape,
                            const double *brate, const double *sigma,
                            double *lpfr) {
  *lpfr = har::lpfrupdate(*nclus, *ashape, *brate, *sigma);
}
