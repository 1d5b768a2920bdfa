// Cluster log likelihoods of the grid frailty model, for LPML, loo and
// waic: for each draw and cluster c, with the draw's frailty rule (nodes
// b_q, weights w_q summing to one),
//
//   log L_c = log sum_q w_q prod_{j in c} p_j(b_q),
//   log p_j(b) = -hl_j e^b + log(1 - exp(-dh_j e^b)).
//
// This is the R function icf_cluster_loglik_rule (R/09-loglik.R) operation
// for operation, so that it gives the same numbers to the last bit: the
// same expressions in the same order (no contraction), each cluster's sums
// over its observations in their order from 0, and the final sum over the
// nodes in long double, as R's rowSums forms it (common/logsumexp.h).  Each
// thread works in its own slot of storage made before the loop
// (common/scratch.h).
#include <cmath>
#include <new>
#include <vector>

#include <Rinternals.h>

#include "common/logsumexp.h"
#include "common/scratch.h"
#include "common/threads.h"
#include "kestrel/entry.h"

namespace {

// One draw's working storage: per cluster, the cumulative hazards at the
// left ends, the sums over finite right ends, and the log terms per node.
struct RuleWork {
  std::vector<double> hsum, f, sum;
};

}  // namespace

// hl, dh: draws x observations; cl: clusters 1..nc of the observations;
// fin: the 0-based observations with a finite right end; b, w: draws x
// nodes; threads: the most threads to share the draws between (each draw's
// numbers are formed by one thread, the same whichever).
extern "C" SEXP icf_rule_cluster_loglik(SEXP hl, SEXP dh, SEXP cl, SEXP fin,
                                        SEXP nc, SEXP b, SEXP w, SEXP threads) {
  if (!Rf_isMatrix(hl) || TYPEOF(hl) != REALSXP || !Rf_isMatrix(dh) ||
      TYPEOF(dh) != REALSXP || TYPEOF(cl) != INTSXP || TYPEOF(fin) != INTSXP ||
      !Rf_isMatrix(b) || TYPEOF(b) != REALSXP || !Rf_isMatrix(w) ||
      TYPEOF(w) != REALSXP || TYPEOF(nc) != INTSXP || XLENGTH(nc) != 1 ||
      TYPEOF(threads) != INTSXP || XLENGTH(threads) != 1)
    Rf_error("icf_rule_cluster_loglik: arguments of the wrong type");
  const long nd = Rf_nrows(hl), nobs = Rf_ncols(hl), nq = Rf_ncols(b);
  const long ncl = INTEGER(nc)[0];
  if (Rf_nrows(dh) != nd || Rf_ncols(dh) != nobs || XLENGTH(cl) != nobs ||
      Rf_nrows(b) != nd || Rf_nrows(w) != nd || Rf_ncols(w) != nq || nq < 1 ||
      XLENGTH(fin) > nobs || ncl < 1)
    Rf_error("icf_rule_cluster_loglik: arguments of inconsistent lengths");
  const int *cls = INTEGER(cl), *fins = INTEGER(fin);
  const long nfin = XLENGTH(fin);
  for (long j = 0; j < nobs; ++j)
    if (cls[j] < 1 || cls[j] > ncl)
      Rf_error("icf_rule_cluster_loglik: cluster out of range");
  for (long i = 0; i < nfin; ++i)
    if (fins[i] < 0 || fins[i] >= nobs)
      Rf_error("icf_rule_cluster_loglik: observation out of range");
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, nd, ncl));
  const double *H = REAL(hl), *D = REAL(dh), *B = REAL(b), *W = REAL(w);
  double *O = REAL(out);
  bool nomem = false;
  try {
    std::vector<char> withf(ncl, 0);  // clusters with a finite-dh observation
    for (long i = 0; i < nfin; ++i) withf[cls[fins[i]] - 1] = 1;
    icf::ThreadTeam team(INTEGER(threads)[0], false);
    icf::SlotPool<RuleWork> work(team.size(), [&] {
      return RuleWork{std::vector<double>(ncl), std::vector<double>(ncl * nq),
                      std::vector<double>(ncl)};
    });
    icf::parallel_for(nd, nd * nq * (nfin + ncl), [&](long d) {
      icf::SlotPool<RuleWork>::Lease k(work);
      double *hsum = k->hsum.data(), *f = k->f.data(), *sum = k->sum.data();
      for (long c = 0; c < ncl; ++c) hsum[c] = 0.0;
      for (long j = 0; j < nobs; ++j) hsum[cls[j] - 1] += H[d + j * nd];
      for (long q = 0; q < nq; ++q) {
        const double eb = std::exp(B[d + q * nd]);
        for (long c = 0; c < ncl; ++c) sum[c] = 0.0;
        for (long i = 0; i < nfin; ++i) {
          const long j = fins[i];
          sum[cls[j] - 1] += std::log(-std::expm1(-(D[d + j * nd] * eb)));
        }
        const double lw = std::log(W[d + q * nd]);
        for (long c = 0; c < ncl; ++c) {
          double v = -(hsum[c] * eb);
          if (withf[c]) v = v + sum[c];
          f[q * ncl + c] = v + lw;
        }
      }
      for (long c = 0; c < ncl; ++c)
        O[d + c * nd] = icf::log_sum_exp(f + c, nq, ncl);
    });
  } catch (const std::bad_alloc &) {
    nomem = true;
  }
  if (nomem) {
    UNPROTECT(1);
    Rf_error("icf_rule_cluster_loglik: memory ran out");
  }
  UNPROTECT(1);
  return out;
}
