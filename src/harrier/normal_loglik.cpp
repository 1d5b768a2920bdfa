// Cluster log likelihoods with the log-normal frailty integrated out, for
// LPML, loo and waic: for each draw and cluster c,
//
//   log L_c = log integral prod_{j in c} p_j(b) N(b; 0, sigma^2) db,
//   log p_j(b) = -hl_j e^b + log(1 - exp(-dh_j e^b)),
//
// hl and dh the cumulative hazards at the interval's ends without the
// frailty (hl = -log S0(l) e^eta, dh = (log S0(l) - log S0(r)) e^eta).
//
// This is the R function icf_cluster_loglik_normal (R/09-loglik.R, where the
// method is set out: Newton's method for the mode of the log-concave
// integrand, the range where it is within exp(-depth) of its peak, the
// trapezoid rule over it with a spacing below 0.6 of its width at the mode
// and below 0.35) operation for operation where sqrt(2 depth) sigma <= 30
// (its ordinary range: no flat ends, no clamped starts; the caller takes
// the R function for the other draws), so that it gives the same
// numbers to the last bit: the same expressions in the same order (no
// contraction), each cluster's sums over its observations in their order
// from 0, and the rule's final sum in long double, as R's rowSums forms it
// (common/logsumexp.h).  It runs over all draws of a fit without R's
// temporaries; each thread works in its own slot of storage made before the
// loop (common/scratch.h).
#include <atomic>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include <Rinternals.h>

#include "common/logsumexp.h"
#include "common/scratch.h"
#include "common/threads.h"
#include "harrier/entry.h"

