// The routines both libraries export with the same behaviour: the bridge to
// R's generator, the seed put, and the shared model routines.  All arguments
// by address (see frame.h).
#ifndef ICFRAIL_COMMON_EXPORTS_H
#define ICFRAIL_COMMON_EXPORTS_H

#include "common/frame.h"

using icf::int32;

// The argument counts in ICF_COMMON_ROUTINES must follow any change to these signatures, because R
// checks a .C call against the registered count.
ICF_EXPORT void rndstart_();
ICF_EXPORT void rndend_();
// .C discards a return value, so this form and betarnd2_ serve compiled callers; R code can only
// read results written through a pointer, as betarnd_ does.
ICF_EXPORT double normrnd_();
ICF_EXPORT void poisrnd_(double *out, const double *lambda);
ICF_EXPORT void betarnd_(double *out, const double *a, const double *b);
ICF_EXPORT double betarnd2_(const double *a, const double *b);
ICF_EXPORT void normcdf_(double *out, const double *x, const double *mu,
                         const double *sd);
ICF_EXPORT void gammarnd_(double *out, const double *shape,
                          const double *scale);
ICF_EXPORT void uniformseed_(const int32 *seed);

ICF_EXPORT void standbase_(const double *phiin, const double *wbasis,
                           const int32 *ncoef, const int32 *nweight,
                           double *phiout);
// phiraw is the unstandardised vector: it is multiplied by phitrans, shifted by phimean and then
// standardised as in standbase_.
ICF_EXPORT void phiupdate_(const double *phiraw, const double *phitrans,
                           const double *wbasis, const double *phimean,
                           const int32 *ncoef, const int32 *nweight,
                           double *phi);
// The nweight results are positive shares that sum to 1 up to rounding, so adding a constant to
// every element of wbasis phi leaves theta unchanged.
ICF_EXPORT void thetaupdate_(const double *phi, const double *wbasis,
                             const int32 *ncoef, const int32 *nweight,
                             double *theta);
// The last component takes the weight 1 - ksi. With theta = (0.25, 0.75) and ksi = 0.8 the mixture
// weights are (0.2, 0.6, 0.2).
ICF_EXPORT void gamupdate_(const double *theta, const double *ksi,
                           const double *basleft, const double *basright,
                           const int32 *nweight, const int32 *ncomp,
                           const int32 *nobs, double *surv0left,
                           double *surv0right);
// With frterm 0 the exponent is 1, so survival values 0.9 and 0.6 give log(0.3), about -1.204.
// Equal values on both sides give log(0), minus infinity.
ICF_EXPORT void lpostfthet_(const double *frterm, const int32 *nobs,
                            const double *survleft, const double *survright,
                            double *loglik);
// The result is the quad argument of lptauupdate_, so it must be formed again whenever phi
// changes.
ICF_EXPORT void quadupdate_(const double *phi, const double *penmat,
                            const int32 *ncoef, double *quad);
ICF_EXPORT void lptauupdate_(const double *tau, const double *quad,
                             const double *ashape, const double *brate,
                             const int32 *ncoef, double *lptau);
// ksi must lie strictly between 0 and 1: 0.5 gives log(0.25), about -1.386, and either end gives
// minus infinity.
ICF_EXPORT void lpksiupdate_(const double *ksi, double *lpksi);

// A registration entry for R_registerRoutines.  The cast goes through
// void (*)(void), the function type that converts to any other.
#define ICF_ROUTINE(name, nargs) \
  { #name, (DL_FUNC)(void (*)(void))(&name), nargs, nullptr }

// Registration entries of the shared exports.
#define ICF_COMMON_ROUTINES                                                \
  ICF_ROUTINE(rndstart_, 0),                                  \
      ICF_ROUTINE(rndend_, 0),                                  \
      ICF_ROUTINE(normrnd_, 0),                                \
      ICF_ROUTINE(poisrnd_, 2),                                \
      ICF_ROUTINE(betarnd_, 3),                                \
      ICF_ROUTINE(betarnd2_, 2),                              \
      ICF_ROUTINE(normcdf_, 4),                                \
      ICF_ROUTINE(gammarnd_, 3),                              \
      ICF_ROUTINE(uniformseed_, 1),                        \
      ICF_ROUTINE(standbase_, 5),                            \
      ICF_ROUTINE(phiupdate_, 7),                            \
      ICF_ROUTINE(thetaupdate_, 5),                        \
      ICF_ROUTINE(gamupdate_, 9),                            \
      ICF_ROUTINE(lpostfthet_, 5),                          \
      ICF_ROUTINE(quadupdate_, 4),                          \
      ICF_ROUTINE(lptauupdate_, 6),                        \
      ICF_ROUTINE(lpksiupdate_, 2)

#endif
