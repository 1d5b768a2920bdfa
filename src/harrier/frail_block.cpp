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
// normal draws in cluster order, then each chunk's terms, kernels and
// acceptance probabilities, shared between threads, and the tests again in
// cluster order, each chunk's as soon as its probabilities are formed (the
// draw order: ARCHITECTURE.md, "Invariants").
#include <cmath>

#include "common/model.h"
#include "common/threads.h"
#include "harrier/mhfrln.h"
#include "harrier/model.h"

namespace har {

namespace {

// The candidates of clusters [c0, c1); a proposal beyond [-limit, limit] is
// clamped to the bound (a NaN stays NaN).
void propose_frailties(State &s, double frail_limit, long c0, long c1) {
  for (long c = c0; c < c1; ++c) {
    const double z = icf::normrnd();
    double xc = icf::propose(s.frail[c], s.step_frail[c], set_frail.propfac, z);
    if (xc < -frail_limit)
      xc = -frail_limit;
    else if (xc > frail_limit)
      xc = frail_limit;
    s.frail_c[c] = xc;
  }
}

// Each cluster's acceptance probability, into frail_a, from the chunk's
// candidate frailty terms and kernels and the terms of its observations
// under both frailties.
void chunk_probabilities(Run &r, const icf::ClusterChunk &ch) {
  const Data &d = r.d;
  State &s = r.s;
  icf::Baseline &b = r.b;
  fthetx_range(s.frail_c, d.clussize, ch.c0, ch.c1, s.clus.start[ch.c0],
               s.frterm_c);
  f0bs_range(s.frail_c, ch.c0, ch.c1, s.sigma, s.frlogdens_c);
  // The survival values given the covariates go where the baseline keeps
  // its candidates' (free until the next baseline candidate).
  icf::frailty_terms(b.xb, ch.j0, ch.j1, b.surv0left, b.surv0right,
                     s.frterm, s.frterm_c, b.surv0left_c, b.surv0right_c,
                     s.loglik, s.loglik_c, b.logs);
  for (long c = ch.c0; c < ch.c1; ++c) {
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

// The tests of clusters [c0, c1), in cluster order.
void test_frailties(Run &r, const icf::Iteration &itn, long c0, long c1) {
  State &s = r.s;
  const long ncl = icf::count(r.d.nclus);
  for (long c = c0; c < c1; ++c) {
    const double a = s.frail_a[c];
    if (icf::passes(a)) {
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
  icf::parallel_pipeline(
      cl.nchunk, 10L * r.m.nobs,
      [&](long k) {
        propose_frailties(s, r.opt.frail_limit, cl.chunk_first[k],
                          cl.chunk_first[k + 1]);
      },
      [&](long k) { chunk_probabilities(r, icf::cluster_chunk(cl, k)); },
      [&](long k) {
        test_frailties(r, itn, cl.chunk_first[k], cl.chunk_first[k + 1]);
      });
  FrailtyTermWork w(s.frail, d.clussize, s.clus.start, s.frterm);
  const icf::ClusterPass pass = {&s.clus, w.work()};
  refresh_logpost(r, &pass);
}

}  // namespace har
