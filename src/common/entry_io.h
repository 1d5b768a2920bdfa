// What the two front-end entries share: the baseline and regression inputs
// read in place from the input list, the baseline's result arrays, and the
// run of a chain under its monitor with the entry's closing elements.
#ifndef ICFRAIL_ENTRY_IO_H
#define ICFRAIL_ENTRY_IO_H

#include <Rinternals.h>

#include "common/anchor_move.h"
#include "common/baseline_steps.h"
#include "common/monitor.h"
#include "common/options.h"
#include "common/rlist.h"

namespace icf {

// One input of a sampler's list: its name, its kind (REALSXP or INTSXP) and
// its length, the product of up to two counts of the same list (nullptr
// stands for 1).  The save list isave may be longer than its count nsave.
struct InputSpec {
  const char *name;
  SEXPTYPE type;
  const char *n1, *n2;
};

// A count of a sampler's list (one integer, not NA) and its least value.
struct CountSpec {
  const char *name;
  int32 least;
};

// Checks the list against the inputs both samplers share (the baseline, the
// regression and the clusters: entry_io.cpp) and against a library's own
// counts and inputs.  R errors, naming the input, for a list that does not
// match the tables:
// a count that is not one integer at least its least value, an input of
// another kind or length, a save list whose first nsave entries do not rise
// strictly within 2..niter, cluster sizes that are negative or do not add
// up to nobs.  Once these hold, a chain reads and writes inside its arrays.
void check_inputs(SEXP in, const CountSpec *counts, int ncounts,
                  const InputSpec *inputs, int ninputs);

// The baseline model of the input list, with the gamma(ashape, brate) prior
// of tau; an R error when a normal prior of beta does not have one value
// per covariate.
BaselineModel entry_model(SEXP in, const Options &opt, double ashape,
                          double brate);

// The anchor move's settings (options "anchor_*") into a, their lengths
// checked against the model's counts, and the call's own copy of the
// component values, which the model then reads (R's inputs stay as they
// are): R errors naming the option.  Nothing without "anchor_move".
void entry_anchor(const Options &opt, BaselineModel &m, AnchorMove &a);

// The anchor move's result arrays at elements k and k + 1 ("anchorchain":
// mu and scale per stratum and save; "anchoracc": proposals and acceptances
// of the single steps, then of the joint move, then of the interweaving
// move of mu against the frailties, then of the curve move and of the move
// of sigma with the baseline), empty without the move;
// returns the next free element.
int put_anchor_outputs(SEXP out, int k, const BaselineModel &m,
                       AnchorMove &a, long nsave);

// The baseline's result arrays as elements 0, 1, ... of out (chains of
// nsave columns, step traces of ntrace); returns the next free element.
int put_baseline_outputs(SEXP out, BaselineOut &b, const BaselineModel &m,
                         long nsave, long ntrace);

// Step traces: niter columns, or nsave + 1 when they are thinned.
inline long trace_length(const Options &opt, int32 niter, int32 nsave) {
  return opt.thin_traces ? count(nsave) + 1 : count(niter);
}

// Runs sample(monitor) and puts logpost_start, interrupted,
// interrupt_message and the threads used (threads, threaded_iterations,
// helped_loops) at elements k to k + 5 of out, then unprotects out (protected once by the
// caller) and returns it.
template <class Sample>
SEXP finish_entry(SEXP out, int k, const Options &opt, int32 niter,
                  Sample sample) {
  double *logpost = put_doubles(out, k++, "logpost_start", 1);
  int32 *interrupted = put_ints(out, k++, "interrupted", 1);
  SEXP unwind = PROTECT(R_MakeUnwindCont());
  Monitor mon(opt, niter, unwind);
  const ChainEnd end = sample(mon);
  *logpost = end.logpost_start;
  *interrupted = end.interrupted;
  put_string(out, k++, "interrupt_message", mon.why());
  *put_ints(out, k++, "threads", 1) = end.threads;
  *put_doubles(out, k++, "threaded_iterations", 1) =
      static_cast<double>(end.threaded_iterations);
  *put_doubles(out, k, "helped_loops", 1) = static_cast<double>(end.helped_loops);
  mon.finish();
  UNPROTECT(2);
  return out;
}

}  // namespace icf

#endif
