// Prior terms shared by both models.
#include <cmath>

#include "common/exports.h"
#include "common/model.h"

namespace icf {

double quadupdate(const double *phi, const double *penmat, int32 ncoef) {
  // quad = phi' (penmat phi): element j of penmat phi accumulates from 0.0
  // in increasing k, and the row product from 0.0 in increasing j.
  const long nc = count(ncoef);
  double quad = 0.0;
  for (long j = 0; j < nc; ++j) {
    double w = 0.0;
    for (long k = 0; k < nc; ++k) w += penmat[at(j, k, nc)] * phi[k];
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
