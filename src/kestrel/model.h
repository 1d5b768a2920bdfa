// Internal forms of the model routines that only kestrel exports: the
// frailty grid and kestrel's frailty term, frailty prior and log posterior.
#ifndef ICFRAIL_KESTREL_MODEL_H
#define ICFRAIL_KESTREL_MODEL_H

#include "common/frame.h"
#include "common/model.h"

namespace kes {

using icf::int32;

// phiout = phiin - mean(phiin): centring instead of standbase's
// normalisation.
void standbasex(const double *phiin, int32 ncoef, double *phiout);

// thetafr_g = exp((wbasisfr phifr)_g), not renormalised.  band: the row
// bands of wbasisfr (icf::matvec_band: the same bits), or nullptr.
void thetafrupdate(const double *phifr, const double *wbasisfr, int32 ncoeffr,
                   int32 ngrid, double *thetafr,
                   const icf::RowBand *band = nullptr);

// survleft_j = surv0left_j ^ exp((xmat beta)_j), likewise on the right.
// work: nobs values.
void survfunc(const double *xmat, int32 nobs, int32 ncov, const double *beta,
              const double *surv0left, const double *surv0right,
              double *survleft, double *survright, double *work);

// Mean and variance of the grid distribution.
void momentupdate(const double *frgrid, int32 ngrid, const double *thetafr,
                  double *frmean, double *frvar);

// Density of each frailty under the grid distribution read as a histogram.
void f0bsupdate(const double *frail, const double *thetafr, int32 nclus,
                int32 ngrid, double gridstep, double *frdens);

// The frailties' densities for clusters [c0, c1) only.
void f0bs_range(const double *frail, const double *thetafr, long c0, long c1,
                int32 ngrid, double gridstep, double *frdens);

// A cluster's frailty term: its grid frailty standardised by the grid
// distribution's mean and spread, times sigma.
inline double frailty_term(double frail, double frmean, double frsd,
                           double sigma) {
  return sigma * ((frail - frmean) / frsd);
}

// frterm = frailty_term(frail) spread over each cluster's observations.
void fthetxupdate(const double *frail, double frmean, double frsd,
                  double sigma, int32 nclus, const int32 *clussize,
                  double *frterm);
// The same for clusters [c0, c1), whose observations start at pos.
void fthetx_range(const double *frail, double frmean, double frsd,
                  double sigma, const int32 *clussize, long c0, long c1,
                  long pos, double *frterm);

// Log prior of the frailties (grid masses) and of sigma.
// lpfrupdate's result from its sum S = sum_i log(frdens_i gridstep).
double lpfr_from_sum(double s, double ashape, double brate, double sigma);
// The same under the prior of sigma in force: lpfr_from_sum for the
// inverse-gamma prior of sigma^2, otherwise S plus the log prior density of
// log sigma (icf::lpsigma_prior).
double lpfr_in_force(const icf::Options &o, double s, double sigma);

// fthetxupdate's arguments beyond the frailties.
struct FrailtyTerms {
  double frmean, frsd, sigma;
  const int32 *clussize;
  const long *clusstart;  // icf::Clusters::start
  double *frterm;
};

// What moves with the grid distribution or sigma, cluster by cluster, for
// a likelihood pass over the clusters' chunks (icf::ClusterWork): each
// frailty's density (f0bsupdate), lpfrupdate's sum S over them in cluster
// order, and the frailty terms (fthetxupdate).  The clusters of one grid
// cell have the same density, so each cell's logarithm is formed once, as
// its first cluster would form it, and added for each of its clusters:
// the same terms in the same order as lpfrupdate's.  cell_logs: nclus
// values of working storage.
class GridFrailtyWork {
 public:
  // nclus: the number of frailties, of which the pass may read any.
  GridFrailtyWork(const double *frail, const double *thetafr, int32 ngrid,
                  double gridstep, double *frdens, double *cell_logs,
                  const FrailtyTerms &ft, int32 nclus);
  icf::ClusterWork work() { return {terms, in_order, this}; }
  // S, once the pass is done.
  double logsum() const { return logsum_; }

 private:
  static void terms(void *self, const icf::ClusterChunk &ch);
  static void in_order(void *self, const icf::ClusterChunk &ch);

  // Grids of up to this many points keep their cells' logarithms (the
  // sampler's has 121).
  static constexpr long most_cells = 256;
  const double *frail_, *thetafr_;
  int32 ngrid_;
  double gridstep_;
  double *frdens_, *cell_logs_;
  FrailtyTerms ft_;
  bool have_cells_;
  double cell_log_[most_cells];
  double logsum_ = 0.0;
};

// The frailty terms alone of the same frailties (a new sigma).
class FrailtyTermWork {
 public:
  FrailtyTermWork(const double *frail, const FrailtyTerms &ft)
      : frail_(frail), ft_(ft) {}
  icf::ClusterWork work() { return {terms, nullptr, this}; }

 private:
  static void terms(void *self, const icf::ClusterChunk &ch);
  const double *frail_;
  FrailtyTerms ft_;
};

double lpfrupdate(const double *frdens, double gridstep, int32 nclus,
                  double ashape, double brate, double sigma);

// The log posterior of a kestrel parameter set.
// The log posterior from the likelihood sum s and the other terms, added in
// the order of logpostfr.
double logpost_from(double s, double lptau, double lpksi, double lpfr,
                    double frpen, double logfrsd, double lptaufr,
                    int32 nclus);

double logpostfr(double lptau, const double *surv0left,
                 const double *surv0right, double lpksi, double lpfr,
                 double frpen, double logfrsd, double lptaufr, int32 nclus,
                 const double *relhaz, int32 nobs);

}  // namespace kes

#endif
