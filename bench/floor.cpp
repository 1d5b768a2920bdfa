// The arithmetic floor of one sampler iteration, for the benchmarks.
//
// An iteration of either sampler must, at the least, evaluate the nobs-long
// loops of powers, logarithms, exponentials and products that its blocks
// prescribe: the baseline mixture at both interval ends (2 nobs x ncomp
// multiply-adds per evaluation), the log likelihood sum (2 powers and one
// logarithm per observation), the relative hazards (one exponential per
// observation), the covariate product xmat beta (nobs x ncov multiply-adds),
// the covariate-only survival (one exponential and two powers per
// observation) and the per-observation log likelihood of the cluster test
// (one exponential, two powers and one logarithm per observation).  This file
// runs exactly those loops, in the samplers' number per iteration, on the
// same data and with the same flags, and nothing else: no random draws, no
// O(ncoef^2) or O(nclus) work, no bookkeeping.  The time of niter such
// iterations is the floor that the samplers' time is compared with.
//
// Count per iteration, kestrel (mhfr_), with every phifrraw proposal inside
// [-20, 20] (a proposal outside is dropped unevaluated; the runner passes the
// number a run actually evaluated):
//   phiraw    ncoef   x (mixture + loglik)
//   tau       1 loglik
//   ksilogit  1 mixture + 1 loglik
//   beta      ncov    x (product + relhaz + loglik)
//   logsigma  1 relhaz + 1 loglik
//   phifrraw  ncoeffr x (relhaz + loglik)
//   taufr     1 loglik
//   frail     1 covariate-only survival + 2 per-observation logliks,
//             then the refresh: 1 relhaz + 1 loglik
// that is (ncoef + 1) mixtures, ncoef + ncov + ncoeffr + 5 logliks,
// ncov + ncoeffr + 2 relhaz, ncov products, 1 survival, 2 per-observation
// logliks.  With ncoef = ncoeffr = 20, ncov = 3: 21, 48, 25, 3, 1, 2.
//
// Count per iteration, harrier (mhfrln_):
//   phiraw    ncoef   x (mixture + loglik)
//   tau       1 loglik
//   ksi       1 mixture + 1 loglik
//   beta      ncov    x (product + relhaz + loglik)
//   sigma     1 loglik (sigma does not enter the frailty terms: no relhaz)
//   frail     1 covariate-only survival + 2 per-observation logliks,
//             then the refresh: 1 relhaz + 1 loglik
// that is (ncoef + 1) mixtures, ncoef + ncov + 4 logliks, ncov + 1 relhaz,
// ncov products, 1 survival, 2 per-observation logliks.  With ncoef = 20,
// ncov = 3: 21, 27, 4, 3, 1, 2.
//
// Also here, for the memory measurement: routines that take the samplers'
// argument lists and do nothing, so that what R's .C itself costs can be
// subtracted, and a watcher of the heap in use.
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "common/frame.h"
#include "common/linalg.h"
#include "common/model.h"

namespace {

typedef std::int32_t int32;

// The loops are the libraries' own (common/model.h, common/linalg.h), so
// that the floor times exactly the arithmetic the samplers run, in the same
// code; only the bookkeeping around them is missing.
void mixture(const double *bl, const double *br, const double *gam, long n,
             long nc, double *sl, double *sr) {
  icf::mixture(bl, br, gam, nc, n, sl, sr);
}
double loglik(const double *sl, const double *sr, const double *r, long n) {
  return icf::loglik_sum(sl, sr, r, n);
}
void relhaz(const double *ft, const double *xb, long n, double *r) {
  icf::relhaz_update(ft, xb, n, r);
}
void product(const double *x, const double *b, long n, long p, double *y) {
  icf::matvec(x, b, n, p, y);
}
void survival(const double *xb, const double *sl, const double *sr, long n,
              double *vl, double *vr) {
  icf::survfunc1(xb, n, sl, sr, vl, vr);
}
void obsloglik(const double *ft, const double *vl, const double *vr, long n,
               double *ll) {
  icf::lpostfthet(ft, n, vl, vr, ll);
}

// The arrays of one run of the floor.
struct Floor {
  long n, nc, p;
  const double *bl, *br, *x, *gam, *ft;
  std::vector<double> b, bc, sl, sr, slc, src, xb, xbc, r, rc, vl, vr, ll,
      llc;
  double sink;

  Floor(long n_, long nc_, long p_, const double *bl_, const double *br_,
        const double *x_, const double *beta, const double *gam_,
        const double *ft_)
      : n(n_), nc(nc_), p(p_), bl(bl_), br(br_), x(x_), gam(gam_), ft(ft_),
        b(beta, beta + p_), bc(beta, beta + p_), sl(n_), sr(n_), slc(n_),
        src(n_), xb(n_), xbc(n_), r(n_), rc(n_), vl(n_), vr(n_), ll(n_),
        llc(n_), sink(0.0) {
    mixture(bl, br, gam, n, nc, sl.data(), sr.data());
    product(x, b.data(), n, p, xb.data());
    relhaz(ft, xb.data(), n, r.data());
  }

