// The grid model's joint scale move of sigma and the frailties, the
// frailty terms held.
//
// Why.  A cluster's frailty term is sigma (frail_c - frmean) / frsd: the
// logsigma step moves sigma with the grid frailties held, so it moves every
// frailty term, which the likelihood pins when the clusters are informative
// (four observations each and sigma near 2 on tooth-shaped data); given the
// terms, sigma is then pinned, and the chain crawls.  This move changes
// sigma with the terms held, the frailties following: of the two
// parametrisations, by the grid frailties and by the frailty terms, the
// logsigma step samples sigma in the first and this move in the second,
// and alternating the two is the interweaving of Yu and Meng (2011, J
// Comput Graph Stat 20:531-570).  It is the log-normal model's scale move
// (harrier/scale_move.cpp) turned round: there the standardised frailties
// are held and the likelihood moves; here the terms are held and the
// likelihood does not move at all.
//
// The move.  With s = log sigma, e ~ N(0, step^2),
//     s* = s + e,    frail*_c = frmean + (frail_c - frmean) exp(-e),
// a bijection T_e with inverse T_{-e}; e is symmetric, so accepting T_e(x)
// with probability min(1, pi(T_e x) |det dT_e/dx| / pi(x)) leaves pi
// invariant (Green 1995, Biometrika 82:711-732), and |det| = exp(-nclus e).
// The grid distribution (frmean, frsd) is held, so every frailty term,
// hence the likelihood, is unchanged, and
//     log R = sum_c [log g(frail*_c) - log g(frail_c)]
//             + log p(s*) - log p(s) - nclus e,
// g the grid density (frdens) and p the prior of log sigma (the sigma part
// of lpfr).  No likelihood pass: the move costs one pass over the clusters.
//
// Range.  A candidate frailty off the grid [-6, 6] has density 0 and
// rejects the move; so does a sigma* that is not a positive finite number.
//
// Draws.  One standard normal from R's generator and one uniform from the
// library's, on the caller's thread, after the taufr block; a candidate off
// the grid draws its uniform all the same.  The step adapts on the log
// scale (common/logstep.h) during warm-up only.
#include <cmath>

#include "common/logstep.h"
#include "common/model.h"
#include "kestrel/mhfr.h"
#include "kestrel/model.h"

namespace kes {

// The log prior of log sigma, as the frailty prior lpfr carries it.
double log_prior_sigma(const Run &r, double sigma) {
  return lpfr_in_force(r.opt, 0.0, sigma);
}

// sum_c log frdens_c[c] - log frdens[c], the grid densities of the
// candidate frailties formed into frdens_c; -Inf when a candidate lies off
// the grid or in a cell of mass 0.
double density_log_ratio(Run &r, bool inside) {
  const Data &d = r.d;
  State &s = r.s;
  if (!inside) return -INFINITY;
  f0bsupdate(s.frail_c, s.thetafr, d.nclus, d.ngrid, s.gridstep, s.frdens_c);
  double t = 0.0;
  for (long c = 0; c < icf::count(d.nclus); ++c)
    t += std::log(s.frdens_c[c]) - std::log(s.frdens[c]);
  return t;
}

// The frailties and densities of the candidate made current, and the
// frailty terms formed from them, for the frailty block that follows.
void keep_frailties(Run &r) {
  State &s = r.s;
  const Data &d = r.d;
  icf::swap(s.frail, s.frail_c);
  icf::swap(s.frdens, s.frdens_c);
  fthetxupdate(s.frail, s.grid.frmean, s.grid.frsd, s.sigma, d.nclus,
               d.clussize, s.frterm);
}

void scale_move(Run &r, const icf::Iteration &itn) {
  const Data &d = r.d;
  State &s = r.s;
  const long ncl = icf::count(d.nclus);
  const double z = icf::normrnd();
  const double e = s.step_scale.step * z;
  s.logsigma_c = s.logsigma + e;
  s.sigma_c = std::exp(s.logsigma_c);
  const double ratio = std::exp(-e);
  const double m = s.grid.frmean;
  bool inside = s.sigma_c > 0.0 && std::isfinite(s.sigma_c);
  for (long c = 0; c < ncl; ++c) {
    const double f = m + (s.frail[c] - m) * ratio;
    if (!(f >= -frail_limit && f <= frail_limit)) inside = false;
    s.frail_c[c] = f;
  }
  const double lr = density_log_ratio(r, inside) +
                    (log_prior_sigma(r, s.sigma_c) -
                     log_prior_sigma(r, s.sigma)) -
                    static_cast<double>(ncl) * e;
  const double a = inside ? icf::accprob(lr) : 0.0;
  if (icf::passes(a) && inside) {
    s.logsigma = s.logsigma_c;
    s.sigma = s.sigma_c;
    keep_frailties(r);
    ++*r.o.scaleacc;
  }
  // sigma's saved value is the state at the end of the iteration.
  if (itn.save) r.o.sigmachain[itn.col] = s.sigma;
  icf::adapt_log(s.step_scale, set_scale, a, itn);
  icf::trace_step(r.o.scalestep, 0, 1, itn, s.step_scale.step);
}

}  // namespace kes
