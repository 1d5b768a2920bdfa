// The run of kestrel's sampler: the call's inputs, its result arrays and the
// run state, shared by the blocks of an iteration.
//
// Each quantity of the model has a current value and, where a block tests a
// proposal, a candidate copy.  The candidate vectors of phiraw, beta and
// phifrraw equal the current vector except, during a test, at the element
// under test.  logpost is always logpostfr_ of the current state.
#ifndef ICFRAIL_KESTREL_MHFR_H
#define ICFRAIL_KESTREL_MHFR_H

#include "common/anchor_move.h"
#include "common/baseline_block.h"
#include "common/baseline_steps.h"
#include "common/chain.h"
#include "common/clusters.h"
#include "common/linalg.h"
#include "common/logstep.h"
#include "common/monitor.h"
#include "common/options.h"
#include "common/rwstep.h"

namespace kes {

using icf::int32;

// The library's hyperparameters: gamma(1, 1) for tau and taufr, and
// inverse-gamma(1, 1) for sigma^2.  A run takes its own from its options.
constexpr double ashape = 1.0;
constexpr double brate = 1.0;

// Proposals of phifrraw outside this range are dropped; those of a frailty
// outside the grid are replaced by the current frailty.
constexpr double phifr_limit = 20.0;
constexpr double frail_limit = 6.0;

// Step settings: starting steproot and step, propfac, floor root, first
// iteration of adaptation.  The values other than 1.0 and 0.5 are
// single-precision literals widened to double (ARCHITECTURE.md,
// "Invariants").
constexpr icf::StepSetting set_phiraw   = {1.0,                1.0,                 1.0, 0.03162277862429619,  50};
constexpr icf::StepSetting set_ksilogit = {0.6000000238418579, 0.36000001430511475, 1.0, 0.0316229984164238,   50};
constexpr icf::StepSetting set_beta     = {0.6000000238418579, 0.36000001430511475, 1.0, 0.0316229984164238,   50};
constexpr icf::StepSetting set_logsigma = {0.699999988079071,  0.49000000953674316, 1.0, 0.031619999557733536, 50};
constexpr icf::StepSetting set_phifrraw = {0.5,                0.5,                 1.0, 0.31622999906539917,  50};
constexpr icf::StepSetting set_frail    = {0.6000000238418579, 0.36000001430511475, 1.0, 0.0316229984164238,   100};
// The front end's moves, adapted on the log scale (common/logstep.h): the
// joint scale move of sigma and the frailties with the frailty terms held
// (scale_move.cpp), in log sigma; the interweaving move of a cluster-level
// coefficient (shift_move.cpp), in that coefficient.
constexpr icf::LogStepSetting set_scale = {0.1, 0.001, 2.0, 50};
constexpr icf::LogStepSetting set_shift = {0.1, 0.0001, 10.0, 50};
// The move of the grid's shape with the frailties carried along
// (shape_move.cpp), in one phifrraw element.
constexpr icf::LogStepSetting set_shape = {0.5, 0.01, 20.0, 50};
// The move of sigma and the shape along the direction in which the shape
// follows sigma (ridge_move.cpp), a factor of the warm-up covariance.
constexpr icf::LogStepSetting set_ridge = {0.5, 0.01, 10.0, 50, 0.234};
// The partially non-centred move of sigma (partial_move.cpp), in log sigma.
constexpr icf::LogStepSetting set_partial = {0.1, 0.001, 2.0, 50};

struct Data {
  int32 niter;
  const int32 *isave;
  int32 nsave;  // entries of isave
  int32 ncoeffr, ngrid, nclus;
  const double *phifrtrans, *phifrmean, *wbasisfr, *penmatfr, *frgrid;
  const int32 *clussize;
  double tau0, taufr0;  // starting tau and taufr, held through iteration 100
};

struct Out {
  icf::BaselineOut base;
  double *sigmachain, *sigmastep;
  int32 *sigmaacc;
  double *phifrrawchain, *phifrrawstep;
  int32 *phifrrawacc;
  double *taufrchain;
  double *frailchain, *frailstep;
  int32 *frailacc;
  // the scale move's step trace and count, when it runs; the interweaving
  // move's steps (nshift x trace) and counts per shifted column
  double *scalestep;
  int32 *scaleacc;
  double *shiftstep;
  int32 *shiftacc;
  // the joint interweaving move's acceptances and proposals
  int32 *shiftblockacc, *shiftblockmade;
  // the shape move's acceptances and proposals per phifrraw element
  int32 *shapeacc, *shapemade;
  // the ridge move's acceptances and proposals; its step, and
  // the covariance's factor formed last (d x d)
  int32 *ridgeacc, *ridgemade;
  double *ridgestep, *ridgechol;
  // the partially non-centred ridge move's acceptances and proposals
  int32 *pridgeacc, *pridgemade;
  // the partially non-centred move's acceptances, proposals and its step
  int32 *partialacc, *partialmade;
  double *partialstep;
};

// The grid distribution's summaries, current or candidate.
struct Grid {
  double quadfr, frmean, frvar, frsd, logfrsd, frpen, lptaufr;
};

// The run state beyond the baseline and the regression (icf::Baseline).
struct State {
  // frailty scale
  double logsigma, sigma, logsigma_c, sigma_c;
  // frailty grid
  double *phifrraw, *phifrraw_c, *phifr_c, *thetafr, *thetafr_c;
  Grid grid, grid_c;
  double taufr;
  // frailties
  double *frail, *frail_c, *frdens, *frdens_c, *frterm, *frterm_c;
  double lpfr, lpfr_c;
  // lpfr's sum of log(frdens gridstep) over the clusters, current and
  // candidate: the logsigma step moves only the rest of lpfr.
  double frlogsum, frlogsum_c;
  // cluster test; each cluster's uniform, the rows' shares of the bounds of
  // certified tests and the clusters whose tests were certified
  // (certified_frailty_terms)
  double *loglik, *loglik_c, *cdens, *cdens_c;
  double *frail_u, *cert_g, *cert_g_c;
  unsigned char *certified;
  // where each cluster's observations start, and the clusters' chunks
  icf::Clusters clus;
  // relhaz = exp(frterm + xb) lives in the baseline state; the linear
  // predictor itself is never needed beyond forming relhaz, so it is not
  // stored.
  double logpost;
  // the interweaving move: each shifted column's value per cluster
  // (nshift x nclus)
  double *shift_x;
  // the joint interweaving move: its proposal learnt from the shifted
  // coefficients' warm-up draws (d = nshift), their warm-up, and the
  // current draw of them
  icf::AdaptiveBlock shift_am;
  icf::WarmUp shift_wu;
  double *shift_w;
  // the shape move's cumulative masses, current and candidate (2 ngrid)
  double *shape_cum;
  // the ridge move's running means of (u, phifrraw) (ncoeffr + 1 = d), their
  // co-moments and the covariance's Cholesky factor (d x d, the upper and
  // the lower triangle), working storage (d), the number of draws in the
  // moments and 1 once the factor is formed (0 before)
  double *ridge_mean, *ridge_co, *ridge_chol, *ridge_dx;
  double ridge_n, ridge_scale;
  // the partially non-centred move: each cluster's running mean and
  // co-moment of its standardised frailty, the number of draws in them,
  // and the clusters' weights (nclus each)
  double *partial_mean, *partial_co, *partial_w;
  double partial_n;
  // step state
  icf::RwStep *step_phifrraw, *step_frail;
  icf::RwStep step_sigma;
  icf::LogStep step_scale, *step_shift, *step_shape, step_ridge, step_pridge,
      step_partial;
  // the acceptance probability of the most recent test before or within
  // the phifrraw block (the logsigma step's, or the last phifrraw test's)
  double a_last;
  // derived constants of the run
  double gridstep, shapetaufr;
  // the row bands of phifrtrans, wbasisfr and penmatfr: a grid evaluation
  // sums each product over them only (icf::matvec_band, the same bits)
  icf::RowBand *band_trans, *band_basis, *band_pen;
  // the last exponentials of the standardisation of phifr (ngrid each)
  icf::ExpMemo grid_exps;
  // the block moves of the grid (grid_block.cpp): taufr with phifrraw's
  // penalised part, and phifrraw as a block
  icf::BaselineBlock frblk;
  double *frlevel;  // the unit vector of phifrraw's flat direction
};

// The starting values of a chain.
struct Start {
  const double *phiraw, *phifrraw, *frail, *beta;
  double ksilogit, logsigma;
};

struct Run {
  icf::BaselineModel m;
  Data d;
  Out o;
  icf::Baseline b;
  State s;
  icf::Options opt;
  icf::BaselineBlock blk;
  icf::AnchorMove anc;  // off in the library routine
};

// The library's own settings: its fixed priors and nothing else.
icf::Options library_options();

// One chain, from the inputs, result arrays and options in r: start-up, the
// iterations and the exit.  report prints the start-up line, as mhfr_ does;
// mon polls between iterations.
icf::ChainEnd sample(Run &r, const Start &start, icf::Monitor &mon,
                     bool report);

// kestrel's own blocks; phiraw, tau, ksilogit and beta are the shared steps
// (common/baseline_steps.h).
void sigma_step(Run &r, const icf::Iteration &itn);
void phifrraw_block(Run &r, const icf::Iteration &itn);
void taufr_block(Run &r, const icf::Iteration &itn);
void carve_grid_block(icf::Arena &a, Run &r);
void start_grid_block(Run &r);
void grid_block_moves(Run &r, const icf::Iteration &itn);
void frail_block(Run &r, const icf::Iteration &itn);
void scale_move(Run &r, const icf::Iteration &itn);
void shift_move(Run &r, const icf::Iteration &itn);
// Whether the joint interweaving move runs: asked for, with two shifted
// columns or more.
inline bool shift_block_runs(const icf::Options &o) {
  return o.shift_block_moves > 0 && o.nshift >= 2;
}
void shape_move(Run &r, const icf::Iteration &itn);
void ridge_move(Run &r, const icf::Iteration &itn);
void partial_move(Run &r, const icf::Iteration &itn);
// What the shape and ridge moves share (shape_move.cpp): the frailties
// carried to the same quantiles of the grid distribution of masses theta_c
// (into frail_c; the sum of the log derivatives, NaN where a cell has no
// mass; spread and spread_c the interquartile ranges over the sd), the
// candidate's log posterior with thetafr_c, grid_c, sigma_c and frail_c,
// and that candidate made current.
double quantile_map(Run &r, const double *theta, const double *theta_c,
                    double &spread, double &spread_c);
double evaluate_shape(Run &r);
void keep_shape(Run &r);
// Their test of the candidate shape phifrraw_c: its grid, the frailties
// carried by their quantiles, log sigma moved by du (0 in the shape move)
// plus the change of log r that keeps the terms' spread, the candidate's log
// posterior, and the uniform's test of the acceptance probability (set in
// a); true when the candidate was accepted and made current (phifrraw and
// the move's counts are the caller's).
bool shape_test(Run &r, double du, double &a);
// The interquartile range of the grid distribution of masses theta over its
// sd, frsd (NaN without mass), using shape_cum as working storage.
double grid_spread(Run &r, const double *theta, double frsd);
// What the two moves share (scale_move.cpp): the log ratio, candidate over
// current, of the grid densities of frail_c (formed into frdens_c; -Inf
// when !inside, nothing formed), and the candidate frailties and densities
// made current with their frailty terms.
double density_log_ratio(Run &r, bool inside);
void keep_frailties(Run &r);

// Shared evaluations.
void evaluate_grid(Run &r, const double *phifrraw, double *phifr,
                   double *thetafr, Grid &g, double taufr);
double logpost_current(const Run &r);

// kestrel's log posterior with the baseline and regression terms given and
// every other term current: the callable of the shared steps.
struct LogPost {
  const Run &r;
  double operator()(double lptau, const double *surv0left,
                    const double *surv0right, double lpksi,
                    const double *relhaz) const;
  double from_loglik(double s, double lptau, double lpksi) const;
};
// Everything that depends on the frailties, from the current state:
// frdens, lpfr, frterm, relhaz and logpost, recording the likelihood sum
// (the terms of observations whose relative hazard kept its bits are kept).
void frailty_refresh(Run &r);

}  // namespace kes

#endif
