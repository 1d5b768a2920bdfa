// The mixture of the component survival curves at the interval ends,
//     out_i = sum_k bas(i, k) gam_k,
// each element summed from 0.0 in increasing k (ARCHITECTURE.md,
// "Invariants").  The kernels below keep exactly that arithmetic for every
// element; they only choose how many elements are formed at once (vector
// registers of the processor at hand) and in which order the elements are
// visited, neither of which changes a bit.
#ifndef ICFRAIL_MIXTURE_H
#define ICFRAIL_MIXTURE_H

#include <cstdint>

namespace icf {

// out_i for rows r0 <= i < r1 of a column-major matrix with leading
// dimension ld and nc columns.
void mix_range(const double *bas, long ld, long r0, long r1,
               const double *gam, long nc, double *out);

// out_u = sum_k row_u[k ld] gam_k for u in [u0, u1): the same sum for rows
// given by the address of their first element.
void mix_rows(const double *const *row, long ld, long u0, long u1,
              const double *gam, long nc, double *out);

// The distinct rows among the rows of basleft and basright: when visits are
// shared (scheduled visits, rounded times, open intervals) many observations
// have bitwise the same component values at an interval end, and the mixture
// is formed once per distinct row, then copied to each observation.  Equal
// inputs give equal bits, so this changes nothing in the results.
struct BasisRows {
  long nrow;               // distinct rows, 0 when the mixture runs in full
  const double **row;      // first element of each distinct row
  std::int32_t *left;      // observation i's left row: row[left[i]]
  std::int32_t *right;     // and its right row
  double *value;           // the mixture at each distinct row
};

// Finds the distinct rows.  Where they are more than half as many as the
// observations (nearly all distinct, as with continuous inspection times)
// nothing is kept and nrow is 0: the full mixture is then as cheap, and the
// storage stays at two int32 and about two doubles per observation at most.
void find_rows(const double *basleft, const double *basright, long nobs,
               long ncomp, BasisRows &rows);
void free_rows(BasisRows &rows);

// surv0left and surv0right from the weights gam, by whichever of the two
// forms rows allows; in parallel where a thread scope allows (threads.h).
void mix_baseline(const double *basleft, const double *basright,
                  const double *gam, long ncomp, long nobs,
                  const BasisRows *rows, double *surv0left,
                  double *surv0right);

// The same in pieces, for a loop that consumes the values as they are
// formed: mix_distinct forms the values at the distinct rows, where there
// are any; mix_baseline_range then forms those of observations [j0, j1) on
// the calling thread.
struct BaselineMix {
  const double *basleft, *basright, *gam;
  long ncomp, nobs;
  const BasisRows *rows;
  double *surv0left, *surv0right;
};
void mix_distinct(const double *gam, long ncomp, long nobs,
                  const BasisRows &rows);
void mix_baseline_range(const BaselineMix &bm, long j0, long j1);

}  // namespace icf

#endif
