// The cluster-frailty block, which closes the iteration.
//
// A cluster's frailty enters only its own observations' likelihood terms and
// its own grid density, so all clusters are proposed at once, the likelihood
// terms of every observation are formed once for the current and once for
// the candidate frailties, and each cluster is then tested on its own terms.
// The tests are exact whatever the outcome of the others.  The refresh that
// follows brings frdens, lpfr, frterm, relhaz and logpost up to date.
#include <cmath>

#include "common/model.h"
#include "common/threads.h"
#include "kestrel/mhfr.h"
#include "kestrel/model.h"

namespace kes {

void frail_block(Run &r, const icf::Iteration &itn) {
  const Data &d = r.d;
  State &s = r.s;
  const long ncl = icf::count(d.nclus);

  // All normal draws first.  A proposal off the grid is replaced by the
  // current frailty (and still tested, so it still costs one uniform).
  for (long c = 0; c < ncl; ++c) {
    const double z = icf::normrnd();
    const double xc = icf::propose(s.frail[c], s.step_frail[c], 1.0, z);
    s.frail_c[c] = (xc < -frail_limit || xc > frail_limit) ? s.frail[c] : xc;
  }
  fthetxupdate(s.frail_c, s.grid.frmean, s.grid.frsd, s.sigma, d.nclus,
               d.clussize, s.frterm_c, s.clusstart);
  // Survival given the covariates alone; lpostfthet raises it to each
  // frailty term's exponential.
  const int32 nobs = r.m.nobs;
  icf::Baseline &b = r.b;
  // The survival values given the covariates, and their log parts, go
  // where the baseline keeps its candidates' (free until the next baseline
  // candidate); both sets of terms raise them to their powers without
  // forming the log parts again.
  icf::frailty_terms(b.xb, nobs, b.surv0left, b.surv0right, b.logleft,
                     b.logright, s.frterm, s.frterm_c, b.surv0left_c,
                     b.surv0right_c, b.logleft_c, b.logright_c, s.loglik,
                     s.loglik_c);
  // Each cluster's acceptance probability, from its own terms and densities
  // (clusters shared between threads): kept in cdens, which holds nothing
  // else after this.
  if (ncl >= 1) {
    f0bsupdate(s.frail_c, s.thetafr, d.nclus, d.ngrid, s.gridstep, s.frdens_c);
    // The density terms carry the Jacobian frsd, which cancels in each
    // difference up to rounding.
    const double frsd = s.grid.frsd;
    const double *fd = s.frdens, *fd_c = s.frdens_c;
    const double *ll = s.loglik, *ll_c = s.loglik_c;
    const int32 *size = d.clussize;
    const long *start = s.clusstart;
    double *acc = s.cdens;
    icf::parallel_for(ncl, 6 * ncl, [=](long c) {
      const double cd = std::log(fd[c] * frsd);
      const double cd_c = std::log(fd_c[c] * frsd);
      double scand = 0.0, scur = 0.0;
      for (long k = 0; k < size[c]; ++k) {
        scand += ll_c[start[c] + k];
        scur += ll[start[c] + k];
      }
      // Computed as written even for a replaced proposal, where it is the
      // rounding residue of ((S + c) - S) - c rather than exactly 0.
      acc[c] = icf::accprob(((scand + cd_c) - scur) - cd);
    });
  }

  for (long c = 0; c < ncl; ++c) {
    const double a = s.cdens[c];
    const bool moved = s.frail_c[c] != s.frail[c];
    if (icf::passes(a)) {
      if (moved) {
        s.frail[c] = s.frail_c[c];
        ++r.o.frailacc[c];
      }
    } else if (moved) {
      s.frail_c[c] = s.frail[c];
    }
    if (itn.save) r.o.frailchain[c + ncl * itn.col] = s.frail[c];
    icf::adapt(s.step_frail[c], set_frail, a, itn);
    icf::trace_step(r.o.frailstep, c, ncl, itn, s.step_frail[c].step);
  }
  frailty_refresh(r);
}

}  // namespace kes
