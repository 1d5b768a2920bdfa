// harrier's own exports: its four frailty routines, survfunc_ (the shared
// routine that takes the linear predictor ready made) and its sampler.
#ifndef ICFRAIL_HARRIER_EXPORTS_H
#define ICFRAIL_HARRIER_EXPORTS_H

#include "common/exports.h"

// All arguments are pointers because R's .C interface passes them so; survleft and survright
// receive the results.
ICF_EXPORT void survfunc_(const double *linpred, const int32 *nobs,
                          const double *surv0left, const double *surv0right,
                          double *survleft, double *survright);
// Copies frail[c] into the next clussize[c] entries of frterm, so observations must lie grouped in
// cluster order: frailties 0.2, -0.1 with sizes 2, 1 give 0.2, 0.2, -0.1. A size of zero or less
// fills nothing.
ICF_EXPORT void fthetxupdate_(const double *frail, const int32 *nclus,
                              const int32 *clussize, const int32 *nobs,
                              double *frterm);
// Gives -frail^2 / (2 sigma^2) per cluster, so frailty 1 at sigma 0.5 gives -2. The -log sigma
// terms are left to lpfrupdate_.
ICF_EXPORT void f0bsupdate_(const double *frail, const int32 *nclus,
                            const double *sigma, double *frlogdens);
// sigma is the spread itself, not its log, and must be positive. At sigma 1 the logs vanish and
// lpfr is -brate.
ICF_EXPORT void lpfrupdate_(const int32 *nclus, const double *ashape,
                            const double *brate, const double *sigma,
                            double *lpfr);
// lpfr and frlogdens must come from the same sigma, since together they form the frailties' normal
// density.
ICF_EXPORT void logpostfr_(const double *lptau, const double *surv0left,
                           const double *surv0right, const double *lpksi,
                           const double *lpfr, const double *frlogdens,
                           const int32 *nclus, const double *relhaz,
                           const int32 *clussize, const int32 *nobs,
                           double *logpost);
// Arguments match by position, so a change here must also reach the count of 39 in init.cpp.
// Chains hold one column per saved iteration.
ICF_EXPORT void mhfrln_(
    const int32 *niter, const int32 *isave, const int32 *unused,
    const double *phiraw, const double *phitrans, const int32 *ncoef,
    const double *phimean, const double *wbasis, const int32 *nweight,
    const int32 *ncomp, const double *ksilogit, const double *logsigma,
    const int32 *nclus, const double *frail, const int32 *clussize,
    const int32 *nobs, const double *basleft, const double *basright,
    const double *xmat, const int32 *ncov, const double *beta,
    const double *penmat, const double *tau, double *phirawchain,
    double *phirawstep, int32 *phirawacc, double *tauchain, double *ksichain,
    double *ksistep, int32 *ksiacc, double *betachain, double *betastep,
    int32 *betaacc, double *sigmachain, double *sigmastep, int32 *sigmaacc,
    double *frailchain, double *frailstep, int32 *frailacc);

#endif