namespace {

// One thread's working storage: the draw's cumulative hazards copied
// row-wise, and per cluster the points, slopes and ends of the range.  The
// rule's nodes (at, and f per node and cluster) grow with the widest range
// the thread has met; their first size holds the rule at the largest
// sigma's spacing of 0.35 (the spacing is smaller only for clusters whose
// likelihood is narrow, whose range is narrow with it).
struct DrawWork {
  DrawWork(long nobs, long nc, long nodes)
      : hl(nobs), dh(nobs), hsum(nc), eb(nc), mode(nc), g(nc), h(nc), s(nc),
        top(nc), sa(nc), sb(nc), x1(nc), x2(nc), f1(nc), lo(nc), width(nc),
        bq(nc), at(nodes), f(nodes * nc) {}
  std::vector<double> hl, dh, hsum, eb, mode, g, h, s, top, sa, sb, x1, x2,
      f1, lo, width, bq, at, f;
};

struct Cluster {
  const double *hl, *dh;  // one draw's, over the observations
  const int *cl;          // cluster of each observation, 1-based
  const int *fin;         // observations whose right end is finite
  long nobs, nfin, nc;
  double prec, sigma;
  const double *hsum;
  const char *withf;  // clusters with a finite-dh observation
  double *eb;         // e^b at the current points
};

double q_of(double u) {
  if (u == 0.0) return 1.0;
  if (std::isinf(u)) return 0.0;
  return u / std::expm1(u);
}

double uq1_of(double u) {
  if (u == 0.0 || std::isinf(u)) return 0.0;
  const double r = std::exp(-u);
  const double om = -std::expm1(-u);
  return u * r * (om - u) / (om * om);
}

// R's pmax / pmin with a NaN kept.
double pmax2(double a, double b) {
  return std::isnan(a) ? a : std::isnan(b) ? b : (a > b ? a : b);
}
double pmin2(double a, double b) {
  return std::isnan(a) ? a : std::isnan(b) ? b : (a < b ? a : b);
}

// log f at cluster-wise points b[c] (R's logf); sums work[] per cluster.
void logf(Cluster &k, const double *b, double *out, double *sum) {
  double *eb = k.eb;
  for (long c = 0; c < k.nc; ++c) {
    sum[c] = 0.0;
    eb[c] = std::exp(b[c]);
  }
  for (long i = 0; i < k.nfin; ++i) {
    const long j = k.fin[i];
    const long c = k.cl[j] - 1;
    sum[c] += std::log(-std::expm1(-k.dh[j] * eb[c]));
  }
  for (long c = 0; c < k.nc; ++c) {
    double v = -k.hsum[c] * eb[c];
    if (k.withf[c]) v = v + sum[c];
    out[c] = v - 0.5 * k.prec * b[c] * b[c];
  }
}

// Slope g (and curvature h when h is not null) at b (R's slopes).
void slopes(Cluster &k, const double *b, double *g, double *h,
            double *sg, double *sh) {
  double *eb = k.eb;
  for (long c = 0; c < k.nc; ++c) {
    sg[c] = sh[c] = 0.0;
    eb[c] = std::exp(b[c]);
  }
  for (long i = 0; i < k.nfin; ++i) {
    const long j = k.fin[i];
    const long c = k.cl[j] - 1;
    const double u = k.dh[j] * eb[c];
    sg[c] += q_of(u);
    if (h) sh[c] += uq1_of(u);
  }
  for (long c = 0; c < k.nc; ++c) {
    g[c] = -k.hsum[c] * eb[c] - b[c] * k.prec;
    if (k.withf[c]) g[c] = g[c] + sg[c];
    if (h) {
      h[c] = -k.hsum[c] * eb[c] - k.prec;
      if (k.withf[c]) h[c] = h[c] + sh[c];
    }
  }
}

// One draw: out[c * stride] for each cluster; false when the range of
// integration could not be found (no R call here: it may run on any of the
// team's threads).  Throws std::bad_alloc only when the rule needs more
// nodes than w holds and memory runs out.
bool one_draw(Cluster &k, DrawWork &w, double depth, double *out, long stride) {
  const long nc = k.nc;
  double *mode = w.mode.data(), *g = w.g.data(), *h = w.h.data(),
         *s = w.s.data(), *top = w.top.data(), *sa = w.sa.data(),
         *sb = w.sb.data(), *x1 = w.x1.data(), *x2 = w.x2.data(),
         *f1 = w.f1.data(), *lo = w.lo.data(), *width = w.width.data();
  for (long c = 0; c < nc; ++c) mode[c] = 0.0;
  for (int it = 1; it <= 100; ++it) {
    slopes(k, mode, g, h, sa, sb);
    double biggest = 0.0;
    bool nan = false;
    for (long c = 0; c < nc; ++c) {
      const double step = pmin2(pmax2(-g[c] / h[c], -2.0), 2.0);
      mode[c] = mode[c] + step;
      if (std::isnan(step)) nan = true;
      else if (std::fabs(step) > biggest) biggest = std::fabs(step);
    }
    if (!nan && biggest < 1e-10) break;
  }
  slopes(k, mode, g, h, sa, sb);
  for (long c = 0; c < nc; ++c) s[c] = 1.0 / std::sqrt(-h[c]);
  logf(k, mode, top, sa);
  const double reach = std::sqrt(2.0 * depth);
  for (long c = 0; c < nc; ++c) {
    x1[c] = mode[c] - reach * s[c];
    x2[c] = mode[c] + reach * s[c];
  }
  double *ends[2] = {x1, x2};
  for (double *x : ends) {
    logf(k, x, f1, sa);
    slopes(k, x, g, nullptr, sa, sb);
    for (long c = 0; c < nc; ++c)
      x[c] = x[c] - (f1[c] - (top[c] - depth)) / g[c];
  }
  double n = -std::numeric_limits<double>::infinity();
  for (long c = 0; c < nc; ++c) {
    lo[c] = pmax2(x1[c], mode[c] - reach * k.sigma);
    const double hi = pmin2(x2[c], mode[c] + reach * k.sigma);
    width[c] = hi - lo[c];
    const double m = std::ceil(width[c] / pmin2(0.35, 0.6 * s[c]));
    if (std::isnan(m) || std::isnan(n)) n = std::numeric_limits<double>::quiet_NaN();
    else if (m > n) n = m;
  }
  if (!(n >= 0.0 && n < 1e7)) return false;
  n = n + 1.0;
  const long nn = static_cast<long>(n);
  const double n1 = n - 1.0;
  if (static_cast<long>(w.at.size()) < nn) {
    w.at.resize(nn);
    w.f.resize(nn * nc);
  }
  double *at = w.at.data(), *f = w.f.data(), *bq = w.bq.data();
  // The nodes as seq(0, 1, length.out = n) gives them.
  for (long q = 0; q < nn; ++q)
    at[q] = q == 0 ? 0.0 : q == nn - 1 ? 1.0 : 0.0 + static_cast<double>(q) * (1.0 / n1);
  for (long q = 0; q < nn; ++q) {
    for (long c = 0; c < nc; ++c) bq[c] = lo[c] + width[c] * at[q];
    logf(k, bq, f + q * nc, sa);
  }
  const double half = std::log(0.5);
  for (long c = 0; c < nc; ++c) {
    f[c] = f[c] + half;
    if (nn > 1) f[(nn - 1) * nc + c] = f[(nn - 1) * nc + c] + half;
  }
  const double lsig = std::log(k.sigma), l2pi = 0.5 * std::log(2.0 * M_PI);
  for (long c = 0; c < nc; ++c) {
    const double lse = icf::log_sum_exp(f + c, nn, nc);
    out[c * stride] = std::log(width[c] / n1) + lse - lsig - l2pi;
  }
  return true;
}

}  // namespace

