// The frailty-spread step.
#include "common/sigma_step.h"

#include "common/model.h"
#include "harrier/mhfrln.h"
#include "harrier/model.h"

namespace har {

// The frailty term of an observation is its cluster's frailty itself, so
// sigma enters only through the kernels and lpfr: frterm and relhaz stay as
// they are, and so does the likelihood sum.
void sigma_step(Run &r, const icf::Iteration &itn) {
  const Data &d = r.d;
  State &s = r.s;
  // Nothing to certify: the candidate's likelihood sum is the current one.
  auto evaluate = [&](icf::Certify *) {
    f0bsupdate(s.frail, d.nclus, s.sigma_c, s.frlogdens_c);
    s.lpfr_c = lpfr_in_force(r.opt, d.nclus, s.sigma_c);
    icf::Baseline &b = r.b;
    const double sum = icf::current_loglik(b, r.m, s.logpost);
    return icf::record_loglik(
        b, sum, logpost_from(sum, b.lptau, b.lpksi, s.lpfr_c, s.frlogdens_c,
                             d.nclus));
  };
  auto keep = [&]() {
    icf::keep_same_loglik(r.b);
    s.lpfr = s.lpfr_c;
    icf::swap(s.frlogdens, s.frlogdens_c);
  };
  const icf::Sigma sg = {s.logsigma,  s.logsigma_c,    s.sigma,
                         s.sigma_c,   s.step_sigma,    r.o.sigmachain,
                         r.o.sigmastep, *r.o.sigmaacc};
  icf::sigma_step(sg, set_logsigma, itn, s.logpost, evaluate, keep);
}

}  // namespace har
