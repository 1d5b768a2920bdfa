// The frailty-spread step of both samplers.
//
// log sigma moves by one adaptive random-walk step (rwstep.h); the chain
// saves sigma itself.  What a candidate sigma changes differs between the
// models: in the grid model sigma scales every frailty term, so the
// relative hazards move; in the log-normal model the frailty term is the
// frailty itself and sigma enters only through the frailties' normal
// kernels and its own prior.  Each sampler passes that part in:
// evaluate(c) returns the candidate's log posterior given sigma_c (c: the
// test for certified rejection, rw_test_certified), keep() takes its terms
// over on acceptance.
#ifndef ICFRAIL_SIGMA_STEP_H
#define ICFRAIL_SIGMA_STEP_H

#include <cmath>

#include "common/rwstep.h"

namespace icf {

// The step's state and result arrays.
struct Sigma {
  double &logsigma, &logsigma_c, &sigma, &sigma_c;
  RwStep &step;
  double *chain, *trace;
  int32 &acc;
};

// Returns the acceptance probability of the step.
template <class Evaluate, class Keep>
double sigma_step(Sigma s, const StepSetting &set, const Iteration &itn,
                  double &logpost, Evaluate evaluate, Keep keep) {
  auto candidate = [&](Certify *c) {
    s.sigma_c = std::exp(s.logsigma_c);
    return evaluate(c);
  };
  auto take = [&]() {
    s.sigma = s.sigma_c;
    keep();
  };
  const double a =
      rw_test_certified(s.logsigma, s.logsigma_c, s.step, set.propfac,
                        logpost, s.acc, reads_accprob(itn, set), candidate,
                        take);
  if (itn.save) s.chain[itn.col] = s.sigma;
  adapt(s.step, set, a, itn);
  trace_step(s.trace, 0, 1, itn, s.step.step);
  return a;
}

}  // namespace icf

#endif
