// The frailty block, which closes the iteration.
//
// A cluster's frailty enters only its own observations' likelihood terms and
// its own normal kernel, so every cluster is proposed at once, the
// likelihood terms are formed once for the current and once for the
// candidate frailties, and each cluster is then tested on its own terms.  The
// refresh rebuilds frterm, relhaz and logpost from the current state, in
// one pass.
//
// The clusters go through the block in chunks (common/clusters.h): the
// normal draws and the tests' uniforms in cluster order, then each chunk's
// terms, kernels and acceptance probabilities, shared between threads, and
// the tests again in cluster order, each chunk's as soon as its
// probabilities are formed (the draw order: ARCHITECTURE.md, "Invariants").
// The library's generator draws nothing between a cluster's uniform and its
// test, so drawing the uniforms with the normals gives each test its own.
//
// Outside the frailties' adaptation window a cluster's acceptance
// probability is read by its test only, and a candidate whose test
// certainly fails, by a bound of its two sums from an approximation of its
// rows' terms (common/certify.h), is rejected without its terms
// (ARCHITECTURE.md, "Invariants", rule 8): the terms of the clusters left
// are formed as before, and every outcome keeps its bits.
#include <cmath>

#include "common/certify.h"
#include "common/model.h"
#include "common/threads.h"
#include "harrier/mhfrln.h"
#include "harrier/model.h"

namespace har {

namespace {

// The candidates of clusters [c0, c1) and their tests' uniforms; a
// proposal beyond [-limit, limit] is clamped to the bound (a NaN stays
// NaN).
void propose_frailties(State &s, double frail_limit, long c0, long c1) {
  for (long c = c0; c < c1; ++c) {
    const double z = icf::normrnd();
    double xc = icf::propose(s.frail[c], s.step_frail[c], set_frail.propfac, z);
    if (xc < -frail_limit)
      xc = -frail_limit;
    else if (xc > frail_limit)
      xc = frail_limit;
    s.frail_c[c] = xc;
    s.frail_u[c] = icf::unifrnd();
  }
}

// Whether this iteration's cluster tests may be certified: outside the
// adaptation window of the frailties, in the power form, where the
// processor has the approximation's kernels.
bool certifying(const Run &r, const icf::Iteration &itn) {
  return !icf::reads_accprob(itn, set_frail) && !r.m.log_powers &&
         icf::certify_clusters();
}

// Each cluster's acceptance probability, into frail_a, from the chunk's
// candidate frailty terms and kernels and the terms of its observations
// under both frailties; with cert, clusters whose tests certainly fail are
// marked in certified instead, and no terms are formed for them.
void chunk_probabilities(Run &r, const icf::ClusterChunk &ch, bool cert) {
  const Data &d = r.d;
  State &s = r.s;
  icf::Baseline &b = r.b;
  fthetx_range(s.frail_c, d.clussize, ch.c0, ch.c1, s.clus.start[ch.c0],
               s.frterm_c);
  f0bs_range(s.frail_c, ch.c0, ch.c1, s.sigma, s.frlogdens_c);
  // The survival values given the covariates go where the baseline keeps
  // its candidates' (free until the next baseline candidate).
  if (cert) {
    const icf::FrailtyRows fr = {b.xb,          b.surv0left,   b.surv0right,
                                 s.frterm,      s.frterm_c,    b.surv0left_c,
                                 b.surv0right_c, s.loglik,     s.loglik_c,
                                 s.cert_g,      s.cert_g_c,    s.clus.start,
                                 d.clussize,    r.m.nobs};
    icf::certified_frailty_terms(fr, ch, s.frlogdens, s.frlogdens_c,
                                 s.frail_u, s.certified);
  } else {
    icf::frailty_terms(b.xb, ch.j0, ch.j1, b.surv0left, b.surv0right,
                       s.frterm, s.frterm_c, b.surv0left_c, b.surv0right_c,
                       s.loglik, s.loglik_c, b.logs);
    for (long c = ch.c0; c < ch.c1; ++c) s.certified[c] = 0;
  }
  for (long c = ch.c0; c < ch.c1; ++c) {
    if (s.certified[c]) continue;
    double scand = 0.0, scur = 0.0;
    const long pos = s.clus.start[c];
    for (long k = 0; k < d.clussize[c]; ++k) {
      scand += s.loglik_c[pos + k];
      scur += s.loglik[pos + k];
    }
    const double dlp = ((scand + s.frlogdens_c[c]) - scur) - s.frlogdens[c];
    s.frail_a[c] = icf::accprob(dlp);
  }
}

// The tests of clusters [c0, c1), in cluster order; the count of certified
// rejections into *ncert.
void test_frailties(Run &r, const icf::Iteration &itn, long c0, long c1,
                    long *ncert) {
  State &s = r.s;
  const long ncl = icf::count(r.d.nclus);
  for (long c = c0; c < c1; ++c) {
    // A certified rejection's probability is read by nothing outside the
    // adaptation window; its uniform is > 0.
    const double a = s.certified[c] ? 0.0 : s.frail_a[c];
    *ncert += s.certified[c];
    if (s.frail_u[c] <= a) {
      ++r.o.frailacc[c];
      s.frail[c] = s.frail_c[c];
      s.frlogdens[c] = s.frlogdens_c[c];
    } else {
      s.frail_c[c] = s.frail[c];
    }
    if (itn.save) r.o.frailchain[c + ncl * itn.col] = s.frail[c];
    icf::adapt(s.step_frail[c], set_frail, a, itn);
    icf::trace_step(r.o.frailstep, c, ncl, itn, s.step_frail[c].step);
  }
}

}  // namespace

void frail_block(Run &r, const icf::Iteration &itn) {
  const Data &d = r.d;
  State &s = r.s;
  const icf::Clusters &cl = s.clus;
  const bool cert = certifying(r, itn);
  long ncert = 0;
  icf::parallel_pipeline(
      cl.nchunk, 10L * r.m.nobs,
      [&](long k) {
        propose_frailties(s, r.opt.frail_limit, cl.chunk_first[k],
                          cl.chunk_first[k + 1]);
      },
      [&](long k) { chunk_probabilities(r, icf::cluster_chunk(cl, k), cert); },
      [&](long k) {
        test_frailties(r, itn, cl.chunk_first[k], cl.chunk_first[k + 1],
                       &ncert);
      });
  if (cert) icf::count_clusters(icf::count(d.nclus), ncert);
  s.kernel_sum_of = nullptr;  // the tests wrote frlogdens in place
  FrailtyTermWork w(s.frail, d.clussize, s.clus.start, s.frterm);
  const icf::ClusterPass pass = {&s.clus, w.work()};
  refresh_logpost(r, &pass);
}

}  // namespace har
