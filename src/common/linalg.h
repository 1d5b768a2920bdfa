// Matrix-vector products of the model.
//
// Every product is a plain double-precision loop: element i starts at 0.0 and
// adds a(i, j) * x(j) in increasing j.  Running the loop column by column
// keeps exactly that order for every element (and streams through the
// column-major matrix), so the results are the same bits on every machine;
// no BLAS, no reassociation, no partial sums.
#ifndef ICFRAIL_LINALG_H
#define ICFRAIL_LINALG_H

namespace icf {

// y = a x, a is nrow x ncol column-major.
inline void matvec(const double *a, const double *x, long nrow, long ncol,
                   double *y) {
  for (long i = 0; i < nrow; ++i) y[i] = 0.0;
  for (long j = 0; j < ncol; ++j) {
    const double xj = x[j];
    const double *aj = a + j * nrow;
    for (long i = 0; i < nrow; ++i) y[i] += aj[i] * xj;
  }
}

}  // namespace icf

#endif
