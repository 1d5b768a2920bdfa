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

}  // namespace icf

#endif
