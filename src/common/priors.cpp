// Prior terms shared by both models.
#include <cmath>

#include "common/exports.h"
#include "common/linalg.h"
#include "common/model.h"
#include "common/options.h"

namespace icf {

double quadupdate(const double *phi, const double *penmat, int32 ncoef,
                  const RowBand *band) {
  // quad = phi' (penmat phi): element j of penmat phi accumulates from 0.0
  // in increasing k, and the row product from 0.0 in increasing j.  With
  // the bands, row j's terms outside its band are left out, which changes
  // no bit where phi is finite (common/linalg.h, matvec_band).
  const long nc = count(ncoef);
  const bool banded = band != nullptr && all_finite(phi, nc);
  double quad = 0.0;
  for (long j = 0; j < nc; ++j) {
    const long lo = banded ? band[j].lo : 0, hi = banded ? band[j].hi : nc;
    double w = 0.0;
    for (long k = lo; k < hi; ++k) w += penmat[at(j, k, nc)] * phi[k];
    quad += phi[j] * w;
  }
  return quad;
}

double lptauupdate(double tau, double quad, double ashape, double brate,
                   int32 ncoef) {
  // Up to a constant, the log gamma density with shape ashape + ncoef/2 and
  // rate brate + quad/2 at tau: phi's Gaussian prior with precision
  // tau penmat together with tau's gamma(ashape, brate) prior.  ncoef/2 is
  // formed in single precision.
  const double h = static_cast<double>(static_cast<float>(ncoef) * 0.5f);
  return ((h + ashape) - 1.0) * std::log(tau) - (0.5 * quad + brate) * tau;
}

double lpksiupdate(double ksi) { return std::log(1.0 - ksi) + std::log(ksi); }

double lpbeta_ratio(double cand, double cur, double mean, double sd) {
  // Standardised first, so that a tiny sd neither overflows the squares nor
  // loses the difference.
  const double zc = (cand - mean) / sd, z = (cur - mean) / sd;
  return -0.5 * ((zc - z) * (zc + z));
}

double lpsigma_prior(const Options &o, double sigma) {
  // sigma^2 ~ inverse-gamma(a, b): log p(sigma) = -(2a + 1) log sigma
  // - b / sigma^2, so that the log density of log sigma is -2a log sigma
  // - b / sigma^2.  For the priors on sigma itself, with u = sigma / scale
  // and up to constants in sigma:
  //   half-normal      log p = -u^2 / 2
  //   half-Student-t   log p = -(df + 1)/2 log(1 + u^2 / df)
  //   exponential      log p = -u               (mean scale, rate 1/scale)
  // log1p keeps the half-t term exact for u^2 / df far below 1, where the
  // prior is flat and the chain spends its time in a spike-free posterior
  // near 0.
  const double u = sigma / o.sigma_scale, df = o.sigma_df;
  double lp = 0.0;
  switch (o.sigma_family) {
    case SigmaFamily::half_normal:
      lp = -0.5 * (u * u);
      break;
    case SigmaFamily::half_t:
      lp = -0.5 * (df + 1.0) * std::log1p((u * u) / df);
      break;
    case SigmaFamily::exponential:
      lp = -u;
      break;
    case SigmaFamily::inverse_gamma:
      return -(o.sigma2_shape + o.sigma2_shape) * std::log(sigma) -
             o.sigma2_scale / (sigma * sigma);
  }
  return lp + std::log(sigma);
}

}  // namespace icf

ICF_EXPORT void quadupdate_(const double *phi, const double *penmat,
                            const icf::int32 *ncoef, double *quad) {
  *quad = icf::quadupdate(phi, penmat, *ncoef);
}

ICF_EXPORT void lptauupdate_(const double *tau, const double *quad,
                             const double *ashape, const double *brate,
                             const icf::int32 *ncoef, double *lptau) {
  *lptau = icf::lptauupdate(*tau, *quad, *ashape, *brate, *ncoef);
}

ICF_EXPORT void lpksiupdate_(const double *ksi, double *lpksi) {
  *lpksi = icf::lpksiupdate(*ksi);
}
