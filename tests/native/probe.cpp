// Test-only access to a library's own uniform generator, to the draws of
// the bridge routines that return them, to the clock count, to the
// chunks of the clusters and to the likelihood terms of the default
// sampler's arithmetic.
//
// Linked with all of a library's objects into a probe library that the test
// setup builds and that is never installed: the draws come from the real
// generator code, and the probe's generator is the one its sampler uses.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "common/certify.h"
#include "common/clusters.h"
#include "common/frame.h"
#include "common/linalg.h"
#include "common/mixture.h"
#include "common/model.h"
#include "common/uniform.h"

#include "common/exports.h"

#ifdef ICF_PROBE_KESTREL
namespace kes {
void seed_from_count(icf::int32 c, icf::int32 *seed);
icf::int32 count_of_time(std::uint32_t sec, std::uint32_t usec);
}
#endif

// The values of the bridge routines that return their draw, which .C
// cannot see; call them between rndstart_ and rndend_.
ICF_EXPORT void normdraw_(double *out) { *out = normrnd_(); }

ICF_EXPORT void betadraw2_(const double *a, const double *b, double *out) {
  *out = betarnd2_(a, b);
}

// n uniform draws.
ICF_EXPORT void unifdraw_(const icf::int32 *n, double *out) {
  for (icf::int32 i = 0; i < *n; ++i) out[i] = icf::unifrnd();
}

// The twelve state words, as signed 32-bit integers.
ICF_EXPORT void unifstate_(icf::int32 *words) {
  std::uint32_t w[icf::seed_size];
  icf::state_copy(w);
  for (int i = 0; i < icf::seed_size; ++i) words[i] = static_cast<icf::int32>(w[i]);
}

// nthreads threads each make ndraws draws at once; thread t writes its draws
// to out[t * ndraws + k] in the order it made them.
ICF_EXPORT void unifthreads_(const icf::int32 *nthreads,
                             const icf::int32 *ndraws, double *out) {
  std::vector<std::thread> pool;
  for (icf::int32 t = 0; t < *nthreads; ++t)
    pool.emplace_back([t, ndraws, out]() {
      for (icf::int32 k = 0; k < *ndraws; ++k)
        out[static_cast<long>(t) * *ndraws + k] = icf::unifrnd();
    });
  for (auto &th : pool) th.join();
}

// The chunks of nclus clusters of the given sizes over nobs observations:
// the number of chunks, and for each its first cluster and first
// observation and the cluster and observation after its last (nclus
// entries each), each chunk's own, so that a gap or an overlap between one
// chunk's end and the next one's start shows.
ICF_EXPORT void clusterchunks_(const icf::int32 *clussize,
                               const icf::int32 *nclus,
                               const icf::int32 *nobs, icf::int32 *nchunk,
                               double *first_cluster, double *first_obs,
                               double *end_cluster, double *end_obs) {
  const long nc = icf::count(*nclus);
  std::vector<long> start(nc), chunk_first(nc + 1);
  icf::Clusters cl;
  cl.start = start.data();
  cl.chunk_first = chunk_first.data();
  icf::set_clusters(clussize, *nclus, *nobs, cl);
  *nchunk = static_cast<icf::int32>(cl.nchunk);
  for (long k = 0; k < cl.nchunk; ++k) {
    const icf::ClusterChunk ch = icf::cluster_chunk(cl, k);
    first_cluster[k] = static_cast<double>(ch.c0);
    first_obs[k] = static_cast<double>(ch.j0);
    end_cluster[k] = static_cast<double>(ch.c1);
    end_obs[k] = static_cast<double>(ch.j1);
  }
}

// The likelihood terms of nobs observations in the default sampler's
// arithmetic, through the sampler's own routines: the logarithms of the
// baseline values (a, d), each term and their sum.
ICF_EXPORT void logterms_(const icf::int32 *nobs, const double *surv0left,
                          const double *surv0right, const double *relhaz,
                          double *a, double *d, double *term, double *sum) {
  const icf::SurvLogs lg = {a, d};
  icf::surv_logs(surv0left, surv0right, *nobs, lg);
  *sum = icf::loglik_terms(surv0left, surv0right, relhaz, *nobs, term,
                           nullptr, nullptr, lg);
}

// The same logarithms of the mixture basleft gam, basright gam (nobs rows,
// ncomp columns) formed as a chain forms them: over the distinct pairs of
// basis rows where it keeps them (npair of them, 0 where it keeps none),
// into a_pairs, d_pairs, and observation by observation into a, d.
ICF_EXPORT void pairlogs_(const icf::int32 *nobs, const icf::int32 *ncomp,
                          const double *basleft, const double *basright,
                          const double *gam, double *a_pairs, double *d_pairs,
                          double *a, double *d, icf::int32 *npair) {
  const long n = icf::count(*nobs), nc = icf::count(*ncomp);
  std::vector<double> sl(n), sr(n);
  icf::BasisRows rows;
  icf::find_rows(basleft, basright, n, nc, rows);
  const icf::BasisRows *rp = rows.nrow > 0 ? &rows : nullptr;
  {
    const icf::SurvPairs pairs(rp, n, true);
    *npair = static_cast<icf::int32>(pairs.npair);
    icf::mix_baseline(basleft, basright, gam, nc, n, rp, sl.data(), sr.data());
    icf::surv_logs(sl.data(), sr.data(), *nobs,
                   icf::SurvLogs{a_pairs, d_pairs, pairs.kept()});
  }
  icf::surv_logs(sl.data(), sr.data(), *nobs, icf::SurvLogs{a, d, nullptr});
  icf::free_rows(rows);
}

