// The grid model's move of sigma and the grid's shape together, with the
// posterior's covariance learnt in warm-up, the frailties carried along by
// their quantiles.
//
// Why.  With many clusters the data pin the distribution of the frailty
// terms sigma (frail_c - frmean) / frsd, not sigma and the grid's shape
// apart: a larger sigma with a more peaked, heavier-tailed grid
// distribution gives nearly the same terms.  The posterior then has a
// curved ridge along which log sigma and many phifrraw elements move
// together (on tooth-shaped data, 1,000 clusters of four with sigma near 2,
// sigma correlates at 0.8 with the grid's kurtosis).  The logsigma step and
// the scale move change sigma with the shape held, the phifrraw block and
// the shape move change one coefficient of the shape at a time: every one
// of them steps across the ridge, and sigma crawls along it.  This move
// steps along it.
//
// The proposal.  The data pin the frailty terms' spread: the shape move
// (shape_move.cpp) holds it by moving log sigma with the shape, by
// log r(theta) - log r(theta*), r the grid distribution's interquartile
// range over its sd.  In the coordinates x = (u, phifrraw), u = log sigma
// + log r(theta), the ridge is nearly straight, and a random walk whose
// covariance is the posterior's steps along it (adaptive Metropolis:
// Haario, Saksman and Tamminen 2001, Bernoulli 7:223-242; Roberts and
// Rosenthal 2009, J Comput Graph Stat 18:349-367).  During warm-up the
// chain's draws of x give running means and co-moments (Welford 1962,
// Technometrics 4:419-420); their covariance's Cholesky factor L is formed
// at 2/5, 3/5 and 4/5 of the adaptation and fixed from then on, so the
// draws kept after warm-up come from one Markov kernel.
//
// The map.  With z a vector of standard normals, h the adapted step and
// e = h L z,
//     phifrraw* = phifrraw + e_phi,
//     log sigma* = log sigma + e_u + log r(theta) - log r(theta*),
// a translation of phifrraw, symmetric in z, and a shift of log sigma by a
// function of the two shapes (a unit derivative in log sigma); every
// frailty moves to the same quantile of the new grid distribution,
// frail*_c = F*^{-1}(F(frail_c)), as in the shape move, whose derivative is
// the ratio of the two densities at the two points.  The map is triangular
// (log sigma's and the frailties' given the shapes), its inverse is the map
// with -z, and the candidate is accepted with probability
// min(1, pi(x*) |det| / pi(x)) (Green 1995, Biometrika 82:711-732); pi is
// the sampler's full log posterior in log sigma, formed by one likelihood
// pass as the shape move forms it.
//
// Draws.  Once L is formed, n_ridge proposals per iteration (the option
// "ridge_moves"), right after the shape move: ncoeffr + 1 standard normals
// from R's generator, then, unless a phifrraw element leaves [-20, 20]
// (dropped, as in the phifrraw block), one uniform from the library's, on
// the caller's thread.  The step adapts on the log scale
// (common/logstep.h) during warm-up only.
#include <cmath>

#include "common/logstep.h"
#include "common/model.h"
#include "kestrel/mhfr.h"
#include "kestrel/model.h"

