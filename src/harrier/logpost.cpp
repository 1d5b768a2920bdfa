// harrier's log posterior: the interval-censored log likelihood plus lptau,
// lpksi, lpfr and the frailty kernels, added in exactly this order.  The sum
// of the likelihood terms is formed without a working array, in the same
// order as with one.
#include "harrier/exports.h"
#include "common/model.h"
#include "harrier/model.h"

namespace har {

double logpostfr(double lptau, const double *surv0left,
                 const double *surv0right, double lpksi, double lpfr,
                 const double *frlogdens, int32 nclus, const double *relhaz,
                 int32 nobs) {
  const double s = icf::loglik_sum(surv0left, surv0right, relhaz, nobs);
  return logpost_from(s, lptau, lpksi, lpfr, frlogdens, nclus);
}

double kernel_sum(const double *frlogdens, int32 nclus) {
  double f = 0.0;
  const long nc = icf::count(nclus);
  for (long c = 0; c < nc; ++c) f += frlogdens[c];
  return f;
}

double logpost_from(double s, double lptau, double lpksi, double lpfr,
                    const double *frlogdens, int32 nclus) {
  return logpost_with(s, lptau, lpksi, lpfr, kernel_sum(frlogdens, nclus));
}

}  // namespace har

// clussize keeps its position but is not read.
ICF_EXPORT void logpostfr_(const double *lptau, const double *surv0left,
                           const double *surv0right, const double *lpksi,
                           const double *lpfr, const double *frlogdens,
                           const icf::int32 *nclus, const double *relhaz,
                           const icf::int32 * /*clussize*/,
                           const icf::int32 *nobs, double *logpost) {
  *logpost = har::logpostfr(*lptau, surv0left, surv0right, *lpksi, *lpfr,
                            frlogdens, *nclus, relhaz, *nobs);
}
