// The first two derivatives of a cluster's log likelihood in its frailty.
//
// Observation j of cluster i, with relative hazard r_j = exp(b + xb_j),
// contributes t_j(b) = log(S_l^r_j - S_r^r_j), S_l and S_r the baseline
// survival at its interval ends.  Write A = -log S_l >= 0 and
// D = log S_l - log S_r >= 0 (the interval's cumulative baseline hazard),
// a = r A, d = r D; since dr/db = r, da/db = a and dd/db = d.  Then
//     t   = -a + log(1 - e^-d),
//     t'  = -a + f(d),                    f(d) = d / (e^d - 1),
//     t'' = -a + d f'(d) = -a + f(d) (1 - d / (1 - e^-d)).
// Both pieces of t'' are <= 0 (d >= 1 - e^-d), so each term is concave in
// b.  The two ends the data make common: an open interval (S_r = 0, d = inf)
// leaves t = -a, t' = t'' = -a; a left end at time 0 (S_l = 1) has a = 0.
// For an exact event d is tiny, f(d) -> 1 and t' -> 1 - a, the derivative
// of log hazard minus cumulative hazard.  D is formed as -log1p((S_r -
// S_l) / S_l) so that a short interval keeps its digits, and f and the last
// factor through expm1 for the same reason.
#include <cmath>
#include <cstdint>

#include <Rinternals.h>

#include "common/frame.h"
#include "harrier/model.h"

namespace har {

namespace {

struct Derivs {
  double d1, d2;
};

Derivs term_derivs(double surv0left, double surv0right, double r) {
  const double a = surv0left == 1.0 ? 0.0 : -std::log(surv0left) * r;
  if (surv0right == 0.0) return {-a, -a};
  const double d =
      -std::log1p((surv0right - surv0left) / surv0left) * r;
  const double f = d / std::expm1(d);
  const double g = 1.0 - d / -std::expm1(-d);
  return {f - a, f * g - a};
}

}  // namespace

void cluster_derivs(const double *frail, int32 nclus, const int32 *clussize,
                    const double *xb, const double *surv0left,
                    const double *surv0right, double *d1, double *d2) {
  const long nc = icf::count(nclus);
  long pos = 0;
  for (long c = 0; c < nc; ++c) {
    double s1 = 0.0, s2 = 0.0;
    const int32 m = clussize[c];
    for (long k = 0; k < m; ++k) {
      const long j = pos + k;
      const Derivs t =
          term_derivs(surv0left[j], surv0right[j], std::exp(frail[c] + xb[j]));
      s1 += t.d1;
      s2 += t.d2;
    }
    if (m > 0) pos += m;
    d1[c] = s1;
    d2[c] = s2;
  }
}

}  // namespace har

namespace {

void check_doubles(SEXP v, const char *name, R_xlen_t n) {
  if (TYPEOF(v) != REALSXP)
    Rf_error("'%s' must be double", name);
  if (XLENGTH(v) != n)
    Rf_error("'%s' has length %lld, not %lld (the sum of 'clussize')", name,
             static_cast<long long>(XLENGTH(v)), static_cast<long long>(n));
}

}  // namespace

// For the tests: list(d1, d2) of the cluster log likelihoods at frail.  One
// frailty and size per cluster, sizes of zero or more adding up to the
// length of xb, surv0left and surv0right.
extern "C" SEXP icf_cluster_derivs(SEXP frail, SEXP clussize, SEXP xb,
                                   SEXP surv0left, SEXP surv0right) {
  if (TYPEOF(frail) != REALSXP || XLENGTH(frail) > INT32_MAX)
    Rf_error("'frail' must be double, one value per cluster");
  const R_xlen_t nc = XLENGTH(frail);
  if (TYPEOF(clussize) != INTSXP || XLENGTH(clussize) != nc)
    Rf_error("'clussize' must be integer, one size per cluster (%lld)",
             static_cast<long long>(nc));
  long long nobs = 0;
  for (R_xlen_t c = 0; c < nc; ++c) {
    const int m = INTEGER(clussize)[c];
    if (m == NA_INTEGER || m < 0)
      Rf_error("'clussize' must hold sizes of 0 or more; entry %lld does not",
               static_cast<long long>(c + 1));
    nobs += m;
  }
  check_doubles(xb, "xb", nobs);
  check_doubles(surv0left, "surv0left", nobs);
  check_doubles(surv0right, "surv0right", nobs);
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
  SEXP d1 = PROTECT(Rf_allocVector(REALSXP, nc));
  SEXP d2 = PROTECT(Rf_allocVector(REALSXP, nc));
  har::cluster_derivs(REAL(frail), static_cast<icf::int32>(nc),
                      INTEGER(clussize), REAL(xb), REAL(surv0left),
                      REAL(surv0right), REAL(d1), REAL(d2));
  SET_VECTOR_ELT(out, 0, d1);
  SET_VECTOR_ELT(out, 1, d2);
  UNPROTECT(3);
  return out;
}
