// The adaptive random-walk Metropolis step shared by both samplers.
//
// One scalar x moves at a time: x' = (propfac * step) * z + x with z a
// standard normal from R, the candidate's log posterior L' is evaluated, and
// x' is accepted when a uniform u from the library's generator satisfies
// u <= a, a = min(1, exp(L' - L)).  (Whether one writes a = 1 for d > 0 or for
// d >= 0 gives the same a, since exp(0) is exactly 1; a NaN d gives a NaN a,
// which no comparison passes, so such a candidate is rejected.)
//
// During the early part of the chain the step adapts towards an acceptance
// probability of 0.44 (a Robbins-Monro recursion with gain 10/it on the root
// of the step, fed with a itself rather than the 0/1 outcome):
//     steproot <- (a - 0.44) * 10/it + steproot,    step = steproot^2,
// and step is held above a floor, at which steproot jumps to a per-block
// value.  The two samplers differ only in propfac, the adaptation window,
// their starting values and floor roots, which their settings tables give.
//
// 0.44 is the acceptance rate that makes a one-dimensional random-walk
// Metropolis step most efficient for a Gaussian target (Roberts and
// Rosenthal 2001; the many-dimensional 0.234 is Roberts, Gelman and Gilks
// 1997); driving each coordinate's step towards it with a gain that falls
// as 1/it is the adaptive Metropolis-within-Gibbs of Roberts and Rosenthal
// (2009), a stochastic approximation (Robbins and Monro 1951) whose
// adaptation is stopped after the early iterations, so that the chain that
// follows is an ordinary Metropolis chain.
//
// References:
//   Robbins H, Monro S (1951) A stochastic approximation method.  Annals of
//     Mathematical Statistics 22:400-407.
//   Roberts GO, Gelman A, Gilks WR (1997) Weak convergence and optimal
//     scaling of random walk Metropolis algorithms.  Annals of Applied
//     Probability 7:110-120.
//   Roberts GO, Rosenthal JS (2001) Optimal scaling for various
//     Metropolis-Hastings algorithms.  Statistical Science 16:351-367.
//   Roberts GO, Rosenthal JS (2009) Examples of adaptive MCMC.  Journal of
//     Computational and Graphical Statistics 18:349-367.
//
// Several constants are single-precision values widened to double, written
// as those doubles (ARCHITECTURE.md, "Invariants").
#ifndef ICFRAIL_RWSTEP_H
#define ICFRAIL_RWSTEP_H

#include <cmath>

#include "common/certify.h"
#include "common/frame.h"
#include "common/rbridge.h"
#include "common/uniform.h"

