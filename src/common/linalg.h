// Matrix-vector products of the model.
//
// Every product is a plain double-precision loop: element i starts at 0.0 and
// adds a(i, j) * x(j) in increasing j.  Running the loop column by column
// keeps exactly that order for every element and streams through the
// column-major matrix (the rules on sums: ARCHITECTURE.md, "Invariants").
#ifndef ICFRAIL_LINALG_H
#define ICFRAIL_LINALG_H

namespace icf {

// Rows i0 <= i < i1 of y = a x, a column-major with leading dimension ld
// and ncol columns: each y_i summed from 0.0 in increasing column, the
// rows in the inner loop (vector registers take several rows at once
// without changing any row's sum).
inline void matvec_rows(const double *a, const double *x, long ld, long i0,
                        long i1, long ncol, double *y) {
  for (long i = i0; i < i1; ++i) y[i] = 0.0;
  for (long j = 0; j < ncol; ++j) {
    const double xj = x[j];
    const double *aj = a + j * ld;
    for (long i = i0; i < i1; ++i) y[i] += aj[i] * xj;
  }
}

// y = a x, a is nrow x ncol column-major.
inline void matvec(const double *a, const double *x, long nrow, long ncol,
                   double *y) {
  matvec_rows(a, x, nrow, 0, nrow, ncol, y);
}

// The columns [lo, hi) of a matrix row outside which its elements are
// zero (lo = hi for a row of zeros).
struct RowBand {
  long lo, hi;
};

// Each row's band of the nrow x ncol column-major a.
inline void row_bands(const double *a, long nrow, long ncol, RowBand *band) {
  for (long i = 0; i < nrow; ++i) {
    long lo = 0, hi = ncol;
    while (lo < hi && a[i + lo * nrow] == 0.0) ++lo;
    while (hi > lo && a[i + (hi - 1) * nrow] == 0.0) --hi;
    band[i] = {lo, hi};
  }
}

// Whether every x_j is a finite number (x - x is 0 for those alone).
inline bool all_finite(const double *x, long n) {
  for (long j = 0; j < n; ++j)
    if (!(x[j] - x[j] == 0.0)) return false;
  return true;
}

// y = a x with the same bits as matvec, each row summed over its band only,
// for banded matrices such as a B-spline basis or a difference penalty.
// Where x_j is finite, a zero a(i, j) gives the product +0 or -0, and
// adding either to a sum started at +0.0 leaves it unchanged (under
// rounding to nearest such a sum is never -0), so leaving those terms out
// changes no bit; the others are added in increasing column, as matvec
// adds them.  A non-finite x_j (0 x Inf is NaN) takes matvec itself, as
// does band = nullptr.
inline void matvec_band(const double *a, const double *x, long nrow,
                        long ncol, const RowBand *band, double *y) {
  if (band == nullptr || !all_finite(x, ncol)) {
    matvec(a, x, nrow, ncol, y);
    return;
  }
  for (long i = 0; i < nrow; ++i) {
    double v = 0.0;
    for (long j = band[i].lo; j < band[i].hi; ++j) v += a[i + j * nrow] * x[j];
    y[i] = v;
  }
}

}  // namespace icf

#endif