namespace kes {

namespace {

// The fractions of the adaptation at which the proposal is formed.
bool forms_proposal(const icf::Iteration &itn) {
  for (int32 k = 2; k <= 4; ++k)
    if (itn.it == (itn.nadapt * k) / 5) return true;
  return false;
}

// Welford's update of the means and co-moments of x = (u, phifrraw),
// u = log sigma + log r(theta), by the current state (nothing where r is
// not a positive number).
void accumulate(Run &r) {
  State &s = r.s;
  const long ncf = icf::count(r.d.ncoeffr), d = ncf + 1;
  const double spread = grid_spread(r, s.thetafr, s.grid.frsd);
  if (!(spread > 0.0 && std::isfinite(spread))) return;
  double *mean = s.ridge_mean, *co = s.ridge_co, *dx = s.ridge_dx;
  const double n = ++s.ridge_n;
  for (long j = 0; j < d; ++j) {
    const double x = j == 0 ? s.logsigma + std::log(spread) : s.phifrraw[j - 1];
    dx[j] = x - mean[j];
    mean[j] += dx[j] / n;
  }
  for (long j = 0; j < d; ++j) {
    const double xj = (j == 0 ? s.logsigma + std::log(spread)
                              : s.phifrraw[j - 1]) - mean[j];
    for (long i = 0; i <= j; ++i) co[i + d * j] += dx[i] * xj;
  }
}

// The lower Cholesky factor L of the draws' covariance, its diagonal
// raised by a millionth of the largest variance so that a direction the
// draws did not visit still has a positive step; none (ridge_n = 0 kept,
// scale 0) until twenty draws, or where the factor fails.
void form_proposal(Run &r) {
  State &s = r.s;
  const long d = icf::count(r.d.ncoeffr) + 1;
  if (!(s.ridge_n >= 20.0)) return;
  double *l = s.ridge_chol;
  double top = 0.0;
  for (long j = 0; j < d; ++j) top = std::fmax(top, s.ridge_co[j + d * j]);
  const double eps = 1e-6 * top / (s.ridge_n - 1.0);
  for (long j = 0; j < d; ++j) {
    for (long i = j; i < d; ++i) {
      // row i, column j of L, from the covariance's element (j, i)
      double v = s.ridge_co[j + d * i] / (s.ridge_n - 1.0) + (i == j ? eps : 0.0);
      for (long k = 0; k < j; ++k) v -= l[i + d * k] * l[j + d * k];
      if (i == j) {
        if (!(v > 0.0 && std::isfinite(v))) return;
        l[j + d * j] = std::sqrt(v);
      } else {
        l[i + d * j] = v / l[j + d * j];
      }
    }
  }
  s.ridge_scale = 1.0;
}

void ridge_once(Run &r, const icf::Iteration &itn) {
  State &s = r.s;
  const long ncf = icf::count(r.d.ncoeffr), d = ncf + 1;
  double *z = s.ridge_dx;
  for (long j = 0; j < d; ++j) z[j] = icf::normrnd();
  const double h = s.step_ridge.step;
  // e = h L z; e_0 moves u, e_j (j >= 1) phifrraw's element j.
  double e0 = 0.0;
  bool inside = true;
  for (long i = 0; i < d; ++i) {
    double e = 0.0;
    for (long k = 0; k <= i; ++k) e += s.ridge_chol[i + d * k] * z[k];
    e *= h;
    if (i == 0) {
      e0 = e;
      continue;
    }
    const double xc = s.phifrraw[i - 1] + e;
    if (!(xc >= -phifr_limit && xc <= phifr_limit)) inside = false;
    s.phifrraw_c[i - 1] = xc;
  }
  double a = 0.0;
  if (inside) {
    // u moves by e_0, and log sigma with it less the change of log r.
    if (shape_test(r, e0, a)) {
      for (long j = 0; j < ncf; ++j) s.phifrraw[j] = s.phifrraw_c[j];
      ++*r.o.ridgeacc;
    }
    ++*r.o.ridgemade;
  }
  for (long j = 0; j < ncf; ++j) s.phifrraw_c[j] = s.phifrraw[j];
  icf::adapt_log(s.step_ridge, set_ridge, a, itn);
}

}  // namespace

void ridge_move(Run &r, const icf::Iteration &itn) {
  const long ncf = icf::count(r.d.ncoeffr), d = ncf + 1;
  if (ncf == 0 || r.d.ngrid < 2) return;
  State &s = r.s;
  if (itn.it < itn.nadapt) {
    if (itn.it >= itn.nadapt / 5) accumulate(r);
    if (forms_proposal(itn)) form_proposal(r);
  }
  if (!(s.ridge_scale > 0.0)) return;
  for (long i = 0; i < r.opt.ridge_moves; ++i) ridge_once(r, itn);
  r.o.ridgestep[0] = s.step_ridge.step;
  if (itn.it == itn.nadapt)
    for (long j = 0; j < d * d; ++j) r.o.ridgechol[j] = s.ridge_chol[j];
  // phifrraw's and sigma's saved values are the state at the end of the
  // iteration.
  if (itn.save) {
    for (long e = 0; e < ncf; ++e)
      r.o.phifrrawchain[e + ncf * itn.col] = s.phifrraw[e];
    r.o.sigmachain[itn.col] = s.sigma;
  }
}

}  // namespace kes