namespace icf {

constexpr double target_accept = 0.4399999976158142;  // 0.44f
constexpr double step_floor = 0.0010000000474974513;  // 0.001f
static_assert(target_accept == static_cast<double>(0.44f), "0.44f");
static_assert(step_floor == static_cast<double>(0.001f), "0.001f");

// The fixed settings of one kind of perturbed scalar.
struct StepSetting {
  double steproot;   // at start
  double step;       // at start: used by the first proposal only
  double propfac;    // fixed factor of the increment
  double floorroot;  // steproot once the floor applies
  int32 adapt_from;  // first iteration of the adaptation window
};

// The adapting state of one perturbed scalar.
struct RwStep {
  double steproot;
  double step;
};

inline RwStep start_step(const StepSetting &set) {
  RwStep s = {set.steproot, set.step};
  return s;
}

// What every block needs to know of the iteration it runs in.
struct Iteration {
  int32 it;       // 2..niter
  int32 nadapt;   // adaptation runs while it < nadapt
  double factor;  // 10/it in single precision
  bool save;      // this iteration is listed in isave
  long col;       // 0-based chain column of this iteration's save
  long trace;     // 0-based column of the step traces, -1 for none
};

// Writes the step of element e (of n) into this iteration's trace column.
inline void trace_step(double *trace, long e, long n, const Iteration &itn,
                       double step) {
  if (itn.trace >= 0) trace[e + n * itn.trace] = step;
}

// The adaptation gain 10/it, divided in single precision and widened.
inline double adapt_factor(int32 it) {
  return static_cast<double>(10.0f / static_cast<float>(it));
}

// The nearest integer to a single-precision value, halves away from zero.
inline int32 round_float(float v) {
  return static_cast<int32>(std::round(static_cast<double>(v)));
}

inline double propose(double x, const RwStep &s, double propfac, double z) {
  return (propfac * s.step) * z + x;
}

inline double accprob(double d) { return d >= 0.0 ? 1.0 : std::exp(d); }

// The uniform is drawn after the normal of the proposal it tests.
inline bool passes(double a) { return unifrnd() <= a; }

// Adaptation inside the window, then the step and its floor in every
// iteration.
inline void adapt(RwStep &s, const StepSetting &set, double a,
                  const Iteration &itn) {
  if (itn.it >= set.adapt_from && itn.it < itn.nadapt)
    s.steproot = (a - target_accept) * itn.factor + s.steproot;
  s.step = s.steproot * s.steproot;
  if (s.step < step_floor) {
    s.step = step_floor;
    s.steproot = set.floorroot;
  }
}

// Propose, evaluate and test one scalar x whose candidate slot is xcand.
// evaluate() returns the candidate's log posterior from candidate copies
// only; keep() moves the block's candidate terms into the current state on
// acceptance; log_ratio(lcand) is the log of the acceptance ratio.  Returns
// the acceptance probability, for the adaptation.
// The outcome of a random-walk test: the candidate kept (with its log
// posterior, counted as accepted) or the candidate copy put back.
template <class Keep>
inline void settle(bool accept, double &x, double &xcand, double &logpost,
                   double lcand, int32 &acc, Keep keep) {
  if (accept) {
    x = xcand;
    keep();
    logpost = lcand;
    ++acc;
  } else {
    xcand = x;
  }
}

template <class Evaluate, class Keep, class LogRatio>
double rw_test_by(double &x, double &xcand, const RwStep &s, double propfac,
                  double &logpost, int32 &acc, Evaluate evaluate, Keep keep,
                  LogRatio log_ratio) {
  const double z = normrnd();
  xcand = propose(x, s, propfac, z);
  const double lcand = evaluate();
  const double a = accprob(log_ratio(lcand));
  settle(passes(a), x, xcand, logpost, lcand, acc, keep);
  return a;
}

template <class Evaluate, class Keep>
double rw_test(double &x, double &xcand, const RwStep &s, double propfac,
               double &logpost, int32 &acc, Evaluate evaluate, Keep keep) {
  return rw_test_by(x, xcand, s, propfac, logpost, acc, evaluate, keep,
                    [&](double lcand) { return lcand - logpost; });
}

// Whether a step of this setting reads its acceptance probability in
// iteration itn.it beyond its test: only to adapt, inside its window.
inline bool reads_accprob(const Iteration &itn, const StepSetting &set) {
  return itn.it >= set.adapt_from && itn.it < itn.nadapt;
}

// rw_test with certified rejection (certify.h): outside the adaptation
// window of the step's setting (a is then read by nothing but the test;
// reads_accprob), the uniform is drawn before the candidate is evaluated,
// and evaluate(c) may find from a bound of its likelihood sum that it fails
// the test, setting c->rejected, without forming the exact sum; with c null
// (reads_a, or where the caller certifies nothing) it evaluates as rw_test's
// evaluate().  Either
// way the outcome, every draw and every kept value are rw_test's.  A
// certified rejection returns 0 for a, which no step reads then.
template <class Evaluate, class Keep>
double rw_test_certified(double &x, double &xcand, const RwStep &s,
                         double propfac, double &logpost, int32 &acc,
                         bool reads_a, Evaluate evaluate, Keep keep) {
  const double z = normrnd();
  xcand = propose(x, s, propfac, z);
  const double u = unifrnd();
  Certify c(u, logpost);
  const double lcand = evaluate(reads_a ? nullptr : &c);
  if (c.rejected) {
    xcand = x;
    return 0.0;
  }
  const double a = accprob(lcand - logpost);
  settle(u <= a, x, xcand, logpost, lcand, acc, keep);
  return a;
}

// The same test when the target has a term that logpost does not carry:
// extra() is the log ratio, candidate over current, of that term (a prior
// term that only this step changes, or a Jacobian), formed after evaluate().
// logpost stays the log posterior without it.
template <class Evaluate, class Keep, class Extra>
double rw_test(double &x, double &xcand, const RwStep &s, double propfac,
               double &logpost, int32 &acc, Evaluate evaluate, Keep keep,
               Extra extra) {
  return rw_test_by(x, xcand, s, propfac, logpost, acc, evaluate, keep,
                    [&](double lcand) { return (lcand - logpost) + extra(); });
}

// Swap a current and a candidate array: cheaper than copying the candidate
// over, and the same state, since every such candidate array is recomputed
// in full before it is read again.
template <class T>
inline void swap(T *&a, T *&b) {
  T *t = a;
  a = b;
  b = t;
}

}  // namespace icf

#endif
