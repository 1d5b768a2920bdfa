// The frailty-scale step.
#include "common/sigma_step.h"

#include "common/model.h"
#include "kestrel/mhfr.h"
#include "kestrel/model.h"

namespace kes {

// The step's acceptance probability is read beyond its test by its own
// adaptation and by that of a phifrraw element whose proposal is dropped
// (phifrraw_block), inside the same window, so that a certified rejection
// (rw_test_certified) is one where neither reads it.
static_assert(set_logsigma.adapt_from == set_phifrraw.adapt_from, "");

// sigma scales every frailty term.  (xmat beta is not formed again here:
// the current product is always the product of the current beta, computed
// by the same loop, so it would come out the same.)
void sigma_step(Run &r, const icf::Iteration &itn) {
  const Data &d = r.d;
  State &s = r.s;
  icf::Baseline &b = r.b;
  auto evaluate = [&](icf::Certify *c) {
    FrailtyTermWork w(s.frail, {s.grid.frmean, s.grid.frsd, s.sigma_c,
                                d.clussize, s.clus.start, s.frterm_c});
    const icf::ClusterPass pass = {&s.clus, w.work()};
    s.lpfr_c = lpfr_in_force(r.opt, s.frlogsum, s.sigma_c);
    auto to_logpost = [&](double sum) {
      return logpost_from(sum, b.lptau, b.lpksi, s.lpfr_c, s.grid.frpen,
                          s.grid.logfrsd, s.grid.lptaufr, d.nclus);
    };
    if (c != nullptr) c->to_logpost = icf::sum_map(to_logpost);
    const double sum = icf::candidate_loglik(b, r.m, {s.frterm_c, b.xb},
                                             s.logpost, &pass, c);
    return icf::record_loglik(b, sum, to_logpost(sum));
  };
  auto keep = [&]() {
    icf::keep_loglik(b);
    s.lpfr = s.lpfr_c;
    icf::swap(s.frterm, s.frterm_c);
    icf::swap(b.relhaz, b.relhaz_c);
  };
  const icf::Sigma sg = {s.logsigma,  s.logsigma_c,    s.sigma,
                         s.sigma_c,   s.step_sigma,    r.o.sigmachain,
                         r.o.sigmastep, *r.o.sigmaacc};
  // The phifrraw block that follows adapts with this probability until one
  // of its own tests gives another.
  s.a_last = icf::sigma_step(sg, set_logsigma, itn, s.logpost, evaluate, keep);
}

}  // namespace kes
