// The routines only kestrel exports, and its sampler.
#ifndef ICFRAIL_KESTREL_EXPORTS_H
#define ICFRAIL_KESTREL_EXPORTS_H

#include "common/exports.h"
#include "kestrel/mhfr_args.h"

// Everything from here to the last declaration takes its arguments by pointer, scalar counts and
// settings included, and returns nothing: results go into arrays or scalars the caller owns.
ICF_EXPORT void init_random_seed_();
ICF_EXPORT void standbasex_(const double *phiin, const double *wbasis,
                            const int32 *ncoef, const int32 *nweight,
                            double *phiout);
ICF_EXPORT void phifrupdate_(const double *phifrraw, const double *phifrtrans,
                             const double *wbasisfr, const double *phifrmean,
                             const int32 *ncoeffr, const int32 *ngrid,
                             double *phifr);
// The product of wbasisfr and phifr is formed in thetafr and exponentiated there in place; the
// masses are not rescaled to sum to one.
ICF_EXPORT void thetafrupdate_(const double *phifr, const double *wbasisfr,
                               const int32 *ncoeffr, const int32 *ngrid,
                               double *thetafr);
ICF_EXPORT void survfunc_(const double *xmat, const int32 *nobs,
                          const int32 *ncov, const double *beta,
                          const double *surv0left, const double *surv0right,
                          double *survleft, double *survright);
ICF_EXPORT void survfunc1_(const double *linpred, const int32 *nobs,
                           const double *surv0left, const double *surv0right,
                           double *survleft, double *survright);
ICF_EXPORT void logpostfr_(const double *lptau, const double *surv0left,
                           const double *surv0right, const double *lpksi,
                           const double *lpfr, const double *frpen,
                           const double *logfrsd, const double *lptaufr,
                           const int32 *nclus, const double *relhaz,
                           const int32 *clussize, const int32 *nobs,
                           double *logpost);
ICF_EXPORT void lptaufrupdate_(const double *taufr, const double *quadfr,
                               const double *ashape, const double *brate,
                               const int32 *ncoeffr, double *lptaufr);
// Multiplying frdens by gridstep undoes the division in f0bsupdate_, so both calls need the same
// gridstep; sigma must be positive, since its logarithm and inverse square are taken.
ICF_EXPORT void lpfrupdate_(const double *frdens, const double *gridstep,
                            const int32 *nclus, const double *ashape,
                            const double *brate, const double *sigma,
                            double *lpfr);
ICF_EXPORT void quadfrupdate_(const double *phifr, const double *penmatfr,
                              const int32 *ncoeffr, double *quadfr);
// The result is a variance, whereas fthetxupdate_ divides by a standard deviation, so take the
// square root in between. An empty grid gives zero for both moments.
ICF_EXPORT void momentupdate_(const double *frgrid, const int32 *ngrid,
                              const double *thetafr, double *frmean,
                              double *frvar);
// A frailty of 0.07 gives 1.2, rounds to 1 and reads cell 61. Frailties beyond the grid read an
// end cell; with ngrid zero or less, frdens is left unwritten.
ICF_EXPORT void f0bsupdate_(const double *frail, const double *thetafr,
                            const int32 *nclus, const int32 *ngrid,
                            const double *gridstep, double *frdens);
// Observations must be stored cluster by cluster: sizes 2 and 1 fill frterm[0] and frterm[1] from
// the first frailty, frterm[2] from the second.
ICF_EXPORT void fthetxupdate_(const double *frail, const double *frmean,
                              const double *frsd, const double *sigma,
                              const int32 *nclus, const int32 *clussize,
                              const int32 *nobs, double *frterm);
// The parameter list is expanded from the macro in mhfr_args.h, so arguments are changed there.
ICF_EXPORT void mhfr_(ICF_MHFR_ARGS(ICF_PARAM, ICF_NEXT_PARAM));

#endif
