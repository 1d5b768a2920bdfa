// The cluster-frailty block, which closes the iteration.
//
// A cluster's frailty enters only its own observations' likelihood terms and
// its own grid density, so all clusters are proposed at once, the likelihood
// terms of every observation are formed once for the current and once for
// the candidate frailties, and each cluster is then tested on its own terms.
// The tests are exact whatever the outcome of the others.  The refresh that
// follows brings frdens, lpfr, frterm, relhaz and logpost up to date.
//
// The clusters go through the block in chunks (common/clusters.h): the
// normal draws and the tests' uniforms in cluster order, then each chunk's
// terms, densities and acceptance probabilities, shared between threads,
// and the tests again in cluster order, each chunk's as soon as its
// probabilities are formed (the draw order: ARCHITECTURE.md,
// "Invariants").  The library's generator draws nothing between a
// cluster's uniform and its test, so drawing the uniforms with the normals
// gives each test its own.  Outside the frailties' adaptation window a
// cluster whose test certainly fails is rejected without its terms
// (certified_frailty_terms, common/model.h; "Invariants", rule 8).
#include <cmath>

#include "common/certify.h"
#include "common/model.h"
#include "common/threads.h"
#include "kestrel/mhfr.h"
#include "kestrel/model.h"

namespace kes {

namespace {

// The candidates of clusters [c0, c1) and their tests' uniforms.  A
// proposal off the grid is replaced by the current frailty (and still
// tested, so it still costs one uniform).
void propose_frailties(State &s, long c0, long c1) {
  for (long c = c0; c < c1; ++c) {
    const double z = icf::normrnd();
    const double xc = icf::propose(s.frail[c], s.step_frail[c], 1.0, z);
    s.frail_c[c] = (xc < -frail_limit || xc > frail_limit) ? s.frail[c] : xc;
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

// Each cluster's acceptance probability, into cdens (which holds nothing
// else after this), from the chunk's candidate frailty terms, the terms of
// its observations under both frailties and the densities of both; with
// cert, clusters whose tests certainly fail are marked in certified
// instead, and no terms are formed for them.
void chunk_probabilities(Run &r, const icf::ClusterChunk &ch, bool cert) {
  const Data &d = r.d;
  State &s = r.s;
  icf::Baseline &b = r.b;
  const Grid &g = s.grid;
  fthetx_range(s.frail_c, g.frmean, g.frsd, s.sigma, d.clussize, ch.c0, ch.c1,
               s.clus.start[ch.c0], s.frterm_c);
  f0bs_range(s.frail_c, s.thetafr, ch.c0, ch.c1, d.ngrid, s.gridstep,
             s.frdens_c);
  // The density terms carry the Jacobian frsd, which cancels in each
  // difference up to rounding; they wait in cdens and cdens_c.
  for (long c = ch.c0; c < ch.c1; ++c) {
    s.cdens[c] = std::log(s.frdens[c] * g.frsd);
    s.cdens_c[c] = std::log(s.frdens_c[c] * g.frsd);
  }
  // The survival values given the covariates go where the baseline keeps
  // its candidates' (free until the next baseline candidate).
  if (cert) {
    const icf::FrailtyRows fr = {b.xb,          b.surv0left,   b.surv0right,
                                 s.frterm,      s.frterm_c,    b.surv0left_c,
                                 b.surv0right_c, s.loglik,     s.loglik_c,
                                 s.cert_g,      s.cert_g_c,    s.clus.start,
                                 d.clussize,    r.m.nobs};
    icf::certified_frailty_terms(fr, ch, s.cdens, s.cdens_c, s.frail_u,
                                 s.certified);
  } else {
    icf::frailty_terms(b.xb, ch.j0, ch.j1, b.surv0left, b.surv0right,
                       s.frterm, s.frterm_c, b.surv0left_c, b.surv0right_c,
                       s.loglik, s.loglik_c, b.logs);
    for (long c = ch.c0; c < ch.c1; ++c) s.certified[c] = 0;
  }
  for (long c = ch.c0; c < ch.c1; ++c) {
    if (s.certified[c]) continue;
    const double cd = s.cdens[c], cd_c = s.cdens_c[c];
    double scand = 0.0, scur = 0.0;
    for (long k = 0; k < d.clussize[c]; ++k) {
      scand += s.loglik_c[s.clus.start[c] + k];
      scur += s.loglik[s.clus.start[c] + k];
    }
    // Computed as written even for a replaced proposal, where it is the
    // rounding residue of ((S + c) - S) - c rather than exactly 0.
    s.cdens[c] = icf::accprob(((scand + cd_c) - scur) - cd);
    // The target has no mass off the grid, so a proposal there is a
    // rejection.  Read as a probability of 1, it drives the step of a
    // cluster whose data push its frailty against an end of the grid (both
    // eyes failing in the first months) up until about 44% of its proposals
    // leave the grid and almost none of the others is accepted (steps of
    // 90 to 240 on a grid of width 12, 3-6% of moves, on survival's
    // diabetic); those clusters' frailty terms, the grid's tail and sigma
    // then crawl together.  A candidate equal to the current frailty moves
    // nothing whatever its test says, so only the adaptation reads this.
    if (r.opt.offgrid_rejects && s.frail_c[c] == s.frail[c]) s.cdens[c] = 0.0;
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
    const double a = s.certified[c] ? 0.0 : s.cdens[c];
    *ncert += s.certified[c];
    const bool moved = s.frail_c[c] != s.frail[c];
    if (s.frail_u[c] <= a) {
      if (moved) {
        s.frail[c] = s.frail_c[c];
        ++r.o.frailacc[c];
      }
    } else if (moved) {
      s.frail_c[c] = s.frail[c];
    }
    if (itn.save) r.o.frailchain[c + ncl * itn.col] = s.frail[c];
    icf::adapt(s.step_frail[c], set_frail, a, itn);
    icf::trace_step(r.o.frailstep, c, ncl, itn, s.step_frail[c].step);
  }
}

}  // namespace

void frail_block(Run &r, const icf::Iteration &itn) {
  const icf::Clusters &cl = r.s.clus;
  const bool cert = certifying(r, itn);
  long ncert = 0;
  icf::parallel_pipeline(
      cl.nchunk, 10L * r.m.nobs,
      [&](long k) {
        propose_frailties(r.s, cl.chunk_first[k], cl.chunk_first[k + 1]);
      },
      [&](long k) { chunk_probabilities(r, icf::cluster_chunk(cl, k), cert); },
      [&](long k) {
        test_frailties(r, itn, cl.chunk_first[k], cl.chunk_first[k + 1],
                       &ncert);
      });
  if (cert) icf::count_clusters(icf::count(r.d.nclus), ncert);
  frailty_refresh(r);
}

}  // namespace kes
