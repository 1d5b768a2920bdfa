// kestrel's log posterior.
//
// The interval-censored log likelihood, minus the moment penalty that holds
// the grid distribution near mean 0 and variance 1, plus nclus log frsd (the
// Jacobian of the standardised frailty terms), plus the prior terms, added in
// exactly this order.
#include "kestrel/exports.h"
#include "common/model.h"
#include "kestrel/model.h"

namespace kes {

double logpostfr(double lptau, const double *surv0left,
                 const double *surv0right, double lpksi, double lpfr,
                 double frpen, double logfrsd, double lptaufr, int32 nclus,
                 const double *relhaz, int32 nobs) {
  return logpost_from(icf::loglik_sum(surv0left, surv0right, relhaz, nobs),
                      lptau, lpksi, lpfr, frpen, logfrsd, lptaufr, nclus);
}

double logpost_from(double s, double lptau, double lpksi, double lpfr,
                    double frpen, double logfrsd, double lptaufr,
                    int32 nclus) {
  double lp = s - frpen;
  lp += static_cast<double>(nclus) * logfrsd;
  lp += lptau;
  lp += lptaufr;
  lp += lpksi;
  lp += lpfr;
  return lp;
}

}  // namespace kes

// clussize keeps its position but is not read.
ICF_EXPORT void logpostfr_(const double *lptau, const double *surv0left,
                           const double *surv0right, const double *lpksi,
                           const double *lpfr, const double *frpen,
                           const double *logfrsd, const double *lptaufr,
                           const icf::int32 *nclus, const double *relhaz,
                           const icf::int32 * /*clussize*/,
                           const icf::int32 *nobs, double *logpost) {
  *logpost = kes::logpostfr(*lptau, surv0left, surv0right, *lpksi, *lpfr,
                            *frpen, *logfrsd, *lptaufr, *nclus, relhaz, *nobs);
}
