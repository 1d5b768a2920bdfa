// The step of a joint move, adapted on the log scale.
//
// The one-scalar steps (rwstep.h) adapt the root of their step, r <- r +
// (a - 0.44) 10/it, with step = r^2 held above a floor at which r jumps
// back to a small positive value.  A run of rejections at the start of
// the window, where the gain 10/it is largest, can carry r across the
// floor's narrow band around 0 in one iteration; r is then negative, a
// low acceptance makes it more negative, so the step grows, the acceptance
// falls further and the step runs away (on tooth-shaped data the scale
// move's step reached 168 in log sigma by iteration 1,162; its candidate
// sigma then underflowed, the candidate's log posterior was NaN, and NaN
// stayed in the step for the rest of the chain, which accepted no move
// again).  A Robbins-Monro recursion on log(step) has no such fixed
// point: the step shrinks by the factor exp(-0.44 gain) after each
// rejection and grows by exp(0.56 gain) after each certain acceptance,
// towards the acceptance 0.44, or the setting's own target (Andrieu and
// Thoms 2008, Statistics and Computing 18:343-373, section 5; Roberts and
// Rosenthal 2009, J Comput Graph Stat 18:349-367).  A probability that is not a number (a candidate
// the model cannot evaluate) counts as a rejection, and the step is held
// in [step_min, step_max].
//
// The gain is the samplers' 10/it, inside the window adapt_from <= it <
// nadapt only; after it the step is fixed, so the draws kept after warm-up
// come from one Markov kernel.
#ifndef ICFRAIL_LOGSTEP_H
#define ICFRAIL_LOGSTEP_H

#include <cmath>

#include "common/rwstep.h"

namespace icf {

struct LogStepSetting {
  double step;      // at start
  double step_min;  // bounds of the adapted step
  double step_max;
  int32 adapt_from;  // first iteration of the adaptation window
  // the acceptance the step is adapted towards (a move of many elements at
  // once is best near 0.234: Roberts, Gelman and Gilks 1997, Ann Appl
  // Probab 7:110-120)
  double target = target_accept;
};

struct LogStep {
  double logstep;
  double step;
};

inline LogStep start_log_step(const LogStepSetting &set) {
  LogStep s = {std::log(set.step), set.step};
  return s;
}

inline void adapt_log(LogStep &s, const LogStepSetting &set, double a,
                      const Iteration &itn) {
  if (itn.it < set.adapt_from || itn.it >= itn.nadapt) return;
  const double p = a >= 0.0 ? (a < 1.0 ? a : 1.0) : 0.0;  // NaN: 0
  double l = s.logstep + (p - set.target) * itn.factor;
  const double lo = std::log(set.step_min), hi = std::log(set.step_max);
  if (l < lo) l = lo;
  if (l > hi) l = hi;
  s.logstep = l;
  s.step = std::exp(l);
}

}  // namespace icf

#endif
