/*
 * Computes, for the left and right end of every observation, the sum of its basis values weighted
 * by gam. When find_rows has found few enough distinct basis rows, mix_distinct forms one sum per
 * distinct row and mix_baseline_range copies it to the observations by index; otherwise mix_range
 * sums the columns directly in blocks of rows. find_rows must run before the first use of the
 * table, and mix_distinct again after each change of gam, before any range is read. Components are
 * added in increasing order on every path.
 */
#include "common/mixture.h"

#include <cstring>

#include "common/model.h"
#include "common/storage.h"
#include "common/threads.h"

// Vector code for the instruction sets of x86-64 processors, chosen when the
// library is loaded (function multi-versioning); every other machine, and a
// compiler without it, gets the same code compiled for its baseline.
#if defined(ICF_HAVE_CLONES) && defined(__x86_64__)
#define ICF_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define ICF_CLONES
#endif

namespace icf {

namespace {

// Rows per block: the block's sums stay in the first-level cache while the
// columns stream past.
constexpr long block_rows = 256;

#if defined(__GNUC__)
// block_rows must stay a multiple of lanes: a full block of 256 rows is then exactly 32 vectors,
// the size of acc in mix_range.
constexpr long lanes = 8;
typedef double lanes_t __attribute__((vector_size(lanes * sizeof(double))));
#endif

}  // namespace

// out is indexed by the row number in the matrix, not from r0, so calls on disjoint ranges write
// disjoint elements and can share one output array. With nc = 0 the rows are set to 0.
ICF_CLONES void mix_range(const double *bas, long ld, long r0, long r1,
                          const double *gam, long nc, double *out) {
  for (long b0 = r0; b0 < r1; b0 += block_rows) {
    const long m = (r1 - b0 < block_rows) ? r1 - b0 : block_rows;
#if defined(__GNUC__)
    // Rows that do not fill a vector go through tail: a block of 100 rows has 12 vectors and 4
    // tail rows, 96 to 99.
    const long mv = m / lanes;
    lanes_t acc[block_rows / lanes];
    double tail[lanes];
    for (long c = 0; c < mv; ++c) acc[c] = lanes_t{};
    for (long i = mv * lanes; i < m; ++i) tail[i - mv * lanes] = 0.0;
    // Four components per pass over the block, added one after another in
    // increasing k: each sum is formed in the same order as one component
    // per pass, with a quarter of the loads and stores of the sums.
    long k = 0;
    for (; k + 4 <= nc; k += 4) {
      const double g0 = gam[k], g1 = gam[k + 1], g2 = gam[k + 2],
                   g3 = gam[k + 3];
      const lanes_t gv0 = {g0, g0, g0, g0, g0, g0, g0, g0};
      const lanes_t gv1 = {g1, g1, g1, g1, g1, g1, g1, g1};
      const lanes_t gv2 = {g2, g2, g2, g2, g2, g2, g2, g2};
      const lanes_t gv3 = {g3, g3, g3, g3, g3, g3, g3, g3};
      const double *col0 = bas + k * ld + b0, *col1 = col0 + ld,
                   *col2 = col1 + ld, *col3 = col2 + ld;
      for (long c = 0; c < mv; ++c) {
        lanes_t x0, x1, x2, x3;
        // memcpy loads the vector without assuming that the column is aligned to 64 bytes, which
        // dereferencing a lanes_t pointer would require.
        std::memcpy(&x0, col0 + c * lanes, sizeof x0);
        std::memcpy(&x1, col1 + c * lanes, sizeof x1);
        std::memcpy(&x2, col2 + c * lanes, sizeof x2);
        std::memcpy(&x3, col3 + c * lanes, sizeof x3);
        lanes_t a = acc[c];
        // The four products are added in separate statements on purpose; summing them first and
        // adding the total would change the rounding.
        a += x0 * gv0;
        a += x1 * gv1;
        a += x2 * gv2;
        a += x3 * gv3;
        acc[c] = a;
      }
      for (long i = mv * lanes; i < m; ++i) {
        double t = tail[i - mv * lanes];
        t += col0[i] * g0;
        t += col1[i] * g1;
        t += col2[i] * g2;
        t += col3[i] * g3;
        tail[i - mv * lanes] = t;
      }
    }
    // Takes the one to three components left over from the passes of four: with nc = 10,
    // components 8 and 9.
    for (; k < nc; ++k) {
      const double g = gam[k];
      const lanes_t gv = {g, g, g, g, g, g, g, g};
      const double *col = bas + k * ld + b0;
      for (long c = 0; c < mv; ++c) {
        lanes_t x;
        std::memcpy(&x, col + c * lanes, sizeof x);
        acc[c] += x * gv;
      }
      for (long i = mv * lanes; i < m; ++i) tail[i - mv * lanes] += col[i] * g;
    }
    for (long c = 0; c < mv; ++c)
      std::memcpy(out + b0 + c * lanes, &acc[c], sizeof acc[c]);
    for (long i = mv * lanes; i < m; ++i) out[b0 + i] = tail[i - mv * lanes];
#else
    double acc[block_rows];
    for (long i = 0; i < m; ++i) acc[i] = 0.0;
    for (long k = 0; k < nc; ++k) {
      const double g = gam[k];
      const double *col = bas + k * ld + b0;
      for (long i = 0; i < m; ++i) acc[i] += col[i] * g;
    }
    for (long i = 0; i < m; ++i) out[b0 + i] = acc[i];
#endif
  }
}

// Here the rows are scattered, so each is reached by a pointer to its first element, with
// component k lying k * ld further on.
ICF_CLONES void mix_rows(const double *const *row, long ld, long u0, long u1,
                         const double *gam, long nc, double *out) {
  long u = u0;
#if defined(__GNUC__)
  for (; u + lanes <= u1; u += lanes) {
    lanes_t acc = lanes_t{};
    for (long k = 0; k < nc; ++k) {
      lanes_t x;
      for (long l = 0; l < lanes; ++l) x[l] = row[u + l][k * ld];
      const double g = gam[k];
      const lanes_t gv = {g, g, g, g, g, g, g, g};
      acc += x * gv;
    }
    std::memcpy(out + u, &acc, sizeof acc);
  }
#endif
  // Handles the last rows, fewer than eight, and all rows where the vector loop is not compiled.
  for (; u < u1; ++u) {
    double s = 0.0;
    for (long k = 0; k < nc; ++k) s += row[u][k * ld] * gam[k];
    out[u] = s;
  }
}

// The leading dimension is nobs because the row pointers lead into the full basis matrices. rows
// is const, but the array behind rows.value is overwritten.
void mix_distinct(const double *gam, long ncomp, long nobs,
                  const BasisRows &rows) {
  mix_rows(rows.row, nobs, 0, rows.nrow, gam, ncomp, rows.value);
}

void mix_baseline_range(const BaselineMix &bm, long j0, long j1) {
  const BasisRows *rows = bm.rows;
  if (rows != nullptr && rows->nrow > 0) {
    const double *v = rows->value;
    const std::int32_t *il = rows->left, *ir = rows->right;
    // Reads the sums left by mix_distinct and computes nothing, so sums from an earlier gam would
    // be copied without notice.
    for (long i = j0; i < j1; ++i) {
      bm.surv0left[i] = v[il[i]];
      bm.surv0right[i] = v[ir[i]];
    }
    return;
  }
  for (long r0 = j0; r0 < j1; r0 += block_rows) {
    const long r1 = r0 + block_rows < j1 ? r0 + block_rows : j1;
    mix_range(bm.basleft, bm.nobs, r0, r1, bm.gam, bm.ncomp, bm.surv0left);
    mix_range(bm.basright, bm.nobs, r0, r1, bm.gam, bm.ncomp, bm.surv0right);
  }
}

void mix_baseline(const double *basleft, const double *basright,
                  const double *gam, long ncomp, long nobs,
                  const BasisRows *rows, double *surv0left,
                  double *surv0right) {
  const BaselineMix bm = {basleft, basright, gam,       ncomp,
                          nobs,    rows,     surv0left, surv0right};
  const bool distinct = rows != nullptr && rows->nrow > 0;
  // The sums per distinct row must be complete before the loop starts, since any block may look up
  // any of them.
  if (distinct) mix_distinct(gam, ncomp, nobs, *rows);
  // Blocks of observations, shared between threads; a block's values are
  // the same whichever thread forms them.
  const long nblock = (nobs + block_rows - 1) / block_rows;
  parallel_for(nblock, distinct ? nobs / 8 : nobs * ncomp / 4, [=](long b) {
    // The last block is cut at nobs: 1,000 observations make 4 blocks, the last one covering rows
    // 768 to 999.
    const long r0 = b * block_rows;
    mix_baseline_range(bm, r0, r0 + block_rows < nobs ? r0 + block_rows : nobs);
  });
}

namespace {

// The bits of row i (elements i, i + ld, ...), hashed.
std::uint64_t row_hash(const double *p, long ld, long nc) {
  std::uint64_t h = 0x9e3779b97f4a7c15ULL;
  for (long k = 0; k < nc; ++k) {
    std::uint64_t x;
    std::memcpy(&x, p + k * ld, sizeof x);
    h ^= x + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
  }
  return h;
}

// Compares bits, not values, to agree with row_hash: +0 and -0 count as different rows, and NaNs
// with the same bits as equal.
bool same_row(const double *a, const double *b, long ld, long nc) {
  for (long k = 0; k < nc; ++k)
    if (std::memcmp(a + k * ld, b + k * ld, sizeof(double)) != 0) return false;
  return true;
}

}  // namespace

// Numbers the distinct rows of both matrices in order of first appearance. The table points into
// basleft and basright, so they must outlive it and keep their values. Arrays already held by rows
// are not released here; call free_rows first.
void find_rows(const double *basleft, const double *basright, long nobs,
               long ncomp, BasisRows &rows) {
  rows = BasisRows{0, nullptr, nullptr, nullptr, nullptr};
  if (nobs < 2 || ncomp < 1) return;
  // The table is kept only if the 2 * nobs rows have at most nobs / 2 distinct ones, a quarter of
  // them.
  const long most = nobs / 2;
  // Open addressing at a load of at most one half.
  long cap = 1;
  while (cap < 2 * most + 2) cap *= 2;
  // For nobs = 1000, most is 500 and cap is 1024. At least half of the slots stay empty, so the
  // probing below always ends.
  std::int32_t *slot =
      static_cast<std::int32_t *>(take_bytes(cap * sizeof(std::int32_t)));
  for (long s = 0; s < cap; ++s) slot[s] = -1;
  rows.row = static_cast<const double **>(
      take_bytes((most + 1) * sizeof(const double *)));
  rows.left = static_cast<std::int32_t *>(
      take_bytes(2 * nobs * sizeof(std::int32_t)));
  rows.right = rows.left + nobs;
  long nu = 0;
  bool full = false;
  for (long j = 0; j < 2 * nobs && !full; ++j) {
    const double *p = j < nobs ? basleft + j : basright + (j - nobs);
    // cap is a power of two, so the mask keeps the slot number within 0 to cap - 1, also when
    // probing wraps round.
    long s = static_cast<long>(row_hash(p, nobs, ncomp) & (cap - 1));
    while (slot[s] >= 0 && !same_row(rows.row[slot[s]], p, nobs, ncomp))
      s = (s + 1) & (cap - 1);
    if (slot[s] < 0) {
      // One distinct row too many ends the search; the unfinished table is then freed and nrow
      // stays 0, which sends the callers to mix_range.
      if (nu == most) {
        full = true;
        break;
      }
      slot[s] = static_cast<std::int32_t>(nu);
      rows.row[nu++] = p;
    }
    rows.left[j] = slot[s];
  }
  give_back(slot);
  if (full) {
    free_rows(rows);
    return;
  }
  // nrow is set only once the table is complete. The values have room now but hold no sums until
  // mix_distinct runs.
  rows.nrow = nu;
  rows.value = take_doubles(nu);
}

// rows.right lies in the same allocation as rows.left and must not be given back separately. The
// reset leaves nrow at 0, so a later mix takes the direct path.
void free_rows(BasisRows &rows) {
  give_back(rows.row);
  give_back(rows.left);
  give_back(rows.value);
  rows = BasisRows{0, nullptr, nullptr, nullptr, nullptr};
}

}  // namespace icf
