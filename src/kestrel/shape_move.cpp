// The grid model's move of the frailty distribution's shape with the
// frailties carried along by their quantiles.
//
// Why.  The phifrraw block moves the grid masses with the frailties held.
// With many clusters the frailties pin the masses (each cell's mass is
// close to the share of frailties in it), and the frailty block moves the
// frailties with the masses held, which pin them in turn: the shape,
// and through its tails the spread of the frailty terms and sigma, crawl
// (on tooth-shaped data, 1,000 clusters of four with sigma near 2, chains
// held kurtoses from 3.7 to 5.0 for thousands of iterations, and sigma
// with them).  This move changes one coefficient of the shape and moves
// every frailty to the same quantile of the new distribution, so that the
// frailties stay a sample of it, and lets the likelihood decide: the
// non-centred counterpart of the phifrraw block, as the log-normal scale
// move is of the logsigma step (Papaspiliopoulos, Roberts and Skold 2007,
// Statistical Science 22:59-73; Yu and Meng 2011, J Comput Graph Stat
// 20:531-570).
//
// The map.  The frailty density on [g_1, g_1 + m h) is the histogram of
// the masses theta_k on the cells [g_k, g_k + h), k = 1..m (m = ngrid - 1;
// the last grid point is the range's end), normalised by Z = sum theta_k;
// F its distribution function.  With theta* the masses of the candidate
// phifrraw (one element moved by a symmetric random-walk step),
//     frail*_c = F*^{-1}(F(frail_c)),
// which is piecewise linear, and the inverse map with theta and theta*
// exchanged.  Its derivative is the ratio of the densities,
//     d frail*_c / d frail_c = (theta_k / Z) / (theta*_k* / Z*),
// k and k* the cells of frail_c and frail*_c.  sigma follows the shape,
//     log sigma* = log sigma + log r(theta) - log r(theta*),
// r the interquartile range of the histogram over the grid's sd, so that
// the frailty terms' interquartile range, which the data pin, stays: a
// heavier-tailed shape with sigma held would squeeze the bulk of the terms
// (on tooth-shaped data sigma and the grid's kurtosis correlate at 0.8).
// The shift of log sigma is a function of the two shapes, so the map is
// still triangular with a unit derivative in log sigma, and the reverse
// move maps back.  The deterministic map with
// a symmetric proposal of phifrraw is accepted with probability
// min(1, pi(x*) |det| / pi(x)) (Green 1995, Biometrika 82:711-732), and
// pi(x*) / pi(x) is the ratio of the full log posteriors: the likelihood of
// the new frailty terms (a pass over the observations), the frailties'
// grid densities, the moment penalty, nclus log frsd and lptaufr of the
// new shape, and sigma's prior.  The densities and the Jacobian cancel up to Z*/Z, but both
// are formed as the sampler forms its target, so the test is exact
// whatever the cell rule does at a cell's edge.
//
// Draws.  n_shape proposals per iteration (the option "shape_moves"), of
// the elements (it n_shape + i) mod ncoeffr, i = 0..n_shape - 1: each one
// standard normal from R's generator and one uniform from the library's,
// on the caller's thread, right after the phifrraw block; a proposal
// outside [-20, 20] is dropped without its uniform, as in that block.  Each
// element's step adapts on the log scale (common/logstep.h) during warm-up
// only.  Cost: one likelihood pass per proposal.
#include <cmath>

#include "common/logstep.h"
#include "common/model.h"
#include "kestrel/mhfr.h"
#include "kestrel/model.h"

