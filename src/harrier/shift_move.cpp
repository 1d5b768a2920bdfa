// The interweaving move of a cluster-level coefficient against the
// log-normal frailties (the model of the move: common/shift_move.h).
//
// The move.  For column j with cluster values x_c, beta_j -> beta_j + d and
// f_c -> f_c - d x_c.  The likelihood does not change, so as a function of
// d the posterior is
//     prod_c phi((f_c - d x_c) / sigma) * p_j(beta_j + d),
// p_j the prior of beta_j: flat, or normal(m_j, s_j^2).  That is a normal
// density in d with precision and mean
//     P = sum_c x_c^2 / sigma^2 + 1 / s_j^2,
//     d_hat = (sum_c f_c x_c / sigma^2 + (m_j - beta_j) / s_j^2) / P,
// so d is drawn exactly, d = d_hat + z / sqrt(P), with no likelihood pass
// (Liu and Sabatti 2000, JASA 95:1235-1248: drawing d from pi(T_d x) under
// the group's invariant measure leaves pi invariant).
//
// Range.  The frailties are held in [-limit, limit]; the draw above is the
// conditional without that bound, and a d that would take a frailty out of
// it is refused (the state stays).  That is a Metropolis-Hastings step whose
// proposal is the unbounded conditional, independent of where on the line
// the state lies: its ratio is 1 inside the range and 0 outside.
//
// Draws.  One standard normal from R's generator per shifted column, on the
// caller's thread, after the jump move and before the frailty block; no
// uniform.  The move's cost is two passes over the clusters and one product
// xmat beta.  The frailty block that follows reads the frailties, their
// kernels, the frailty terms and xmat beta, which the move leaves
// consistent; its refresh forms the relative hazards and logpost again.
#include <cmath>

#include "common/model.h"
#include "common/shift_move.h"
#include "harrier/mhfrln.h"
#include "harrier/model.h"

namespace har {

namespace {

void shift_once(Run &r, const icf::Iteration &itn, long k) {
  const Data &d = r.d;
  State &s = r.s;
  const long ncl = icf::count(d.nclus);
  const long j = r.opt.shift_columns[k] - 1;
  const double *x = s.shift_x + k * ncl;
  double sxx = 0.0, sfx = 0.0;
  for (long c = 0; c < ncl; ++c) {
    sxx += x[c] * x[c];
    sfx += s.frail[c] * x[c];
  }
  const double p0 = 1.0 / (s.sigma * s.sigma);
  double pprec, pmean;
  icf::beta_prior(r.m, j, pprec, pmean);
  const double prec = sxx * p0 + pprec;
  const double lin = sfx * p0 + (pmean - r.b.beta[j]) * pprec;
  const double z = icf::normrnd();
  if (!(prec > 0.0 && std::isfinite(prec))) return;
  const double shift = lin / prec + z / std::sqrt(prec);
  if (!std::isfinite(shift)) return;
  for (long c = 0; c < ncl; ++c)
    if (!(std::fabs(s.frail[c] - shift * x[c]) <= r.opt.frail_limit)) return;
  for (long c = 0; c < ncl; ++c) {
    s.frail[c] -= shift * x[c];
    s.frail_c[c] = s.frail[c];
  }
  icf::shift_coefficient(r.b, r.m, j, shift, r.o.base, itn);
  ++r.o.shiftacc[k];
}

}  // namespace

void shift_move(Run &r, const icf::Iteration &itn) {
  const Data &d = r.d;
  State &s = r.s;
  for (long k = 0; k < r.opt.nshift; ++k) shift_once(r, itn, k);
  f0bsupdate(s.frail, d.nclus, s.sigma, s.frlogdens);
  s.kernel_sum_of = nullptr;
  fthetxupdate(s.frail, d.nclus, d.clussize, s.frterm);
}

}  // namespace har