  // A candidate baseline, then its log likelihood.
  void baseline_candidate() {
    mixture(bl, br, gam, n, nc, slc.data(), src.data());
    sink += loglik(slc.data(), src.data(), r.data(), n);
  }
  // The log likelihood of the current state.
  void current() { sink += loglik(sl.data(), sr.data(), r.data(), n); }
  // A candidate beta element: product, relative hazards, log likelihood.
  void beta_candidate(long e) {
    bc[e] = b[e] + 0.01;
    product(x, bc.data(), n, p, xbc.data());
    relhaz(ft, xbc.data(), n, rc.data());
    sink += loglik(sl.data(), sr.data(), rc.data(), n);
    bc[e] = b[e];
  }
  // Candidate frailty terms: relative hazards, log likelihood.
  void frterm_candidate() {
    relhaz(ft, xb.data(), n, rc.data());
    sink += loglik(sl.data(), sr.data(), rc.data(), n);
  }
  // The cluster test's terms: covariate-only survival, then the
  // per-observation log likelihood for current and candidate frailty terms.
  void cluster_terms() {
    survival(xb.data(), sl.data(), sr.data(), n, vl.data(), vr.data());
    obsloglik(ft, vl.data(), vr.data(), n, ll.data());
    obsloglik(ft, vl.data(), vr.data(), n, llc.data());
    sink += ll[n / 2] + llc[n / 3];
  }
};

}  // namespace

// niter iterations of kestrel's floor; out gets a sum of everything formed,
// so that nothing is dead code.  nphifr is the number of phifrraw proposals
// evaluated over the whole run: niter x ncoeffr when every proposal lies in
// [-20, 20]; fewer when the run being compared dropped some, in which case
// they are spread evenly over the iterations.
ICF_EXPORT void floor_kestrel_(const int32 *niter, const int32 *nobs,
                               const int32 *ncomp, const int32 *ncov,
                               const int32 *ncoef, const int32 *nphifr,
                               const double *basleft, const double *basright,
                               const double *xmat, const double *beta,
                               const double *gam, const double *frterm,
                               double *out) {
  Floor f(*nobs, *ncomp, *ncov, basleft, basright, xmat, beta, gam, frterm);
  const long long total = *nphifr, ni = *niter;
  for (int32 it = 0; it < *niter; ++it) {
    for (int32 e = 0; e < *ncoef; ++e) f.baseline_candidate();  // phiraw
    f.current();                                                // tau
    f.baseline_candidate();                                     // ksilogit
    for (int32 e = 0; e < *ncov; ++e) f.beta_candidate(e);      // beta
    f.frterm_candidate();                                       // logsigma
    const long long nfr = (it + 1) * total / ni - it * total / ni;
    for (long long e = 0; e < nfr; ++e) f.frterm_candidate();   // phifrraw
    f.current();                                                // taufr
    f.cluster_terms();                                          // frail
    f.frterm_candidate();                                       // refresh
  }
  *out = f.sink;
}

// niter iterations of harrier's floor.
ICF_EXPORT void floor_harrier_(const int32 *niter, const int32 *nobs,
                               const int32 *ncomp, const int32 *ncov,
                               const int32 *ncoef, const double *basleft,
                               const double *basright, const double *xmat,
                               const double *beta, const double *gam,
                               const double *frterm, double *out) {
  Floor f(*nobs, *ncomp, *ncov, basleft, basright, xmat, beta, gam, frterm);
  for (int32 it = 0; it < *niter; ++it) {
    for (int32 e = 0; e < *ncoef; ++e) f.baseline_candidate();  // phiraw
    f.current();                                                // tau
    f.baseline_candidate();                                     // ksi
    for (int32 e = 0; e < *ncov; ++e) f.beta_candidate(e);      // beta
    f.current();                                                // sigma
    f.cluster_terms();                                          // frail
    f.frterm_candidate();                                       // refresh
  }
  *out = f.sink;
}

// Routines with the samplers' argument counts that do nothing.
#define ICF_P4 void *, void *, void *, void *
#define ICF_P13 ICF_P4, ICF_P4, ICF_P4, void *
ICF_EXPORT void noop52_(ICF_P13, ICF_P13, ICF_P13, ICF_P13) {}
ICF_EXPORT void noop39_(ICF_P13, ICF_P13, ICF_P13) {}

// The heap in use, sampled by a thread every 100 microseconds between
// heapwatch_start_ and heapwatch_stop_: the samplers hold their working
// storage for the whole call, so the peak catches it exactly (in bytes, not
// in pages as the resident size would).
namespace {

std::atomic<bool> watching(false);
std::atomic<double> heap_peak(0.0);
std::thread watcher;

double heap_in_use() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
  const struct mallinfo2 m = mallinfo2();
#else
  const struct mallinfo m = mallinfo();
#endif
  return static_cast<double>(m.uordblks) + static_cast<double>(m.hblkhd);
}

}  // namespace

ICF_EXPORT void heapwatch_start_(double *base) {
  *base = heap_in_use();
  heap_peak = *base;
  watching = true;
  watcher = std::thread([] {
    while (watching) {
      const double u = heap_in_use();
      if (u > heap_peak) heap_peak = u;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
}

ICF_EXPORT void heapwatch_stop_(double *peak) {
  watching = false;
  if (watcher.joinable()) watcher.join();
  const double u = heap_in_use();
  if (u > heap_peak) heap_peak = u;
  *peak = heap_peak;
}
