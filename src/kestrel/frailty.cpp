// kestrel's frailty term and frailty prior.
//
// A cluster's frailty enters its observations' linear predictors as
// sigma (frail - frmean) / frsd: the grid frailty standardised by the grid
// distribution's own mean and spread, so that sigma alone sets the scale.
#include <cmath>

#include "kestrel/exports.h"
#include "kestrel/model.h"

namespace kes {

void fthetx_range(const double *frail, double frmean, double frsd,
                  double sigma, const int32 *clussize, long c0, long c1,
                  long pos, double *frterm) {
  for (long i = c0; i < c1; ++i) {
    const int32 n = clussize[i];
    if (n <= 0) continue;
    const double term = frailty_term(frail[i], frmean, frsd, sigma);
    for (long k = 0; k < n; ++k) frterm[pos + k] = term;
    pos += n;
  }
}

void fthetxupdate(const double *frail, double frmean, double frsd,
                  double sigma, int32 nclus, const int32 *clussize,
                  double *frterm) {
  fthetx_range(frail, frmean, frsd, sigma, clussize, 0, icf::count(nclus), 0,
               frterm);
}

double lpfrupdate(const double *frdens, double gridstep, int32 nclus,
                  double ashape, double brate, double sigma) {
  // frdens_i gridstep is the mass of frailty i's cell, so S is the log prior
  // probability of the frailties; the rest is, up to a constant, the log
  // density of log sigma when sigma^2 is inverse-gamma(ashape, brate).
  const long nc = icf::count(nclus);
  double s = 0.0;
  for (long i = 0; i < nc; ++i) s += std::log(frdens[i] * gridstep);
  return lpfr_from_sum(s, ashape, brate, sigma);
}

double lpfr_from_sum(double s, double ashape, double brate, double sigma) {
  return (s - (ashape + ashape) * std::log(sigma)) - brate / (sigma * sigma);
}

double lpfr_in_force(const icf::Options &o, double s, double sigma) {
  if (o.sigma_family == icf::SigmaFamily::inverse_gamma)
    return lpfr_from_sum(s, o.sigma2_shape, o.sigma2_scale, sigma);
  return s + icf::lpsigma_prior(o, sigma);
}

}  // namespace kes

// nobs keeps its position but is not read.
ICF_EXPORT void fthetxupdate_(const double *frail, const double *frmean,
                              const double *frsd, const double *sigma,
                              const icf::int32 *nclus,
                              const icf::int32 *clussize,
                              const icf::int32 * /*nobs*/, double *frterm) {
  kes::fthetxupdate(frail, *frmean, *frsd, *sigma, *nclus, clussize, frterm);
}

ICF_EXPORT void lpfrupdate_(const double *frdens, const double *gridstep,
                            const icf::int32 *nclus, const double *ashape,
                            const double *brate, const double *sigma,
                            double *lpfr) {
  *lpfr = kes::lpfrupdate(frdens, *gridstep, *nclus, *ashape, *brate, *sigma);
}