// hl, dh: draws x observations; cl: clusters 1..nc of the observations;
// fin: the 0-based observations with a finite right end; sigma: per draw;
// threads: the most threads to share the draws between (each draw's
// numbers are formed by one thread, the same whichever).
extern "C" SEXP icf_normal_cluster_loglik(SEXP hl, SEXP dh, SEXP cl, SEXP fin,
                                          SEXP nc, SEXP sigma, SEXP depth,
                                          SEXP threads) {
  if (!Rf_isMatrix(hl) || TYPEOF(hl) != REALSXP || !Rf_isMatrix(dh) ||
      TYPEOF(dh) != REALSXP || TYPEOF(cl) != INTSXP || TYPEOF(fin) != INTSXP ||
      TYPEOF(sigma) != REALSXP || TYPEOF(depth) != REALSXP || XLENGTH(depth) != 1 ||
      TYPEOF(nc) != INTSXP || XLENGTH(nc) != 1 || TYPEOF(threads) != INTSXP ||
      XLENGTH(threads) != 1)
    Rf_error("icf_normal_cluster_loglik: arguments of the wrong type");
  const long nd = Rf_nrows(hl), nobs = Rf_ncols(hl);
  const long ncl = INTEGER(nc)[0];
  if (Rf_nrows(dh) != nd || Rf_ncols(dh) != nobs || XLENGTH(cl) != nobs ||
      XLENGTH(sigma) != nd || XLENGTH(fin) > nobs || ncl < 1)
    Rf_error("icf_normal_cluster_loglik: arguments of inconsistent lengths");
  const int *cls = INTEGER(cl);
  for (long j = 0; j < nobs; ++j)
    if (cls[j] < 1 || cls[j] > ncl)
      Rf_error("icf_normal_cluster_loglik: cluster out of range");
  const int *fins = INTEGER(fin);
  for (R_xlen_t i = 0; i < XLENGTH(fin); ++i)
    if (fins[i] < 0 || fins[i] >= nobs)
      Rf_error("icf_normal_cluster_loglik: observation out of range");
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, nd, ncl));
  const double *H = REAL(hl), *D = REAL(dh), *S = REAL(sigma);
  const double dep = REAL(depth)[0];
  double *O = REAL(out);
  std::atomic<bool> failed(false);
  bool nomem = false;
  try {
    std::vector<char> withf(ncl, 0);
    for (long i = 0; i < XLENGTH(fin); ++i) withf[cls[fins[i]] - 1] = 1;
    // The rule's nodes at the largest sigma's spacing of 0.35 (a guess at
    // the size it needs; the slots grow beyond it where a draw asks).
    double top = 0.0;
    for (long d = 0; d < nd; ++d)
      if (S[d] > top && std::isfinite(S[d])) top = S[d];
    const double guess = std::ceil(2.0 * std::sqrt(2.0 * dep) * top / 0.35) + 2.0;
    const long nodes = guess >= 2.0 && guess < 1e4 ? static_cast<long>(guess) : 2;
    // A draw costs some dozens of passes over the observations.
    icf::ThreadTeam team(INTEGER(threads)[0], false);
    icf::SlotPool<DrawWork> work(team.size(),
                                 [&] { return DrawWork(nobs, ncl, nodes); });
    icf::parallel_for(nd, nd * 64 * nobs, [&](long d) {
      icf::SlotPool<DrawWork>::Lease w(work);
      double *hlrow = w->hl.data(), *dhrow = w->dh.data(), *hsum = w->hsum.data();
      for (long j = 0; j < nobs; ++j) {
        hlrow[j] = H[d + j * nd];
        dhrow[j] = D[d + j * nd];
      }
      for (long c = 0; c < ncl; ++c) hsum[c] = 0.0;
      for (long j = 0; j < nobs; ++j) hsum[cls[j] - 1] += hlrow[j];
      Cluster k;
      k.cl = cls;
      k.fin = fins;
      k.nobs = nobs;
      k.nfin = XLENGTH(fin);
      k.nc = ncl;
      k.withf = withf.data();
      k.eb = w->eb.data();
      k.hl = hlrow;
      k.dh = dhrow;
      k.hsum = hsum;
      k.sigma = S[d];
      k.prec = 1.0 / (k.sigma * k.sigma);
      try {
        if (!one_draw(k, *w, dep, O + d, nd)) failed.store(true);
      } catch (const std::bad_alloc &) {
        failed.store(true);
      }
    });
  } catch (const std::bad_alloc &) {
    nomem = true;
  }
  if (nomem || failed.load()) {
    UNPROTECT(1);
    Rf_error(nomem ? "icf_normal_cluster_loglik: memory ran out"
                   : "icf_normal_cluster_loglik: the range of integration of "
                     "a draw could not be found, or memory ran out");
  }
  UNPROTECT(1);
  return out;
}
