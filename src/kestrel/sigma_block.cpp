// The frailty-scale step.
#include <cmath>

#include "common/model.h"
#include "kestrel/mhfr.h"
#include "kestrel/model.h"

namespace kes {

// sigma moves on the log scale; it scales every frailty term.  (xmat beta is
// not formed again here: the current product is always the product of the
// current beta, computed by the same loop, so it would come out the same.)
void logsigma_block(Run &r, const icf::Iteration &itn) {
  const Data &d = r.d;
  State &s = r.s;
  icf::Baseline &b = r.b;
  auto evaluate = [&]() {
    s.sigma_c = std::exp(s.logsigma_c);
    fthetxupdate(s.frail, s.grid.frmean, s.grid.frsd, s.sigma_c, d.nclus,
                 d.clussize, s.frterm_c);
    icf::relhaz_update(s.frterm_c, b.xb, r.m.nobs, b.relhaz_c);
    s.lpfr_c = lpfr_from_sum(s.frlogsum, r.opt.sigma2_shape,
                             r.opt.sigma2_scale, s.sigma_c);
    const double sum = icf::candidate_loglik(b, r.m, b.surv0left,
                                             b.surv0right, b.relhaz_c, true,
                                             s.logpost);
    return icf::record_loglik(
        b, sum, logpost_from(sum, b.lptau, b.lpksi, s.lpfr_c, s.grid.frpen,
                             s.grid.logfrsd, s.grid.lptaufr, d.nclus));
  };
  auto keep = [&]() {
    icf::keep_loglik(b);
    s.sigma = s.sigma_c;
    s.lpfr = s.lpfr_c;
    icf::swap(s.frterm, s.frterm_c);
    icf::swap(b.relhaz, b.relhaz_c);
  };
  const double a = icf::rw_test(s.logsigma, s.logsigma_c, s.step_sigma, 1.0,
                                s.logpost, *r.o.sigmaacc, evaluate, keep);
  s.a_last = a;
  if (itn.save) r.o.sigmachain[itn.col] = s.sigma;
  icf::adapt(s.step_sigma, set_logsigma, a, itn);
  icf::trace_step(r.o.sigmastep, 0, 1, itn, s.step_sigma.step);
}

}  // namespace kes
