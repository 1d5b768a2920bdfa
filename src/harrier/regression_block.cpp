// The mixing-weight, coefficient and frailty-spread steps.
#include <cmath>

#include "common/linalg.h"
#include "common/model.h"
#include "harrier/mhfrln.h"
#include "harrier/model.h"

namespace har {

// ksi moves on the logit scale; its candidate moves the baseline survival.
void ksi_step(Run &r, const icf::Iteration &itn) {
  const Data &d = r.d;
  State &s = r.s;
  auto evaluate = [&]() {
    s.ksi_c = 1.0 / (std::exp(-s.ksilogit_c) + 1.0);
    icf::gamupdate(s.theta, s.ksi_c, d.basleft, d.basright, d.nweight,
                   d.ncomp, d.nobs, s.surv0left_c, s.surv0right_c, s.work);
    s.lpksi_c = icf::lpksiupdate(s.ksi_c);
    return logpostfr(s.lptau, s.surv0left_c, s.surv0right_c, s.lpksi_c, s.lpfr,
                     s.frlogdens, d.nclus, s.relhaz, d.nobs);
  };
  auto keep = [&]() {
    s.ksi = s.ksi_c;
    icf::swap(s.surv0left, s.surv0left_c);
    icf::swap(s.surv0right, s.surv0right_c);
    s.lpksi = s.lpksi_c;
  };
  const double a = icf::rw_test(s.ksilogit, s.ksilogit_c, s.step_ksi, 1.0,
                                s.logpost, *r.o.ksiacc, evaluate, keep);
  if (itn.save) r.o.ksichain[itn.col] = s.ksi;
  icf::adapt(s.step_ksi, set_ksilogit, a, itn);
  r.o.ksistep[itn.it - 1] = s.step_ksi.step;
}

// beta, one element at a time, with increments of half the step; each
// candidate recomputes the whole product xmat beta.  beta has a flat prior.
void beta_block(Run &r, const icf::Iteration &itn) {
  const Data &d = r.d;
  State &s = r.s;
  const long nb = icf::count(d.ncov), n = icf::count(d.nobs);
  for (long j = 0; j < nb; ++j) {
    icf::RwStep &st = s.step_beta[j];
    auto evaluate = [&]() {
      icf::matvec(d.xmat, s.beta_c, n, nb, s.xb_c);
      icf::relhaz_update(s.frterm, s.xb_c, d.nobs, s.relhaz_c);
      return logpostfr(s.lptau, s.surv0left, s.surv0right, s.lpksi, s.lpfr,
                       s.frlogdens, d.nclus, s.relhaz_c, d.nobs);
    };
    auto keep = [&]() {
      icf::swap(s.xb, s.xb_c);
      icf::swap(s.relhaz, s.relhaz_c);
    };
    const double a = icf::rw_test(s.beta[j], s.beta_c[j], st, set_beta.propfac,
                                  s.logpost, r.o.betaacc[j], evaluate, keep);
    if (itn.save) r.o.betachain[j + nb * itn.col] = s.beta[j];
    icf::adapt(st, set_beta, a, itn);
    r.o.betastep[j + nb * (itn.it - 1)] = st.step;
  }
}

// sigma moves on the log scale.  The frailty term of an observation is its
// cluster's frailty itself, so sigma enters only through the kernels and
// lpfr: frterm and relhaz stay as they are.
void sigma_step(Run &r, const icf::Iteration &itn) {
  const Data &d = r.d;
  State &s = r.s;
  auto evaluate = [&]() {
    s.sigma_c = std::exp(s.logsigma_c);
    f0bsupdate(s.frail, d.nclus, s.sigma_c, s.frlogdens_c);
    s.lpfr_c = lpfrupdate(d.nclus, ashape, brate, s.sigma_c);
    return logpostfr(s.lptau, s.surv0left, s.surv0right, s.lpksi, s.lpfr_c,
                     s.frlogdens_c, d.nclus, s.relhaz, d.nobs);
  };
  auto keep = [&]() {
    s.sigma = s.sigma_c;
    s.lpfr = s.lpfr_c;
    icf::swap(s.frlogdens, s.frlogdens_c);
  };
  const double a = icf::rw_test(s.logsigma, s.logsigma_c, s.step_sigma, 1.0,
                                s.logpost, *r.o.sigmaacc, evaluate, keep);
  if (itn.save) r.o.sigmachain[itn.col] = s.sigma;
  icf::adapt(s.step_sigma, set_logsigma, a, itn);
  r.o.sigmastep[itn.it - 1] = s.step_sigma.step;
}

}  // namespace har
