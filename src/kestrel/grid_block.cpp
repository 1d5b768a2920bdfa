// The frailty-distribution block: phifrraw one element at a time, then its
// precision taufr; in the front-end sampler, the block moves of both.
//
// A change of phifrraw moves the whole grid distribution: its masses, its
// mean and spread (and so the moment penalty and every standardised frailty
// term), and the density of every current frailty.
#include <cmath>
#include <utility>

#include "common/model.h"
#include "kestrel/mhfr.h"
#include "kestrel/model.h"

namespace kes {

namespace {

// The candidate phifrraw_c with taufr: its log posterior, the likelihood
// sum recorded; with c, NaN where c certifies its rejection
// (rw_test_certified).
double evaluate_phifrraw(Run &r, double taufr, icf::Certify *c = nullptr) {
  const Data &d = r.d;
  State &s = r.s;
  Grid &g = s.grid_c;
  evaluate_grid(r, s.phifrraw_c, s.phifr_c, s.thetafr_c, g, taufr);
  // cdens_c serves as working storage: the frailty block fills it anew.
  GridFrailtyWork w(s.frail, s.thetafr_c, d.ngrid, s.gridstep, s.frdens_c,
                    s.cdens_c,
                    {g.frmean, g.frsd, s.sigma, d.clussize, s.clus.start,
                     s.frterm_c},
                    d.nclus);
  const icf::ClusterPass pass = {&s.clus, w.work()};
  icf::Baseline &b = r.b;
  // The frailty densities' sum is complete before any likelihood term is
  // formed, so the map from the sum to the log posterior may read it.
  auto to_logpost = [&](double sum) {
    s.frlogsum_c = w.logsum();
    s.lpfr_c = lpfr_in_force(r.opt, s.frlogsum_c, s.sigma);
    return logpost_from(sum, b.lptau, b.lpksi, s.lpfr_c, g.frpen, g.logfrsd,
                        g.lptaufr, d.nclus);
  };
  if (c != nullptr) c->to_logpost = icf::sum_map(to_logpost);
  const double sum = icf::candidate_loglik(b, r.m, {s.frterm_c, b.xb},
                                           s.logpost, &pass, c);
  return icf::record_loglik(b, sum, to_logpost(sum));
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
      // The uniform before the evaluation, for certified rejection outside
      // the adaptation window (rw_test_certified): the same uniform.
      const double u = icf::unifrnd();
      icf::Certify c(u, s.logpost);
      const double lcand = evaluate_phifrraw(
          r, s.taufr, icf::reads_accprob(itn, set_phifrraw) ? nullptr : &c);
      const double a = c.rejected ? 0.0 : icf::accprob(lcand - s.logpost);
      if (!c.rejected && u <= a) {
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

// The block moves of the grid, with the option "baseline_block": the two
// moves of the baseline (common/baseline_block.h, where they are derived)
// for taufr and phifrraw.  The penalty of phifr is of second differences,
// so the joint scale move leaves the constants and linear trends of phifr
// (the range of the option "phifrraw_null") alone and scales the rest.  The
// block move leaves alone only the constants of phifr (the range of
// "phifrraw_flat"), which the standardisation of phifr takes out.  A
// candidate with
// an element outside [-20, 20] is rejected, since the target lives in that
// box (the one-at-a-time steps never leave it); its uniform is drawn all
// the same.
//
// The level of phifrraw.  Along the flat direction nu (the unit vector of
// "phifrraw_flat") the posterior is flat but for the box, so given the rest
// of phifrraw, its level t = nu' phifrraw is uniform on the interval the
// box allows.  The one-at-a-time steps move t by a slow random walk, and
// where t sits decides which shapes the box lets in: chains then disagree
// about the shape and so about taufr.  The level move draws t afresh from
// that uniform (an independence proposal whose density is the same at
// both ends, so its acceptance ratio is that of the log posteriors, 1 but
// for rounding) and tests it as every other candidate.

void carve_grid_block(icf::Arena &a, Run &r) {
  const bool on = r.opt.baseline_block && r.d.ncoeffr > 0;
  const long ncf = on ? icf::count(r.d.ncoeffr) : 0;
  icf::BaselineBlock &k = r.s.frblk;
  icf::carve_block(a, ncf, k.am);
  k.w = a.take<double>(ncf);
  k.work = a.take<double>(ncf);
  r.s.frlevel = a.take<double>(r.opt.grid_level ? icf::count(r.d.ncoeffr) : 0);
}

void start_grid_block(Run &r) {
  icf::BaselineBlock &k = r.s.frblk;
  const long ncf = icf::count(r.d.ncoeffr);
  if (r.opt.grid_level && ncf > 0) {
    // nu: the column of the flat projection with the largest diagonal
    // element, normalised (the projection is nu nu').
    const double *f = r.opt.phifrraw_flat;
    long jmax = 0;
    for (long j = 1; j < ncf; ++j)
      if (f[j + ncf * j] > f[jmax + ncf * jmax]) jmax = j;
    const double norm = std::sqrt(f[jmax + ncf * jmax]);
    for (long i = 0; i < ncf; ++i)
      r.s.frlevel[i] = norm > 0.0 ? f[i + ncf * jmax] / norm : 0.0;
  }
  k.on = r.opt.baseline_block && ncf > 0;
  if (!k.on) return;
  k.keep = r.opt.phifrraw_null;
  k.flat = r.opt.phifrraw_flat;
  k.rank = static_cast<double>(ncf) - icf::projection_trace(k.keep, ncf);
  k.wu = {101, r.opt.block_adapt};
  k.step_tau = icf::start_block_step(0.3);
  icf::start_block(k.am);
  k.tries_tau = k.acc_tau = k.tries_block = k.acc_block = 0;
}

namespace {

// Both moves run this many times per iteration: each costs one pass over
// the observations, as one element of the phifrraw block does, and the
// shape of the grid is what mixes slowest.
constexpr int grid_block_repeats = 3;

bool inside_limits(const double *x, long n) {
  for (long i = 0; i < n; ++i)
    if (!(x[i] >= -phifr_limit && x[i] <= phifr_limit)) return false;
  return true;
}

// One test of the candidate phifrraw_c with taufr_c and the log Jacobian
// logjac; the candidate copy is restored on rejection.
double test_grid_candidate(Run &r, double taufr_c, double logjac,
                           int32 &acc) {
  State &s = r.s;
  const long ncf = icf::count(r.d.ncoeffr);
  const bool inside = inside_limits(s.phifrraw_c, ncf);
  double a = 0.0, lcand = 0.0;
  if (inside) {
    lcand = evaluate_phifrraw(r, taufr_c);
    a = icf::accprob((lcand - s.logpost) + logjac);
  }
  if (icf::passes(a) && inside) {
    icf::copy_doubles(s.phifrraw_c, ncf, s.phifrraw);
    keep_phifrraw(r);
    s.taufr = taufr_c;
    s.logpost = lcand;
    ++acc;
  } else {
    icf::copy_doubles(s.phifrraw, ncf, s.phifrraw_c);
  }
  return a;
}

// The level move: w = phifrraw - nu t, t drawn uniform on the interval
// where every w_i + nu_i t lies in [-20, 20].
void level_move(Run &r) {
  State &s = r.s;
  const long ncf = icf::count(r.d.ncoeffr);
  const double *nu = s.frlevel;
  double t = 0.0;
  for (long i = 0; i < ncf; ++i) t += nu[i] * s.phifrraw[i];
  double lo = -HUGE_VAL, hi = HUGE_VAL;
  for (long i = 0; i < ncf; ++i) {
    const double w = s.phifrraw[i] - nu[i] * t;
    if (nu[i] == 0.0) continue;
    double a = (-phifr_limit - w) / nu[i], b = (phifr_limit - w) / nu[i];
    if (a > b) std::swap(a, b);
    if (a > lo) lo = a;
    if (b < hi) hi = b;
  }
  const double u = icf::unifrnd();
  if (!(lo <= hi) || !std::isfinite(lo) || !std::isfinite(hi)) return;
  const double tc = lo + (hi - lo) * u;
  for (long i = 0; i < ncf; ++i)
    s.phifrraw_c[i] = s.phifrraw[i] + nu[i] * (tc - t);
  int32 acc = 0;
  test_grid_candidate(r, s.taufr, 0.0, acc);
}

}  // namespace

void grid_block_moves(Run &r, const icf::Iteration &itn) {
  State &s = r.s;
  icf::BaselineBlock &k = s.frblk;
  if (itn.it <= 100) return;
  const long ncf = icf::count(r.d.ncoeffr);
  if (r.opt.grid_level && ncf > 0) level_move(r);
  if (!k.on) {
    if (r.opt.grid_level && itn.save)
      for (long i = 0; i < ncf; ++i)
        r.o.phifrrawchain[i + ncf * itn.col] = s.phifrraw[i];
    return;
  }
  for (int rep = 0; rep < grid_block_repeats; ++rep) {
    const double e = k.step_tau.step() * icf::normrnd();
    icf::scale_about(k.keep, std::exp(-0.5 * e), ncf, s.phifrraw_c, k.work);
    ++k.tries_tau;
    double a = test_grid_candidate(r, s.taufr * std::exp(e),
                                   e * (1.0 - 0.5 * k.rank), k.acc_tau);
    k.step_tau.adapt(a, itn.it, k.wu);
    if (rep == 0) {
      icf::remove_kept(k.flat, ncf, s.phifrraw, k.w);
      icf::learn(k.am, k.w, itn.it, k.wu, 50);
    }
    if (!k.am.ready) continue;
    icf::block_increment(k.am);
    icf::remove_kept(k.flat, ncf, k.am.inc, k.work);
    for (long i = 0; i < ncf; ++i)
      s.phifrraw_c[i] = s.phifrraw[i] + k.work[i];
    ++k.tries_block;
    a = test_grid_candidate(r, s.taufr, 0.0, k.acc_block);
    icf::adapt_block(k.am, a, itn.it, k.wu);
  }
  if (!itn.save) return;
  for (long i = 0; i < ncf; ++i)
    r.o.phifrrawchain[i + ncf * itn.col] = s.phifrraw[i];
  r.o.taufrchain[itn.col] = s.taufr;
}

}  // namespace kes
