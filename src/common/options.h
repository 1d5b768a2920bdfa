// Settings of a front-end sampler call beyond the sampler's own arguments.
//
// The exported samplers run with every setting at its default, which is the
// library's own model and behaviour; the front-end entries read them from an
// R list (element names in quotes below).  An element that is absent or NULL
// keeps its default.
#ifndef ICFRAIL_OPTIONS_H
#define ICFRAIL_OPTIONS_H

#include <Rinternals.h>

#include "common/frame.h"

namespace icf {

// The family of the frailty spread's prior.  inverse_gamma is the libraries'
// prior on sigma^2; the others are priors on sigma itself, each with a
// scale (and half_t its degrees of freedom).
enum class SigmaFamily { inverse_gamma, half_normal, half_t, exponential };

struct Options {
  // "prior_sigma2": inverse-gamma shape and scale of sigma^2.
  double sigma2_shape, sigma2_scale;
  // "prior_sigma_family" ("half-normal", "half-t", "exponential") with
  // "prior_sigma" (scale, df): a prior on sigma itself in place of the
  // inverse-gamma one; df is read by half-t only.
  SigmaFamily sigma_family;
  double sigma_scale, sigma_df;
  // "prior_tau": gamma shape and rate of tau.
  double tau_shape, tau_rate;
  // "prior_taufr": gamma shape and rate of taufr (the grid model).
  double taufr_shape, taufr_rate;
  // "beta_prior_mean", "beta_prior_sd": a normal prior on beta on the
  // sampler's scale, one mean and sd per coefficient; nbeta_prior = 0 is the
  // flat prior.  The arrays belong to the R list.
  const double *beta_prior_mean, *beta_prior_sd;
  long nbeta_prior;
  // "scale_move": the joint move of sigma and the frailties (log-normal
  // model).
  bool scale_move;
  // "jump_move": the mode-jumping move of sigma with every frailty redrawn
  // (log-normal model).
  bool jump_move;
  // "jump_every": after the adaptation, a jump move that accepted no jump
  // during it runs only in the iterations divisible by this (1: in every
  // iteration).
  int32 jump_every;
  // "frail_limit": the log-normal model's frailties are held in
  // [-frail_limit, frail_limit]; the library's bound is 6.
  double frail_limit;
  // "shift_columns": 1-based columns of xmat that are constant within every
  // cluster, whose coefficients the interweaving move shifts against the
  // frailties (none: the move does not run).  The array belongs to the R
  // list.
  const int32 *shift_columns;
  long nshift;
  // "shift_block_moves": proposals per iteration of the grid model's joint
  // interweaving move of all shifted coefficients, by a random walk with
  // their warm-up covariance (0: none; it runs with two columns or more).
  int32 shift_block_moves;
  // "shape_moves": proposals per iteration of the grid model's move of the
  // frailty distribution's shape with the frailties carried along (0: the
  // move does not run).
  int32 shape_moves;
  // "ridge_moves": proposals per iteration of the grid model's move of
  // sigma and the shape together by a random walk with the warm-up's
  // covariance (0: the move does not run).
  int32 ridge_moves;
  // "partial_ridge_moves": proposals per iteration of the same move with
  // each frailty scaled about the grid mean, its term following sigma by
  // the partial move's weight, instead of carried by its quantile (0: none;
  // it runs only beside the ridge move, whose proposal it shares).
  int32 partial_ridge_moves;
  // "partial_moves": proposals per iteration of the grid model's partially
  // non-centred move of sigma, each frailty term scaled by its own power of
  // sigma's change (0: the move does not run).
  int32 partial_moves;
  // "partial_weight": every cluster's weight in that move, in [0, 1]
  // (0: the logsigma step's map, 1: the scale move's), instead of the
  // weights learnt in warm-up (a negative value).
  double partial_weight;
  // "offgrid_rejects": a grid frailty's candidate off the grid, which the
  // library replaces by the current frailty and tests (its acceptance
  // probability 1 but for rounding), is read as the rejection it is
  // (probability 0) by the frailty steps' adaptation (kestrel only).
  bool offgrid_rejects;
  // "nadapt": the iteration at which the grid sampler's adaptation ends
  // (0: its own, the nearest integer to 3/5 of niter); kestrel only.
  int32 nadapt;
  // "threads": the most threads a chain may use (threads.h).
  int32 threads;
  // "pace_threads": let the chain choose, by the time its iterations take,
  // between its threads and one (ThreadTeam::pace); false keeps them all.
  bool pace_threads;
  // "check_every": iterations between polls for a user interrupt and the
  // progress report; 0 never polls.
  int32 check_every;
  // "progress": an R function(iteration, niter) called at every poll, or
  // R_NilValue.  Protected as an element of the R list.
  SEXP progress;
  // "thin_traces": step sizes kept only at the saved iterations and at the
  // end, instead of at every iteration.
  bool thin_traces;
  // "baseline_block": the block moves of the baseline (baseline_block.h)
  // and of the grid (the grid model); "block_adapt": the last iteration
  // in which they adapt; "phiraw_null", "phifrraw_null": the projections
  // onto the directions their penalties leave free; "phiraw_flat",
  // "phifrraw_flat": those onto the directions in which the posterior is
  // flat (column-major; the arrays belong to the R list).
  bool baseline_block;
  // "baseline_block_repeats": the baseline's block moves run this many
  // times per iteration (kestrel only; 1 by default).
  int32 baseline_block_repeats;
  // "grid_level": the grid model's draw of the level of phifrraw
  // (grid_block.cpp), which needs "phifrraw_flat".
  bool grid_level;
  int32 block_adapt;
  const double *phiraw_null, *phifrraw_null, *phiraw_flat, *phifrraw_flat;
  long nphiraw_null, nphifrraw_null, nphiraw_flat, nphifrraw_flat;
  // "log_powers": the likelihood terms formed from logarithms of the
  // baseline values (log_term, terms.h) instead of powers; off, the
  // library's powers and bits.
  bool log_powers;
  // "no_frailty": the model without frailty (log-normal library only):
  // every frailty is held at 0, so each frailty term is exp(0) = 1 exactly,
  // and neither sigma nor the frailties move (no sigma step, no frailty
  // block, none of the moves of sigma or the frailties).  sigma and the
  // frailties' kernels then add a constant to the log posterior, which
  // leaves every other step's acceptance ratio as in the model with no
  // frailty term at all.
  bool no_frailty;
};

// The library's own settings: its fixed priors, flat beta, no scale move,
// one thread, no polls, full step traces.
Options default_options(double sigma2_shape, double sigma2_scale,
                        double tau_shape, double tau_rate, double taufr_shape,
                        double taufr_rate);

// The defaults overridden by the elements of an R list; an element of
// unknown name or of the wrong kind is an R error naming it.
Options read_options(SEXP list, const Options &defaults);

// With the block moves (or the grid's level draw) on, their projections
// must be square of the sizes given (ncoeffr 0: no grid); an R error names
// the option otherwise.
void check_block_options(const Options &o, int32 ncoef, int32 ncoeffr);

}  // namespace icf

#endif
