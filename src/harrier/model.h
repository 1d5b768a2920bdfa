// Internal forms of harrier's own model routines: the log-normal frailty.
//
// Each cluster's log-frailty is normal with mean 0 and standard deviation
// sigma and enters its observations' linear predictors as it is.
#ifndef ICFRAIL_HARRIER_MODEL_H
#define ICFRAIL_HARRIER_MODEL_H

#include "common/frame.h"
#include "common/model.h"

namespace har {

using icf::int32;

// Copies each cluster's frailty over its observations.
void fthetxupdate(const double *frail, int32 nclus, const int32 *clussize,
                  double *frterm);
// The same for clusters [c0, c1), whose observations start at pos.
void fthetx_range(const double *frail, const int32 *clussize, long c0,
                  long c1, long pos, double *frterm);

// The same cluster by cluster, for a likelihood pass over the clusters'
// chunks (icf::ClusterWork); start: each cluster's first observation.
class FrailtyTermWork {
 public:
  FrailtyTermWork(const double *frail, const int32 *clussize,
                  const long *start, double *frterm)
      : frail_(frail), clussize_(clussize), start_(start), frterm_(frterm) {}
  icf::ClusterWork work() { return {terms, nullptr, this}; }

 private:
  static void terms(void *self, const icf::ClusterChunk &ch);
  const double *frail_;
  const int32 *clussize_;
  const long *start_;
  double *frterm_;
};

// frlogdens_c = -frail_c^2 / (2 sigma^2), the normal log-density kernel.
void f0bsupdate(const double *frail, int32 nclus, double sigma,
                double *frlogdens);
// The same for clusters [c0, c1) only.
void f0bs_range(const double *frail, long c0, long c1, double sigma,
                double *frlogdens);

// d1_c, d2_c: the first and second derivatives of cluster c's log
// likelihood in its frailty at frail_c, given the linear predictors xb and
// the baseline survival at the interval ends (cluster_loglik.cpp).
void cluster_derivs(const double *frail, int32 nclus, const int32 *clussize,
                    const double *xb, const double *surv0left,
                    const double *surv0right, double *d1, double *d2);

// -(2 ashape + nclus) log sigma - brate / sigma^2.
double lpfrupdate(int32 nclus, double ashape, double brate, double sigma);
// lpfr under the prior of sigma in force: lpfrupdate's own arithmetic for
// the inverse-gamma prior of sigma^2, otherwise the log prior density of log
// sigma (icf::lpsigma_prior) - nclus log sigma.
double lpfr_in_force(const icf::Options &o, int32 nclus, double sigma);

// The log posterior from the likelihood sum s and the other terms, added in
// the order of logpostfr.
double logpost_from(double s, double lptau, double lpksi, double lpfr,
                    const double *frlogdens, int32 nclus);
// Its parts: the sum of the frailty kernels, from 0.0 in cluster order, and
// the log posterior from that sum f.
double kernel_sum(const double *frlogdens, int32 nclus);
inline double logpost_with(double s, double lptau, double lpksi, double lpfr,
                           double f) {
  return (((s + lptau) + lpksi) + lpfr) + f;
}

// The log posterior of a harrier parameter set.
double logpostfr(double lptau, const double *surv0left,
                 const double *surv0right, double lpksi, double lpfr,
                 const double *frlogdens, int32 nclus, const double *relhaz,
                 int32 nobs);

}  // namespace har

#endif
