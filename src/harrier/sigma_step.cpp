// The frailty-spread step.
#include <cmath>

#include "common/model.h"
#include "harrier/mhfrln.h"
#include "harrier/model.h"

namespace har {

// sigma moves on the log scale.  The frailty term of an observation is its
// cluster's frailty itself, so sigma enters only through the kernels and
// lpfr: frterm and relhaz stay as they are, and so does the likelihood sum.
void sigma_step(Run &r, const icf::Iteration &itn) {
  const Data &d = r.d;
  State &s = r.s;
  auto evaluate = [&]() {
    s.sigma_c = std::exp(s.logsigma_c);
    f0bsupdate(s.frail, d.nclus, s.sigma_c, s.frlogdens_c);
    s.lpfr_c = lpfrupdate(d.nclus, r.opt.sigma2_shape, r.opt.sigma2_scale,
                          s.sigma_c);
    icf::Baseline &b = r.b;
    const double sum = icf::current_loglik(b, r.m, s.logpost);
    return icf::record_loglik(
        b, sum, logpost_from(sum, b.lptau, b.lpksi, s.lpfr_c, s.frlogdens_c,
                             d.nclus));
  };
  auto keep = [&]() {
    icf::keep_same_loglik(r.b);
    s.sigma = s.sigma_c;
    s.lpfr = s.lpfr_c;
    icf::swap(s.frlogdens, s.frlogdens_c);
  };
  const double a = icf::rw_test(s.logsigma, s.logsigma_c, s.step_sigma, 1.0,
                                s.logpost, *r.o.sigmaacc, evaluate, keep);
  if (itn.save) r.o.sigmachain[itn.col] = s.sigma;
  icf::adapt(s.step_sigma, set_logsigma, a, itn);
  icf::trace_step(r.o.sigmastep, 0, 1, itn, s.step_sigma.step);
}

}  // namespace har
