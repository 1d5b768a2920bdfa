// The frailty-distribution block: phifrraw one element at a time, then its
// precision taufr.
//
// A change of phifrraw moves the whole grid distribution: its masses, its
// mean and spread (and so the moment penalty and every standardised frailty
// term), and the density of every current frailty.
#include <cmath>

#include "common/model.h"
#include "kestrel/mhfr.h"
#include "kestrel/model.h"

namespace kes {

namespace {

double evaluate_phifrraw(Run &r) {
  const Data &d = r.d;
  State &s = r.s;
  Grid &g = s.grid_c;
  evaluate_grid(r, s.phifrraw_c, s.phifr_c, s.thetafr_c, g, s.taufr);
  // cdens_c serves as working storage: the frailty block fills it anew.
  GridFrailtyWork w(s.frail, s.thetafr_c, d.ngrid, s.gridstep, s.frdens_c,
                    s.cdens_c,
                    {g.frmean, g.frsd, s.sigma, d.clussize, s.clus.start,
                     s.frterm_c});
  const icf::ClusterPass pass = {&s.clus, w.work()};
  icf::Baseline &b = r.b;
  const double sum =
      icf::candidate_loglik(b, r.m, {s.frterm_c, b.xb}, s.logpost, &pass);
  s.frlogsum_c = w.logsum();
  s.lpfr_c = lpfr_in_force(r.opt, s.frlogsum_c, s.sigma);
  return icf::record_loglik(b, sum,
                            logpost_from(sum, b.lptau, b.lpksi, s.lpfr_c,
                                         g.frpen, g.logfrsd, g.lptaufr,
                                         d.nclus));
}

void keep_phifrraw(Run &r) {
  State &s = r.s;
  icf::keep_loglik(r.b);
  icf::swap(s.thetafr, s.thetafr_c);
  s.grid = s.grid_c;
  // frdens is copied rather than swapped: with an empty grid the density
  // routine writes nothing, and the candidate copy must then still hold what
  // it held.
  const long ncl = icf::count(r.d.nclus);
  for (long c = 0; c < ncl; ++c) s.frdens[c] = s.frdens_c[c];
  s.lpfr = s.lpfr_c;
  s.frlogsum = s.frlogsum_c;
  icf::swap(s.frterm, s.frterm_c);
  icf::swap(r.b.relhaz, r.b.relhaz_c);
}

}  // namespace

// A proposal outside [-20, 20] is dropped: no evaluation, no uniform draw, no
// count.  Its adaptation uses the acceptance probability at hand, that of the
// most recent test of the iteration (the previous element's, or the logsigma
// step's), which is what a sampler that simply carries that value on does.
void phifrraw_block(Run &r, const icf::Iteration &itn) {
  const Data &d = r.d;
  State &s = r.s;
  const long ncf = icf::count(d.ncoeffr);
  for (long e = 0; e < ncf; ++e) {
    icf::RwStep &st = s.step_phifrraw[e];
    const double z = icf::normrnd();
    const double x = s.phifrraw[e];
    const double xc = icf::propose(x, st, 1.0, z);
    s.phifrraw_c[e] = xc;
    if (xc < -phifr_limit || xc > phifr_limit) {
      s.phifrraw_c[e] = x;
    } else {
      const double lcand = evaluate_phifrraw(r);
      const double a = icf::accprob(lcand - s.logpost);
      if (icf::passes(a)) {
        s.phifrraw[e] = xc;
        keep_phifrraw(r);
        s.logpost = lcand;
        ++r.o.phifrrawacc[e];
      } else {
        s.phifrraw_c[e] = x;
      }
      s.a_last = a;
    }
    if (itn.save) r.o.phifrrawchain[e + ncf * itn.col] = s.phifrraw[e];
    icf::adapt(st, set_phifrraw, s.a_last, itn);
    icf::trace_step(r.o.phifrrawstep, e, ncf, itn, st.step);
  }
}

// taufr is held at its starting value through iteration 100, then drawn from
// its full conditional under lptaufrupdate's kernel: gamma with shape
// ncoeffr/2 + taufr_shape (formed in double precision) and rate
// quadfr/2 + taufr_rate.  Only lptaufr changes in logpost: the likelihood
// sum is reused.
void taufr_block(Run &r, const icf::Iteration &itn) {
  const Data &d = r.d;
  State &s = r.s;
  if (itn.it <= 100)
    s.taufr = d.taufr0;
  else
    s.taufr = icf::gammarnd(s.shapetaufr,
                            1.0 / (0.5 * s.grid.quadfr + r.opt.taufr_rate));
  if (itn.save) r.o.taufrchain[itn.col] = s.taufr;
  s.grid.lptaufr =
      icf::lptauupdate(s.taufr, s.grid.quadfr, r.opt.taufr_shape,
                       r.opt.taufr_rate, d.ncoeffr);
  icf::Baseline &b = r.b;
  const LogPost lp{r};
  const double sum = icf::current_loglik(b, r.m, s.logpost);
  s.logpost = lp.from_loglik(sum, b.lptau, b.lpksi);
  b.loglik_at = s.logpost;
}

}  // namespace kes
