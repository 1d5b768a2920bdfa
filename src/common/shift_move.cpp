/*
 * Validates the columns named for shift moves, extracts their per-cluster values and prior, and
 * applies a drawn shift to a coefficient. The check takes 1-based column numbers, while the other
 * functions take j from 0. Only the coefficient side is moved here; the caller must offset the
 * frailty terms.
 */
#include "common/shift_move.h"

#include <cmath>

#include "common/linalg.h"

namespace icf {

void check_shift_columns(const Options &opt, const double *xmat, int32 nobs,
                         int32 ncov, const int32 *clussize, int32 nclus) {
  const long n = count(nobs);
  for (long k = 0; k < opt.nshift; ++k) {
    const int32 j = opt.shift_columns[k];
    if (j == NA_INTEGER || j < 1 || j > ncov)
      Rf_error("option 'shift_columns': %d is not a column of xmat (1 to %d)",
               j, ncov);
    for (long l = 0; l < k; ++l)
      if (opt.shift_columns[l] == j)
        Rf_error("option 'shift_columns': column %d is given twice", j);
    const double *col = xmat + n * (j - 1);
    long pos = 0;
    for (long c = 0; c < count(nclus); ++c) {
      const long m = clussize[c] > 0 ? clussize[c] : 0;
      // Tested before the cluster's rows are read, so oversized counts cannot run past the column.
      if (pos + m > n)
        Rf_error("option 'shift_columns': the cluster sizes exceed nobs");
      // Written as a negated equality so that a NaN fails in a cluster of two or more rows.
      for (long i = 1; i < m; ++i)
        if (!(col[pos + i] == col[pos]))
          Rf_error("option 'shift_columns': column %d is not constant within "
                   "cluster %ld", j, c + 1);
      pos += m;
    }
  }
}

void cluster_values(const double *xmat, int32 nobs, long j,
                    const int32 *clussize, const long *start, long nclus,
                    double *x) {
  const double *col = xmat + count(nobs) * j;
  for (long c = 0; c < nclus; ++c)
    x[c] = clussize[c] > 0 ? col[start[c]] : 0.0;
}

void beta_prior(const BaselineModel &m, long j, double &prec, double &mean) {
  prec = 0.0;
  mean = 0.0;
  // A missing or infinite sd keeps the flat prior; an sd of 2 gives precision 0.25.
  if (m.beta_sd != nullptr && std::isfinite(m.beta_sd[j])) {
    prec = 1.0 / (m.beta_sd[j] * m.beta_sd[j]);
    mean = m.beta_mean[j];
  }
}

void shift_coefficient(Baseline &b, const BaselineModel &m, long j, double d,
                       const BaselineOut &o, const Iteration &itn) {
  const long nb = count(m.ncov);
  b.beta[j] += d;
  b.beta_c[j] = b.beta[j];
  // Recomputed from beta in full, so repeated shifts build up no rounding error in xb.
  matvec(m.xmat, b.beta, count(m.nobs), nb, b.xb);
  if (itn.save) o.betachain[j + nb * itn.col] = b.beta[j];
}

}  // namespace icf