namespace kes {

namespace {

// cum[0] = 0, cum[k + 1] = cum[k] + theta[k]: the masses of the m cells.
void cumulate(const double *theta, long m, double *cum) {
  cum[0] = 0.0;
  for (long k = 0; k < m; ++k) cum[k + 1] = cum[k] + theta[k];
}

// The cell k (0-based) of [g_1 + k h, g_1 + (k + 1) h) holding f, clamped.
long cell_of(double f, double g1, double h, long m) {
  const double v = std::floor((f - g1) / h);
  if (!(v >= 0.0)) return 0;
  if (v >= static_cast<double>(m - 1)) return m - 1;
  return static_cast<long>(v);
}

// The cell whose share of cum holds q (the last of positive mass at the
// top), by bisection.
long cell_at(const double *cum, long m, double q) {
  long lo = 0, hi = m - 1;
  while (lo < hi) {
    const long mid = (lo + hi) / 2;
    if (q < cum[mid + 1]) hi = mid; else lo = mid + 1;
  }
  while (lo > 0 && !(cum[lo + 1] > cum[lo])) --lo;
  return lo;
}

// The quantile q (0 < q < 1) of the histogram of cumulative masses cum.
double quantile(const double *cum, const double *theta, long m, double g1,
                double h, double q) {
  const double t = q * cum[m];
  const long k = cell_at(cum, m, t);
  return g1 + static_cast<double>(k) * h + h * ((t - cum[k]) / theta[k]);
}

double quartile_range(const double *cum, const double *theta, long m,
                      double g1, double h) {
  return quantile(cum, theta, m, g1, h, 0.75) -
         quantile(cum, theta, m, g1, h, 0.25);
}

}  // namespace

double grid_spread(Run &r, const double *theta, double frsd) {
  const long m = icf::count(r.d.ngrid) - 1;
  double *cum = r.s.shape_cum;
  cumulate(theta, m, cum);
  if (!(cum[m] > 0.0 && std::isfinite(cum[m]))) return std::nan("");
  return quartile_range(cum, theta, m, r.d.frgrid[0], r.s.gridstep) / frsd;
}

// frail_c = F*^{-1}(F(frail)); returns the sum of the log derivatives, or
// NaN where a cell has no mass.  spread, spread_c: the interquartile range
// of each histogram over the grid distribution's sd.
double quantile_map(Run &r, const double *theta, const double *theta_c,
                    double &spread, double &spread_c) {
  const Data &d = r.d;
  State &s = r.s;
  const long m = icf::count(d.ngrid) - 1;
  const double g1 = d.frgrid[0], h = s.gridstep;
  double *cum = s.shape_cum, *cum_c = s.shape_cum + (m + 1);
  cumulate(theta, m, cum);
  cumulate(theta_c, m, cum_c);
  const double z = cum[m], z_c = cum_c[m];
  if (!(z > 0.0 && z_c > 0.0 && std::isfinite(z) && std::isfinite(z_c)))
    return std::nan("");
  spread = quartile_range(cum, theta, m, g1, h) / s.grid.frsd;
  spread_c = quartile_range(cum_c, theta_c, m, g1, h) / s.grid_c.frsd;
  double logjac = 0.0;
  for (long c = 0; c < icf::count(d.nclus); ++c) {
    const long k = cell_of(s.frail[c], g1, h, m);
    const double lo = g1 + static_cast<double>(k) * h;
    const double q = (cum[k] + theta[k] * ((s.frail[c] - lo) / h)) / z * z_c;
    const long kc = cell_at(cum_c, m, q);
    double f = g1 + static_cast<double>(kc) * h +
               h * ((q - cum_c[kc]) / theta_c[kc]);
    const double top = g1 + static_cast<double>(kc + 1) * h;
    if (f > top) f = top;
    if (f < g1 + static_cast<double>(kc) * h) f = g1 + static_cast<double>(kc) * h;
    s.frail_c[c] = f;
    logjac += std::log(theta[k] / z) - std::log(theta_c[kc] / z_c);
  }
  return std::isfinite(logjac) ? logjac : std::nan("");
}

// The candidate's log posterior, formed as the phifrraw block forms it but
// with the mapped frailties.
double evaluate_shape(Run &r) {
  const Data &d = r.d;
  State &s = r.s;
  Grid &g = s.grid_c;
  icf::Baseline &b = r.b;
  GridFrailtyWork w(s.frail_c, s.thetafr_c, d.ngrid, s.gridstep, s.frdens_c,
                    s.cdens_c,
                    {g.frmean, g.frsd, s.sigma_c, d.clussize, s.clus.start,
                     s.frterm_c},
                    d.nclus);
  const icf::ClusterPass pass = {&s.clus, w.work()};
  const double sum =
      icf::candidate_loglik(b, r.m, {s.frterm_c, b.xb}, s.logpost, &pass);
  s.frlogsum_c = w.logsum();
  s.lpfr_c = lpfr_in_force(r.opt, s.frlogsum_c, s.sigma_c);
  return icf::record_loglik(b, sum,
                            logpost_from(sum, b.lptau, b.lpksi, s.lpfr_c,
                                         g.frpen, g.logfrsd, g.lptaufr,
                                         d.nclus));
}

void keep_shape(Run &r) {
  State &s = r.s;
  icf::keep_loglik(r.b);
  icf::swap(s.thetafr, s.thetafr_c);
  s.grid = s.grid_c;
  s.sigma = s.sigma_c;
  s.logsigma = s.logsigma_c;
  icf::swap(s.frail, s.frail_c);
  icf::swap(s.frdens, s.frdens_c);
  s.lpfr = s.lpfr_c;
  s.frlogsum = s.frlogsum_c;
  icf::swap(s.frterm, s.frterm_c);
  icf::swap(r.b.relhaz, r.b.relhaz_c);
}

bool shape_test(Run &r, double du, double &a) {
  State &s = r.s;
  evaluate_grid(r, s.phifrraw_c, s.phifr_c, s.thetafr_c, s.grid_c, s.taufr);
  double spread = 1.0, spread_c = 1.0;
  const double logjac =
      quantile_map(r, s.thetafr, s.thetafr_c, spread, spread_c);
  // sigma follows so that the frailty terms' interquartile range stays (u
  // moved by du, log sigma with it less the change of log r).
  s.logsigma_c = s.logsigma + (du + (std::log(spread) - std::log(spread_c)));
  s.sigma_c = std::exp(s.logsigma_c);
  const double lcand =
      std::isfinite(logjac) && s.sigma_c > 0.0 && std::isfinite(s.sigma_c)
          ? evaluate_shape(r)
          : std::nan("");
  a = icf::accprob((lcand - s.logpost) + logjac);
  if (!icf::passes(a)) return false;
  keep_shape(r);
  s.logpost = lcand;
  return true;
}

namespace {

void shape_once(Run &r, const icf::Iteration &itn, long e) {
  State &s = r.s;
  icf::LogStep &st = s.step_shape[e];
  const double z = icf::normrnd();
  const double x = s.phifrraw[e];
  const double xc = st.step * z + x;
  double a = 0.0;
  if (xc >= -phifr_limit && xc <= phifr_limit) {
    s.phifrraw_c[e] = xc;
    if (shape_test(r, 0.0, a)) {
      s.phifrraw[e] = xc;
      ++r.o.shapeacc[e];
    } else {
      s.phifrraw_c[e] = x;
    }
    ++r.o.shapemade[e];
  }
  icf::adapt_log(st, set_shape, a, itn);
}

}  // namespace

void shape_move(Run &r, const icf::Iteration &itn) {
  const long ncf = icf::count(r.d.ncoeffr);
  if (ncf == 0 || r.d.ngrid < 2) return;
  const long n = r.opt.shape_moves;
  for (long i = 0; i < n; ++i)
    shape_once(r, itn, (static_cast<long>(itn.it) * n + i) % ncf);
  // phifrraw's and sigma's saved values are the state at the end of the
  // iteration.
  if (itn.save) {
    for (long e = 0; e < ncf; ++e)
      r.o.phifrrawchain[e + ncf * itn.col] = r.s.phifrraw[e];
    r.o.sigmachain[itn.col] = r.s.sigma;
  }
}

}  // namespace kes
