// The baseline-weight block and the tau step.
#include "common/model.h"
#include "harrier/mhfrln.h"
#include "harrier/model.h"

namespace har {

// phiraw, one element at a time; each candidate moves phi, theta, quad, the
// baseline survival at every interval end and lptau.
void phiraw_block(Run &r, const icf::Iteration &itn) {
  const Data &d = r.d;
  State &s = r.s;
  const long nc = icf::count(d.ncoef);
  for (long j = 0; j < nc; ++j) {
    icf::RwStep &st = s.step_phiraw[j];
    auto evaluate = [&]() {
      icf::phiupdate(s.phiraw_c, d.phitrans, d.wbasis, d.phimean, d.ncoef,
                     d.nweight, s.phi_c, s.work);
      icf::thetaupdate(s.phi_c, d.wbasis, d.ncoef, d.nweight, s.theta_c);
      s.quad_c = icf::quadupdate(s.phi_c, d.penmat, d.ncoef);
      icf::gamupdate(s.theta_c, s.ksi, d.basleft, d.basright, d.nweight,
                     d.ncomp, d.nobs, s.surv0left_c, s.surv0right_c, s.work);
      s.lptau_c = icf::lptauupdate(s.tau, s.quad_c, ashape, brate, d.ncoef);
      return logpostfr(s.lptau_c, s.surv0left_c, s.surv0right_c, s.lpksi,
                       s.lpfr, s.frlogdens, d.nclus, s.relhaz, d.nobs);
    };
    auto keep = [&]() {
      icf::swap(s.phi, s.phi_c);
      icf::swap(s.theta, s.theta_c);
      s.quad = s.quad_c;
      icf::swap(s.surv0left, s.surv0left_c);
      icf::swap(s.surv0right, s.surv0right_c);
      s.lptau = s.lptau_c;
    };
    const double a =
        icf::rw_test(s.phiraw[j], s.phiraw_c[j], st, set_phiraw.propfac,
                     s.logpost, r.o.phirawacc[j], evaluate, keep);
    if (itn.save) r.o.phirawchain[j + nc * itn.col] = s.phiraw[j];
    icf::adapt(st, set_phiraw, a, itn);
    r.o.phirawstep[j + nc * (itn.it - 1)] = st.step;
  }
}

// tau is the constant 0.1 through iteration 100 (whatever it started at),
// then a draw from its full conditional: gamma with shape ncoef/2 + 1 and
// rate quad/2 + brate.  logpost is then recomputed in full.
void tau_step(Run &r, const icf::Iteration &itn) {
  const Data &d = r.d;
  State &s = r.s;
  if (itn.it > 100)
    s.tau = icf::gammarnd(s.shapetau, 1.0 / (0.5 * s.quad + brate));
  else
    s.tau = tau_early;
  s.lptau = icf::lptauupdate(s.tau, s.quad, ashape, brate, d.ncoef);
  s.logpost = logpost_current(r);
  if (itn.save) r.o.tauchain[itn.col] = s.tau;
}

}  // namespace har
