// harrier's own exports: its four frailty routines, survfunc_ (the shared
// routine that takes the linear predictor ready made) and its sampler.
#ifndef ICFRAIL_HARRIER_EXPORTS_H
#define ICFRAIL_HARRIER_EXPORTS_H

#include "common/exports.h"
#include "harrier/mhfrln_args.h"

// Routines registered for R's .C interface, so scalars also arrive by pointer and results go into
// the caller's arrays; a changed argument list needs its count changed in init.cpp.
ICF_EXPORT void survfunc_(const double *linpred, const int32 *nobs,
                          const double *surv0left, const double *surv0right,
                          double *survleft, double *survright);
// Clusters' rows must be contiguous: sizes 2, 0, 1 write frail[0] twice, then frail[2]. nobs is
// unread, so frterm needs room for the summed positive sizes.
ICF_EXPORT void fthetxupdate_(const double *frail, const int32 *nclus,
                              const int32 *clussize, const int32 *nobs,
                              double *frterm);
// Kernel only, without -log sigma, which lpfrupdate_ adds for all clusters: frail 2 with sigma 2
// gives -0.5.
ICF_EXPORT void f0bsupdate_(const double *frail, const int32 *nclus,
                            const double *sigma, double *frlogdens);
ICF_EXPORT void lpfrupdate_(const int32 *nclus, const double *ashape,
                            const double *brate, const double *sigma,
                            double *lpfr);
// relhaz must already include the frailties matching frlogdens.
ICF_EXPORT void logpostfr_(const double *lptau, const double *surv0left,
                           const double *surv0right, const double *lpksi,
                           const double *lpfr, const double *frlogdens,
                           const int32 *nclus, const double *relhaz,
                           const int32 *clussize, const int32 *nobs,
                           double *logpost);
ICF_EXPORT void mhfrln_(ICF_MHFRLN_ARGS(ICF_PARAM, ICF_NEXT_PARAM));

#endif
