// Baseline weights: coefficients phiraw -> standardised phi -> weights theta.
//
// The log weights are wbasis phi.  Adding c to every log weight leaves theta
// unchanged, and when every row of wbasis sums to one, phi + c adds c to every
// log weight.  standbase fixes that free constant so that the unnormalised
// weights exp(wbasis phi) sum to exactly one, which the frailty grid relies on
// (its masses are not renormalised).
#include <cmath>

#include "common/exports.h"
#include "common/linalg.h"
#include "common/model.h"
#include "common/storage.h"

namespace icf {

void standbase(const double *phiin, const double *wbasis, int32 ncoef,
               int32 nweight, double *phiout, double *work,
               const RowBand *basis_band, ExpMemo *memo) {
  const long nc = count(ncoef), nw = count(nweight);
  matvec_band(wbasis, phiin, nw, nc, basis_band, work);
  double s = 0.0;
  for (long i = 0; i < nw; ++i) {
    if (memo == nullptr) {
      work[i] = std::exp(work[i]);
    } else if (work[i] == memo->arg[i]) {
      work[i] = memo->val[i];
    } else {
      memo->arg[i] = work[i];
      work[i] = memo->val[i] = std::exp(work[i]);
    }
    s += work[i];
  }
  // With no weights the sum is empty: log 0 = -Inf and every phiout is +Inf.
  const double L = std::log(s);
  for (long j = 0; j < nc; ++j) phiout[j] = phiin[j] - L;
}

void phiupdate(const double *phiraw, const double *phitrans,
               const double *wbasis, const double *phimean, int32 ncoef,
               int32 nweight, double *phi, double *work,
               const RowBand *trans_band, const RowBand *basis_band,
               ExpMemo *memo) {
  const long nc = count(ncoef);
  double *u = work;
  matvec_band(phitrans, phiraw, nc, nc, trans_band, u);
  for (long j = 0; j < nc; ++j) u[j] = phimean[j] + u[j];
  standbase(u, wbasis, ncoef, nweight, phi, work + nc, basis_band, memo);
}

void thetaupdate(const double *phi, const double *wbasis, int32 ncoef,
                 int32 nweight, double *theta) {
  const long nc = count(ncoef), nw = count(nweight);
  // theta serves as the working array of the log weights.
  matvec(wbasis, phi, nw, nc, theta);
  double s = 0.0;
  for (long i = 0; i < nw; ++i) {
    theta[i] = std::exp(theta[i]);
    s += theta[i];
  }
  for (long i = 0; i < nw; ++i) theta[i] = theta[i] / s;
}

}  // namespace icf

ICF_EXPORT void standbase_(const double *phiin, const double *wbasis,
                           const icf::int32 *ncoef, const icf::int32 *nweight,
                           double *phiout) {
  const icf::int32 nc = *ncoef, nw = *nweight;
  double *work = icf::take_doubles(nw);
  icf::standbase(phiin, wbasis, nc, nw, phiout, work);
  icf::give_back(work);
}

ICF_EXPORT void phiupdate_(const double *phiraw, const double *phitrans,
                           const double *wbasis, const double *phimean,
                           const icf::int32 *ncoef, const icf::int32 *nweight,
                           double *phi) {
  const icf::int32 nc = *ncoef, nw = *nweight;
  double *work = icf::take_doubles(icf::count(nc) + icf::count(nw));
  icf::phiupdate(phiraw, phitrans, wbasis, phimean, nc, nw, phi, work);
  icf::give_back(work);
}

ICF_EXPORT void thetaupdate_(const double *phi, const double *wbasis,
                             const icf::int32 *ncoef, const icf::int32 *nweight,
                             double *theta) {
  icf::thetaupdate(phi, wbasis, *ncoef, *nweight, theta);
}
