#include "common/exports.h"
#include "common/rbridge.h"

#include <cmath>

#include <R.h>
#include <Rmath.h>

namespace icf {

void rndstart() { GetRNGstate(); }
void rndend() { PutRNGstate(); }
double normrnd() { return norm_rand(); }
double gammarnd(double shape, double scale) { return Rf_rgamma(shape, scale); }

void console(const char *label, int nchar, const double *values, int n) {
  dblepr_(label, &nchar, values, &n);
}

}  // namespace icf

// Exported bridge routines; the sampler uses the internal forms above.

ICF_EXPORT void rndstart_() { icf::rndstart(); }

ICF_EXPORT void rndend_() { icf::rndend(); }

// The draw is the routine's value; through .C a caller sees nothing of it.
ICF_EXPORT double normrnd_() { return icf::normrnd(); }

ICF_EXPORT void poisrnd_(double *out, const double *lambda) {
  *out = Rf_rpois(*lambda);
}

ICF_EXPORT void betarnd_(double *out, const double *a, const double *b) {
  *out = Rf_rbeta(*a, *b);
}

// No result argument: the draw is returned as the routine's value, in the
// way of normrnd_.
ICF_EXPORT double betarnd2_(const double *a, const double *b) {
  return Rf_rbeta(*a, *b);
}

// Phi((x - mu)/sd) obtained through its logarithm: lower tail, log scale.
ICF_EXPORT void normcdf_(double *out, const double *x, const double *mu,
                         const double *sd) {
  *out = std::exp(Rf_pnorm5(*x, *mu, *sd, 1, 1));
}

ICF_EXPORT void gammarnd_(double *out, const double *shape,
                          const double *scale) {
  *out = icf::gammarnd(*shape, *scale);
}
