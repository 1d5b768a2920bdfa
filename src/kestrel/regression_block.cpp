// The mixing-weight, regression and frailty-scale steps.
#include <cmath>

#include "common/linalg.h"
#include "common/model.h"
#include "kestrel/mhfr.h"
#include "kestrel/model.h"

namespace kes {

// ksi moves on the logit scale; its candidate moves the baseline survival.
void ksilogit_block(Run &r, const icf::Iteration &itn) {
  const Data &d = r.d;
  State &s = r.s;
  auto evaluate = [&]() {
    s.ksi_c = 1.0 / (std::exp(-s.ksilogit_c) + 1.0);
    icf::gamupdate(s.theta, s.ksi_c, d.basleft, d.basright, d.nweight,
                   d.ncomp, d.nobs, s.surv0left_c, s.surv0right_c, s.work);
    s.lpksi_c = icf::lpksiupdate(s.ksi_c);
    return logpostfr(s.lptau, s.surv0left_c, s.surv0right_c, s.lpksi_c, s.lpfr,
                     s.grid.frpen, s.grid.logfrsd, s.grid.lptaufr, d.nclus,
                     s.relhaz, d.nobs);
  };
  auto keep = [&]() {
    s.ksi = s.ksi_c;
    icf::swap(s.surv0left, s.surv0left_c);
    icf::swap(s.surv0right, s.surv0right_c);
    s.lpksi = s.lpksi_c;
  };
  const double a = icf::rw_test(s.ksilogit, s.ksilogit_c, s.step_ksi, 1.0,
                                s.logpost, *r.o.ksiacc, evaluate, keep);
  s.a_last = a;
  if (itn.save) r.o.ksichain[itn.col] = s.ksi;
  icf::adapt(s.step_ksi, set_ksilogit, a, itn);
  r.o.ksistep[itn.it - 1] = s.step_ksi.step;
}

// beta, one element at a time; each candidate recomputes the whole product
// xmat beta and every relative hazard.  beta has a flat prior.
void beta_block(Run &r, const icf::Iteration &itn) {
  const Data &d = r.d;
  State &s = r.s;
  const long nb = icf::count(d.ncov), n = icf::count(d.nobs);
  for (long e = 0; e < nb; ++e) {
    icf::RwStep &st = s.step_beta[e];
    auto evaluate = [&]() {
      icf::matvec(d.xmat, s.beta_c, n, nb, s.xb_c);
      icf::relhaz_update(s.frterm, s.xb_c, d.nobs, s.relhaz_c);
      return logpostfr(s.lptau, s.surv0left, s.surv0right, s.lpksi, s.lpfr,
                       s.grid.frpen, s.grid.logfrsd, s.grid.lptaufr, d.nclus,
                       s.relhaz_c, d.nobs);
    };
    auto keep = [&]() {
      icf::swap(s.xb, s.xb_c);
      icf::swap(s.relhaz, s.relhaz_c);
    };
    const double a = icf::rw_test(s.beta[e], s.beta_c[e], st, 1.0, s.logpost,
                                  r.o.betaacc[e], evaluate, keep);
    s.a_last = a;
    if (itn.save) r.o.betachain[e + nb * itn.col] = s.beta[e];
    icf::adapt(st, set_beta, a, itn);
    r.o.betastep[e + nb * (itn.it - 1)] = st.step;
  }
}

// sigma moves on the log scale; it scales every frailty term.  (xmat beta is
// not formed again here: the current product is always the product of the
// current beta, computed by the same loop, so it would come out the same.)
void logsigma_block(Run &r, const icf::Iteration &itn) {
  const Data &d = r.d;
  State &s = r.s;
  auto evaluate = [&]() {
    s.sigma_c = std::exp(s.logsigma_c);
    fthetxupdate(s.frail, s.grid.frmean, s.grid.frsd, s.sigma_c, d.nclus,
                 d.clussize, s.frterm_c);
    icf::relhaz_update(s.frterm_c, s.xb, d.nobs, s.relhaz_c);
    s.lpfr_c = lpfrupdate(s.frdens, s.gridstep, d.nclus, ashape, brate,
                          s.sigma_c);
    return logpostfr(s.lptau, s.surv0left, s.surv0right, s.lpksi, s.lpfr_c,
                     s.grid.frpen, s.grid.logfrsd, s.grid.lptaufr, d.nclus,
                     s.relhaz_c, d.nobs);
  };
  auto keep = [&]() {
    s.sigma = s.sigma_c;
    s.lpfr = s.lpfr_c;
    icf::swap(s.frterm, s.frterm_c);
    icf::swap(s.relhaz, s.relhaz_c);
  };
  const double a = icf::rw_test(s.logsigma, s.logsigma_c, s.step_sigma, 1.0,
                                s.logpost, *r.o.sigmaacc, evaluate, keep);
  s.a_last = a;
  if (itn.save) r.o.sigmachain[itn.col] = s.sigma;
  icf::adapt(s.step_sigma, set_logsigma, a, itn);
  r.o.sigmastep[itn.it - 1] = s.step_sigma.step;
}

}  // namespace kes