// The approximate likelihood sum of certified rejection and its bound
// (common/certify.h), from the survival values (way 0) or from their kept
// logarithms (way 1); ok is 0 where the rows have no bound.
ICF_EXPORT void approxloglik_(const icf::int32 *nobs, const double *sl,
                              const double *sr, const double *r,
                              const icf::int32 *way, double *sum,
                              double *bound, icf::int32 *ok) {
  const long n = icf::count(*nobs);
  icf::ApproxSum a;
  if (*way == 0) {
    a = icf::approx_loglik(sl, sr, r, n);
  } else {
    std::vector<double> la(n), lq(n);
    icf::approx_surv_logs(sl, sr, n, la.data(), lq.data());
    a = icf::approx_loglik_logs(la.data(), lq.data(), r, n);
  }
  *sum = a.sum;
  *bound = a.bound;
  *ok = a.ok ? 1 : 0;
}

// The approximation's kernels narrowed to width *w (certify_width; -1: the
// processor's own); *native receives the processor's width.
ICF_EXPORT void certifywidth_(const icf::int32 *w, icf::int32 *native) {
  *native = icf::certify_width(*w);
}

// The frailty blocks' certified cluster tests (common/certify.h) for
// clusters of clussize rows laid out one after another: each row's terms
// under r1 and r2 (the current and the candidate relative hazards) from
// survival values sl, sr (with *inner, from sl^rx and sr^rx as pow forms
// them), each cluster's approximate sums and bounds
// (cluster_sums; ok 0 where there is none) and whether its test with
// kernels k, k_c and uniform u certainly fails (cluster_fails).
ICF_EXPORT void approxclusters_(const icf::int32 *nclus,
                                const icf::int32 *clussize, const double *sl,
                                const double *sr, const icf::int32 *inner,
                                const double *rx, const double *r1,
                                const double *r2, const double *k,
                                const double *k_c, const double *u,
                                double *sum1, double *bound1, icf::int32 *ok1,
                                double *sum2, double *bound2, icf::int32 *ok2,
                                icf::int32 *fails) {
  const long ncl = icf::count(*nclus);
  long n = 0;
  for (long c = 0; c < ncl; ++c) n += clussize[c];
  std::vector<double> t1(r1, r1 + n), t2(r2, r2 + n), g1(n), g2(n);
  icf::approx_row_terms(sl, sr, *inner ? rx : nullptr, n, n, t1.data(),
                        g1.data(), t2.data(), g2.data());
  long j0 = 0;
  for (long c = 0; c < ncl; ++c) {
    const long j1 = j0 + clussize[c];
    const icf::ApproxSum a = icf::cluster_sums(t1.data(), g1.data(), j0, j1);
    const icf::ApproxSum b = icf::cluster_sums(t2.data(), g2.data(), j0, j1);
    sum1[c] = a.sum;
    bound1[c] = a.bound;
    ok1[c] = a.ok ? 1 : 0;
    sum2[c] = b.sum;
    bound2[c] = b.bound;
    ok2[c] = b.ok ? 1 : 0;
    fails[c] = icf::cluster_fails(a, b, k[c], k_c[c], u[c], std::log(u[c]));
    j0 = j1;
  }
}

// The candidates bounded and certified rejected since the probe was loaded,
// whether this processor certifies any, and the clusters of the frailty
// blocks bounded and certified rejected.
ICF_EXPORT void certifycounts_(double *out) {
  long c[5];
  icf::certify_counts(c);
  for (int i = 0; i < 5; ++i) out[i] = static_cast<double>(c[i]);
}

// The banded products of a grid evaluation, through the sampler's own
// routines, for the nrow x ncol column-major a and x: y = a x over each
// row's band (row_bands, matvec_band), the square a's quadratic form x' a x
// over its bands (0 unless nrow = ncol), and standbase of x on the basis a
// called twice with the last exponentials kept (ExpMemo), first for x0,
// then for x, into phi, and the number of rows whose argument the second
// call found unchanged, into nread.
ICF_EXPORT void bandproducts_(const icf::int32 *nrow, const icf::int32 *ncol,
                              const double *a, const double *x,
                              const double *x0, double *y, double *quad,
                              double *phi, icf::int32 *nread) {
  const long nr = icf::count(*nrow), nc = icf::count(*ncol);
  std::vector<icf::RowBand> band(nr);
  icf::row_bands(a, nr, nc, band.data());
  icf::matvec_band(a, x, nr, nc, band.data(), y);
  *quad = nr == nc ? icf::quadupdate(x, a, *ncol, band.data()) : 0.0;
  std::vector<double> arg(nr, std::nan("")), val(nr), work(nr);
  icf::ExpMemo memo = {arg.data(), val.data()};
  icf::standbase(x0, a, *ncol, *nrow, phi, work.data(), band.data(), &memo);
  const std::vector<double> before = arg;
  icf::standbase(x, a, *ncol, *nrow, phi, work.data(), band.data(), &memo);
  // a row whose argument has the bits of the first call's kept them
  *nread = 0;
  for (long i = 0; i < nr; ++i)
    if (std::memcmp(&before[i], &arg[i], sizeof(double)) == 0) ++*nread;
}

#ifdef ICF_PROBE_KESTREL
// The seed that the clock seeding puts for clock count c.
ICF_EXPORT void clockseed_(const icf::int32 *c, icf::int32 *seed) {
  kes::seed_from_count(*c, seed);
}

// The clock count of a wall-clock reading of sec seconds and usec
// microseconds (each taken modulo 2^32).
ICF_EXPORT void clockcount_(const double *sec, const double *usec,
                            icf::int32 *count) {
  *count = kes::count_of_time(static_cast<std::uint32_t>(*sec),
                              static_cast<std::uint32_t>(*usec));
}
#endif
