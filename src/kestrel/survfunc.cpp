// Covariate-adjusted survival at the interval ends from xmat and beta.
#include "kestrel/exports.h"
#include "common/linalg.h"
#include "common/model.h"
#include "common/storage.h"
#include "kestrel/model.h"

namespace kes {

// The product xmat beta goes into work first, and both interval ends then use it, so work needs
// nobs values. A row whose product is 0 keeps its baseline survival, since exp(0) = 1.
void survfunc(const double *xmat, int32 nobs, int32 ncov, const double *beta,
              const double *surv0left, const double *surv0right,
              double *survleft, double *survright, double *work) {
  icf::matvec(xmat, beta, icf::count(nobs), icf::count(ncov), work);
  icf::survfunc1(work, nobs, surv0left, surv0right, survleft, survright);
}

}  // namespace kes

ICF_EXPORT void survfunc_(const double *xmat, const icf::int32 *nobs,
                          const icf::int32 *ncov, const double *beta,
                          const double *surv0left, const double *surv0right,
                          double *survleft, double *survright) {
  const icf::int32 n = *nobs, nc = *ncov;
  // The exported argument list has no working storage, so one value per observation is taken here
  // and given back before returning.
  double *eta = icf::take_doubles(n);
  kes::survfunc(xmat, n, nc, beta, surv0left, surv0right, survleft, survright,
                eta);
  icf::give_back(eta);
}
