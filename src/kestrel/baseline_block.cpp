// The baseline-coefficient block and the draw of its precision tau.
#include <cmath>

#include "common/model.h"
#include "kestrel/mhfr.h"
#include "kestrel/model.h"

namespace kes {

// phiraw, one element at a time: each candidate moves phi, theta, quad, the
// baseline survival at every interval end and lptau.  phi itself is not
// kept, only what is derived from it.
void phiraw_block(Run &r, const icf::Iteration &itn) {
  const Data &d = r.d;
  State &s = r.s;
  const long nc = icf::count(d.ncoef);
  for (long e = 0; e < nc; ++e) {
    icf::RwStep &st = s.step_phiraw[e];
    auto evaluate = [&]() {
      icf::phiupdate(s.phiraw_c, d.phitrans, d.wbasis, d.phimean, d.ncoef,
                     d.nweight, s.phi_c, s.work);
      icf::thetaupdate(s.phi_c, d.wbasis, d.ncoef, d.nweight, s.theta_c);
      s.quad_c = icf::quadupdate(s.phi_c, d.penmat, d.ncoef);
      icf::gamupdate(s.theta_c, s.ksi, d.basleft, d.basright, d.nweight,
                     d.ncomp, d.nobs, s.surv0left_c, s.surv0right_c, s.work);
      s.lptau_c = icf::lptauupdate(s.tau, s.quad_c, ashape, brate, d.ncoef);
      return logpostfr(s.lptau_c, s.surv0left_c, s.surv0right_c, s.lpksi,
                       s.lpfr, s.grid.frpen, s.grid.logfrsd, s.grid.lptaufr,
                       d.nclus, s.relhaz, d.nobs);
    };
    auto keep = [&]() {
      icf::swap(s.theta, s.theta_c);
      s.quad = s.quad_c;
      icf::swap(s.surv0left, s.surv0left_c);
      icf::swap(s.surv0right, s.surv0right_c);
      s.lptau = s.lptau_c;
    };
    const double a = icf::rw_test(s.phiraw[e], s.phiraw_c[e], st, 1.0,
                                  s.logpost, r.o.phirawacc[e], evaluate, keep);
    s.a_last = a;
    if (itn.save) r.o.phirawchain[e + nc * itn.col] = s.phiraw[e];
    icf::adapt(st, set_phiraw, a, itn);
    r.o.phirawstep[e + nc * (itn.it - 1)] = st.step;
  }
}

// tau is held at its starting value through iteration 100; from then on it
// is drawn from its full conditional, gamma with shape ncoef/2 + 1 and rate
// quad/2 + 1 (R's rgamma takes the scale).
void tau_block(Run &r, const icf::Iteration &itn) {
  const Data &d = r.d;
  State &s = r.s;
  if (itn.it <= 100)
    s.tau = d.tau0;
  else
    s.tau = icf::gammarnd(s.shapetau, 1.0 / (0.5 * s.quad + brate));
  s.lptau = icf::lptauupdate(s.tau, s.quad, ashape, brate, d.ncoef);
  s.logpost = logpost_current(r);
  if (itn.save) r.o.tauchain[itn.col] = s.tau;
}

}  // namespace kes
