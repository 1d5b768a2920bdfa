// Polls of a running chain: the user's interrupt and the progress report.
//
// A chain that runs for minutes must give the prompt back when the user asks
// for it, without unwinding through the sampler while it holds R's generator
// state and its working block.  So every check_every iterations the chain
// asks R, in a top-level context of its own, whether an interrupt (or an
// elapsed-time limit) is pending, and catches it there; the chain then
// stops, stores the generator state back and frees its block like a chain
// that ran to the end, and the caller gets its outputs with the iteration it
// reached.  The progress callback runs
// at the same polls, in the caller's context (so that the conditions it
// signals reach the caller's handlers); a jump out of it (an error, an
// interrupt while it runs) ends the chain the same way and then carries on
// once the call has cleaned up.
#ifndef ICFRAIL_MONITOR_H
#define ICFRAIL_MONITOR_H

#include <Rinternals.h>

#include "common/frame.h"
#include "common/options.h"

namespace icf {

class Monitor {
 public:
  // A monitor that never polls: the exported samplers.
  Monitor();
  // Polls every opt.check_every iterations of a chain of niter iterations.
  // unwind is a protected continuation token (R_MakeUnwindCont) or
  // R_NilValue when there is no progress callback.
  Monitor(const Options &opt, int32 niter, SEXP unwind);

  // Called after iteration it has run; true when the chain is to stop.
  bool stop_after(int32 it) {
    return every_ > 0 && it % every_ == 0 && it < niter_ && poll(it);
  }

  // The iteration the chain stopped after, 0 when it ran to the end.
  int32 interrupted() const { return stopped_; }
  // The message of the condition that stopped it ("" for an interrupt).
  const char *why() const { return why_; }

  // After clean-up: carries on a jump out of the progress callback.
  void finish() const;

 private:
  bool poll(int32 it);
  int32 every_, niter_, stopped_;
  SEXP progress_, unwind_;
  bool jumped_;
  char why_[200];
};

// What a chain returns besides its result arrays.
struct ChainEnd {
  double logpost_start;  // the log posterior at the start (before any floor)
  int32 interrupted;     // as Monitor::interrupted()
  // The threads the chain could use (ThreadTeam::size) and the iterations
  // it ran on more than one of them.
  int32 threads = 1;
  long threaded_iterations = 0;
  long helped_loops = 0;  // ThreadTeam::helped_loops
};

}  // namespace icf

#endif
