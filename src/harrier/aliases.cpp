// harrier exports the shared survival routine that takes the linear predictor
// ready made under the name survfunc_.
#include "harrier/exports.h"
#include "common/model.h"

ICF_EXPORT void survfunc_(const double *linpred, const icf::int32 *nobs,
                          const double *surv0left, const double *surv0right,
                          double *survleft, double *survright) {
  icf::survfunc1(linpred, *nobs, surv0left, surv0right, survleft, survright);
}
