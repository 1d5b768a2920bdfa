// Exports of kestrel that are shared routines under a second name: the
// frailty-grid twins of the baseline routines, and survfunc1_.
#include "kestrel/exports.h"
#include "common/model.h"
#include "common/storage.h"

// The shared phiupdate serves both bases: the coefficient count stays in its place and ngrid
// stands where the baseline passes its number of weights.
ICF_EXPORT void phifrupdate_(const double *phifrraw, const double *phifrtrans,
                             const double *wbasisfr, const double *phifrmean,
                             const icf::int32 *ncoeffr,
                             const icf::int32 *ngrid, double *phifr) {
  const icf::int32 nc = *ncoeffr, ng = *ngrid;
  // Scratch space for phiupdate, one double per coefficient plus one per grid point: 10
  // coefficients on 121 points take 131. It is released below, once phifr is written.
  double *work = icf::take_doubles(icf::count(nc) + icf::count(ng));
  icf::phiupdate(phifrraw, phifrtrans, wbasisfr, phifrmean, nc, ng, phifr,
                 work);
  icf::give_back(work);
}

ICF_EXPORT void quadfrupdate_(const double *phifr, const double *penmatfr,
                              const icf::int32 *ncoeffr, double *quadfr) {
  *quadfr = icf::quadupdate(phifr, penmatfr, *ncoeffr);
}

// quadfr must come from the same phifr as the current state, since the kernel pairs it with taufr.
ICF_EXPORT void lptaufrupdate_(const double *taufr, const double *quadfr,
                               const double *ashape, const double *brate,
                               const icf::int32 *ncoeffr, double *lptaufr) {
  *lptaufr = icf::lptauupdate(*taufr, *quadfr, *ashape, *brate, *ncoeffr);
}

// Takes the linear predictor ready-made, so no covariate matrix or beta is needed.
ICF_EXPORT void survfunc1_(const double *linpred, const icf::int32 *nobs,
                           const double *surv0left, const double *surv0right,
                           double *survleft, double *survright) {
  icf::survfunc1(linpred, *nobs, surv0left, surv0right, survleft, survright);
}
