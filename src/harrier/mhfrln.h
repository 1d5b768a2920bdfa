// The run of harrier's sampler: the call's inputs, its result arrays and the
// run state, shared by the steps of an iteration.
//
// Each quantity has a current value and, where a step tests a proposal, a
// candidate copy; the candidate vectors of phiraw, beta and frail equal the
// current vector except, during a test, at the element under test.  logpost
// is logpostfr_ of the current state, except for the floor put on it at the
// start.
#ifndef ICFRAIL_HARRIER_MHFRLN_H
#define ICFRAIL_HARRIER_MHFRLN_H

#include "common/anchor_move.h"
#include "common/baseline_block.h"
#include "common/baseline_steps.h"
#include "common/chain.h"
#include "common/clusters.h"
#include "common/logstep.h"
#include "common/monitor.h"
#include "common/options.h"
#include "common/rwstep.h"

namespace har {

using icf::int32;

// The library's hyperparameters: gamma(1, 0.001) for tau, inverse-gamma(1,
// 0.001) for sigma^2; 0.001 is held in single precision.  A run takes its
// own from its options, separately for the two.
constexpr double ashape = 1.0;
constexpr double brate = 0.0010000000474974513;  // 0.001f
// tau through iteration 100, 0.1 in single precision.
constexpr double tau_early = 0.10000000149011612;  // 0.1f
// Frailty proposals are clamped to [-6, 6] in the library; a run takes its
// bound from its options (frail_limit).

// Step settings: starting steproot and step, propfac, floor root, first
// iteration of adaptation.
constexpr icf::StepSetting set_phiraw   = {1.0,                1.0,                 1.0, 0.03162277862429619,  50};
constexpr icf::StepSetting set_ksilogit = {1.0,                1.0,                 1.0, 0.0316229984164238,   50};
constexpr icf::StepSetting set_beta     = {0.5,                0.5,                 0.5, 0.0316229984164238,   50};
constexpr icf::StepSetting set_logsigma = {0.5,                0.25,                1.0, 0.031619999557733536, 50};
constexpr icf::StepSetting set_frail    = {0.6000000238418579, 0.36000001430511475, 1.0, 0.0316229984164238,   100};
// The joint scale move of sigma and the frailties (scale_move.cpp) starts
// as the logsigma step does and adapts on the log scale (common/logstep.h),
// within steps of 0.001 to 2 in log sigma.
constexpr icf::LogStepSetting set_scale = {0.25, 0.001, 2.0, 50};

// Jumps per iteration of the mode-jumping move (jump_move.cpp).
constexpr int jump_tries = 3;

struct Data {
  int32 niter;
  const int32 *isave;
  int32 nsave;  // entries of isave
  int32 nclus;
  const int32 *clussize;
};

struct Out {
  icf::BaselineOut base;
  double *sigmachain, *sigmastep;
  int32 *sigmaacc;
  double *frailchain, *frailstep;
  int32 *frailacc;
  // the scale move's step trace (niter) and acceptance count, when it runs
  double *scalestep;
  int32 *scaleacc;
  // the jump move's acceptance count and the jumps it made, when it runs
  int32 *jumpacc, *jumpmade;
  // the interweaving move's acceptance count per shifted column
  int32 *shiftacc;
};

// The run state beyond the baseline and the regression (icf::Baseline).
struct State {
  // frailty spread
  double logsigma, sigma, lpfr, logsigma_c, sigma_c, lpfr_c;
  // frailties
  double *frail, *frail_c, *frlogdens, *frlogdens_c, *frterm, *frterm_c;
  // the sum of the current kernels (kernel_sum) and the array it was formed
  // from, or null: LogPost forms it again only when frlogdens has become
  // another array (a swap) or was written in place (which sets it null)
  mutable double kernel_sum;
  mutable const double *kernel_sum_of;
  // cluster test: the terms, and each cluster's acceptance probability and
  // uniform; the rows' shares of the bounds of certified tests and the
  // clusters whose tests were certified (certified_frailty_terms)
  double *loglik, *loglik_c, *frail_a, *frail_u, *cert_g, *cert_g_c;
  unsigned char *certified;
  // where each cluster's observations start, and the clusters' chunks
  icf::Clusters clus;
  // relhaz = exp(frterm + xb) lives in the baseline state; the linear
  // predictor is not stored.
  double logpost;
  // the jump move's Gaussian proposals of the frailties at sigma and at
  // sigma_c (means, precisions) and the cluster derivatives they come from
  double *jump_mean, *jump_prec, *jump_mean_c, *jump_prec_c, *jump_d1,
      *jump_d2;
  // the jump move accepted nothing during the adaptation (set when it ends)
  bool jump_idle;
  // the interweaving move: each shifted column's value per cluster
  // (nshift x nclus)
  double *shift_x;
  // step state
  icf::RwStep *step_frail;
  icf::RwStep step_sigma;
  icf::LogStep step_scale;
};

// The starting values of a chain.
struct Start {
  const double *phiraw, *frail, *beta;
  double ksilogit, logsigma, tau;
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
// iterations and the exit.  report prints the start-up lines, as mhfrln_
// does; mon polls between iterations.
icf::ChainEnd sample(Run &r, const Start &start, icf::Monitor &mon,
                     bool report);

// harrier's own steps; phiraw, tau, ksi and beta are the shared steps
// (common/baseline_steps.h).
void sigma_step(Run &r, const icf::Iteration &itn);
void scale_move(Run &r, const icf::Iteration &itn);
void jump_move(Run &r, const icf::Iteration &itn);
void shift_move(Run &r, const icf::Iteration &itn);
// The log posterior of the candidate sigma_c and frail_c, every other term
// current, formed from candidate copies only; keep_joint takes it over.
double evaluate_joint(Run &r);
void keep_joint(Run &r);
void frail_block(Run &r, const icf::Iteration &itn);

double logpost_current(const Run &r);
// relhaz and logpost from the current frailty terms, recording the
// likelihood sum (the terms of observations whose relative hazard kept its
// bits are kept); with pass, the frailty terms are written by its work in
// the same pass.
void refresh_logpost(Run &r, const icf::ClusterPass *pass = nullptr);

// harrier's log posterior with the baseline and regression terms given and
// every other term current: the callable of the shared steps.
struct LogPost {
  const Run &r;
  double operator()(double lptau, const double *surv0left,
                    const double *surv0right, double lpksi,
                    const double *relhaz) const;
  double from_loglik(double s, double lptau, double lpksi) const;
};

}  // namespace har

#endif
