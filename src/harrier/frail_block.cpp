// The frailty block, which closes the iteration.
//
// A cluster's frailty enters only its own observations' likelihood terms and
// its own normal kernel, so every cluster is proposed at once, the
// likelihood terms are formed once for the current and once for the
// candidate frailties, and each cluster is then tested on its own terms.  The
// refresh rebuilds frterm, relhaz and logpost from the current state.
#include <cmath>

#include "common/model.h"
#include "harrier/mhfrln.h"
#include "harrier/model.h"

namespace har {

void frail_block(Run &r, const icf::Iteration &itn) {
  const Data &d = r.d;
  State &s = r.s;
  const long ncl = icf::count(d.nclus);

  // All normal draws first; a proposal beyond [-6, 6] is clamped to the
  // bound (a NaN stays NaN).
  for (long c = 0; c < ncl; ++c) {
    const double z = icf::normrnd();
    double xc = icf::propose(s.frail[c], s.step_frail[c], set_frail.propfac, z);
    if (xc < -frail_limit)
      xc = -frail_limit;
    else if (xc > frail_limit)
      xc = frail_limit;
    s.frail_c[c] = xc;
  }
  fthetxupdate(s.frail_c, d.nclus, d.clussize, s.frterm_c);
  f0bsupdate(s.frail_c, d.nclus, s.sigma, s.frlogdens_c);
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

  long pos = 0;
  for (long c = 0; c < ncl; ++c) {
    double scand = 0.0, scur = 0.0;
    const int32 m = d.clussize[c];
    for (long k = 0; k < m; ++k) {
      scand += s.loglik_c[pos + k];
      scur += s.loglik[pos + k];
    }
    if (m > 0) pos += m;
    const double dlp = ((scand + s.frlogdens_c[c]) - scur) - s.frlogdens[c];
    const double a = icf::accprob(dlp);
    if (icf::passes(a)) {
      ++r.o.frailacc[c];
      s.frail[c] = s.frail_c[c];
      s.frlogdens[c] = s.frlogdens_c[c];
    } else {
      s.frail_c[c] = s.frail[c];
    }
    if (itn.save) r.o.frailchain[c + ncl * itn.col] = s.frail[c];
    icf::adapt(s.step_frail[c], set_frail, a, itn);
    icf::trace_step(r.o.frailstep, c, ncl, itn, s.step_frail[c].step);
  }

  fthetxupdate(s.frail, d.nclus, d.clussize, s.frterm);
  refresh_logpost(r);
}

}  // namespace har
