// mhfrln_: harrier's sampler, one chain per call.
//
// Metropolis-within-Gibbs for the proportional-hazards model with log-normal
// cluster frailties: one-at-a-time adaptive random-walk steps for phiraw,
// logit(ksi), beta, log(sigma) and the frailties, and a gamma draw for tau
// from iteration 101 on.  The run state is carved out of one block obtained
// at the start of the call.
#include "harrier/exports.h"
#include "harrier/mhfrln.h"

#include <cmath>

#include "common/linalg.h"
#include "common/model.h"
#include "common/shift_move.h"
#include "common/storage.h"
#include "harrier/model.h"

namespace har {

static_assert(brate == static_cast<double>(0.001f), "");
static_assert(tau_early == static_cast<double>(0.1f), "");
static_assert(set_phiraw.floorroot == static_cast<double>(0.03162278f), "");
static_assert(set_ksilogit.floorroot == static_cast<double>(0.031623f), "");
static_assert(set_logsigma.floorroot == static_cast<double>(0.03162f), "");
static_assert(set_frail.steproot == static_cast<double>(0.6f), "");
static_assert(set_frail.step == static_cast<double>(0.36f), "");

namespace {

void carve(icf::Arena &a, Run &r) {
  const Data &d = r.d;
  State &s = r.s;
  const long ncl = icf::count(d.nclus);
  const long nterm = icf::term_length(d.clussize, d.nclus, r.m.nobs);
  icf::carve_baseline(a, r.m, 0, r.b);
  icf::carve_baseline_block(a, r.m, r.opt.baseline_block, r.blk);
  icf::carve_anchor(a, r.m, r.anc);
  s.frail = a.take<double>(ncl);
  s.frail_c = a.take<double>(ncl);
  s.frlogdens = a.take<double>(ncl);
  s.frlogdens_c = a.take<double>(ncl);
  s.frterm = a.take<double>(nterm);
  s.frterm_c = a.take<double>(nterm);
  s.loglik = a.take<double>(nterm);
  s.loglik_c = a.take<double>(nterm);
  s.frail_a = a.take<double>(ncl);
  s.frail_u = a.take<double>(ncl);
  const long ncert = r.m.log_powers ? 0 : nterm;
  s.cert_g = a.take<double>(ncert);
  s.cert_g_c = a.take<double>(ncert);
  s.certified = a.take<unsigned char>(ncl);
  icf::carve_clusters(a, d.nclus, s.clus);
  s.step_frail = a.take<icf::RwStep>(ncl);
  const long njump = r.opt.jump_move ? ncl : 0;
  s.jump_mean = a.take<double>(njump);
  s.jump_prec = a.take<double>(njump);
  s.jump_mean_c = a.take<double>(njump);
  s.jump_prec_c = a.take<double>(njump);
  s.jump_d1 = a.take<double>(njump);
  s.jump_d2 = a.take<double>(njump);
  s.shift_x = a.take<double>(r.opt.nshift * ncl);
}

// Start-up, in the order of the model: no random draw is made.
void start(Run &r, const Start &st) {
  const Data &d = r.d;
  State &s = r.s;
  const long ncl = icf::count(d.nclus);

  icf::start_baseline(r.b, r.m, r.o.base, st.phiraw, st.beta, st.ksilogit,
                      st.tau, set_phiraw, set_ksilogit, set_beta);
  icf::start_baseline_block(r.blk, r.m, r.opt);
  icf::start_anchor(r.anc, r.m, r.opt.block_adapt);
  *r.o.sigmaacc = 0;
  icf::zero_counts(r.o.frailacc, ncl);
  for (long c = 0; c < ncl; ++c) s.step_frail[c] = icf::start_step(set_frail);
  s.step_sigma = icf::start_step(set_logsigma);
  s.step_scale = icf::start_log_step(set_scale);
  if (r.opt.scale_move) *r.o.scaleacc = 0;
  if (r.opt.jump_move) *r.o.jumpacc = *r.o.jumpmade = 0;
  s.jump_idle = false;
  icf::zero_counts(r.o.shiftacc, r.opt.nshift);
  s.logsigma = st.logsigma;
  s.sigma = std::exp(s.logsigma);
  icf::copy_doubles(st.frail, ncl, s.frail);
  icf::set_clusters(d.clussize, d.nclus, r.m.nobs, s.clus);
  for (long k = 0; k < r.opt.nshift; ++k)
    icf::cluster_values(r.m.xmat, r.m.nobs, r.opt.shift_columns[k] - 1,
                        d.clussize, s.clus.start, ncl, s.shift_x + k * ncl);

  // No log posterior yet: the refresh below must not take the recorded
  // likelihood terms for current.
  s.logpost = std::nan("");
  icf::evaluate_baseline(r.b, r.m);
  f0bsupdate(s.frail, d.nclus, s.sigma, s.frlogdens);
  s.kernel_sum_of = nullptr;
  s.lpfr = lpfr_in_force(r.opt, d.nclus, s.sigma);
  fthetxupdate(s.frail, d.nclus, d.clussize, s.frterm);
  refresh_logpost(r);
}

// The start-up lines of mhfrln_: the log posterior before and after its
// floor, and the starting coefficients.
void report_start(Run &r, const double *beta, double logpost_raw) {
  icf::console("Likelihood at the start: ", 25, &logpost_raw, 1);
  icf::console("coeff_cur: ", 10, beta, r.m.ncov);
  icf::console("Likelihood at the start: ", 25, &r.s.logpost, 1);
}

// Every step state into column col of its trace.
void trace_final(Run &r, long col) {
  icf::Iteration itn;
  itn.trace = col;
  icf::trace_baseline(r.b, r.m, r.o.base, itn);
  State &s = r.s;
  const long ncl = icf::count(r.d.nclus);
  if (!r.opt.no_frailty) {
    icf::trace_step(r.o.sigmastep, 0, 1, itn, s.step_sigma.step);
    for (long c = 0; c < ncl; ++c)
      icf::trace_step(r.o.frailstep, c, ncl, itn, s.step_frail[c].step);
  }
  if (r.opt.scale_move)
    icf::trace_step(r.o.scalestep, 0, 1, itn, s.step_scale.step);
}

// The jump move runs in every iteration of the adaptation; after it, in
// every jump_every-th only if it accepted no jump during the adaptation
// (on caries it accepts none in 30,000 tries, and costs a tenth of an
// iteration; on diabetic it accepts a few hundred, and sigma's tail ESS
// falls from 850 to 100 when it runs in a tenth of the iterations).  The
// choice is made once, when the adaptation ends, so that the kernel of the
// kept draws is fixed.
bool jump_now(Run &r, const icf::Iteration &itn) {
  if (itn.it < itn.nadapt) return true;
  if (itn.it == itn.nadapt) r.s.jump_idle = *r.o.jumpacc == 0;
  return !r.s.jump_idle || itn.it % r.opt.jump_every == 0;
}

// The frailty side of the interweaving move of the anchors' location
// (common/anchor_move.h): every frailty, the cluster's frailty term, moves
// by delta, and its normal density enters the candidate's log posterior.
// frail_c, frlogdens_c and frterm_c equal the current arrays outside a
// test, as the frailty block expects.
struct AnchorFrail {
  Run &r;
  bool propose(double delta) {
    State &s = r.s;
    const Data &d = r.d;
    for (long c = 0; c < icf::count(d.nclus); ++c) {
      s.frail_c[c] = s.frail[c] + delta;
      if (!(std::fabs(s.frail_c[c]) <= r.opt.frail_limit)) return false;
    }
    f0bsupdate(s.frail_c, d.nclus, s.sigma, s.frlogdens_c);
    fthetxupdate(s.frail_c, d.nclus, d.clussize, s.frterm_c);
    return true;
  }
  const double *frterm_c() const { return r.s.frterm_c; }
  double logpost(double sum) const {
    const State &s = r.s;
    return logpost_from(sum, r.b.lptau, r.b.lpksi, s.lpfr, s.frlogdens_c,
                        r.d.nclus);
  }
  void keep() {
    State &s = r.s;
    icf::swap(s.frail, s.frail_c);
    icf::swap(s.frlogdens, s.frlogdens_c);
    icf::swap(s.frterm, s.frterm_c);
    drop();
  }
  void drop() {
    State &s = r.s;
    const Data &d = r.d;
    icf::copy_doubles(s.frail, icf::count(d.nclus), s.frail_c);
    icf::copy_doubles(s.frlogdens, icf::count(d.nclus), s.frlogdens_c);
    icf::copy_doubles(s.frterm, icf::count(r.m.nobs), s.frterm_c);
  }
};

// The frailty side of the move of sigma with the baseline and beta
// (common/anchor_move.h): the frailties scaled with sigma, as in the scale
// move (scale_move.cpp), whose Jacobian (sigma_c / sigma)^nclus cancels
// their normal density's change; the candidate arrays equal the current
// ones outside a test, as in AnchorFrail.
struct AnchorSigma {
  Run &r;
  double jac = 0.0;
  double logsigma() const { return r.s.logsigma; }
  bool propose(double logsigma_c) {
    State &s = r.s;
    const Data &d = r.d;
    const long ncl = icf::count(d.nclus);
    s.logsigma_c = logsigma_c;
    s.sigma_c = std::exp(logsigma_c);
    if (!(s.sigma_c > 0.0 && std::isfinite(s.sigma_c))) return false;
    const double ratio = s.sigma_c / s.sigma;
    for (long c = 0; c < ncl; ++c) {
      s.frail_c[c] = s.frail[c] * ratio;
      if (!(std::fabs(s.frail_c[c]) <= r.opt.frail_limit)) return false;
    }
    fthetxupdate(s.frail_c, d.nclus, d.clussize, s.frterm_c);
    f0bsupdate(s.frail_c, d.nclus, s.sigma_c, s.frlogdens_c);
    s.lpfr_c = lpfr_in_force(r.opt, d.nclus, s.sigma_c);
    jac = static_cast<double>(ncl) * (s.logsigma_c - s.logsigma);
    return true;
  }
  const double *frterm_c() const { return r.s.frterm_c; }
  double logjac() const { return jac; }
  double logpost(double sum, double lpksi) const {
    const State &s = r.s;
    return logpost_from(sum, r.b.lptau, lpksi, s.lpfr_c, s.frlogdens_c,
                        r.d.nclus);
  }
  void keep() {
    State &s = r.s;
    s.logsigma = s.logsigma_c;
    s.sigma = s.sigma_c;
    s.lpfr = s.lpfr_c;
    icf::swap(s.frail, s.frail_c);
    icf::swap(s.frlogdens, s.frlogdens_c);
    icf::swap(s.frterm, s.frterm_c);
    drop();
  }
  void drop() { AnchorFrail{r}.drop(); }
};

void run_chain(Run &r, icf::Monitor &mon, icf::ThreadTeam &team) {
  const Data &d = r.d;
  icf::Baseline &b = r.b;
  const LogPost lp{r};
  AnchorFrail frail{r};
  AnchorSigma spread{r};
  // Adaptation ends at the nearest integer to (2 niter) / 6 in single
  // precision.
  const float nf = static_cast<float>(d.niter);
  icf::Iteration itn;
  itn.nadapt = icf::round_float((nf + nf) / 6.0f);
  itn.col = -1;
  icf::SaveList saves = icf::save_list(d.isave, d.nsave, r.opt.thin_traces);
  int32 last = 1;
  for (int32 it = 2; it <= d.niter; ++it) {
    icf::begin_iteration(itn, saves, it);
    icf::phiraw_block(b, r.m, set_phiraw, itn, r.o.base, r.s.logpost, lp);
    icf::tau_step(b, r.m, tau_early, itn, r.o.base, r.s.logpost, lp);
    icf::ksi_step(b, r.m, set_ksilogit, itn, r.o.base, r.s.logpost, lp);
    icf::baseline_block_moves(b, r.m, r.blk, itn, r.o.base, r.s.logpost, lp);
    if (!r.opt.no_frailty)
      icf::anchor_sigma_move(b, r.m, r.anc, itn, r.s.logpost, spread);
    icf::anchor_moves(b, r.m, r.anc, itn, r.o.base, r.s.logpost, lp);
    if (!r.opt.no_frailty) icf::anchor_shift(b, r.m, r.anc, itn, r.s.logpost, frail);
    icf::beta_block(b, r.m, r.s.frterm, set_beta, itn, r.o.base, r.s.logpost,
                    lp);
    // Without frailty the frailties stay at 0 and sigma where it started.
    if (!r.opt.no_frailty) {
      sigma_step(r, itn);
      if (r.opt.scale_move) scale_move(r, itn);
      if (r.opt.jump_move && jump_now(r, itn)) jump_move(r, itn);
      if (r.opt.nshift > 0) shift_move(r, itn);
      frail_block(r, itn);
    }
    last = it;
    team.pace();
    if (mon.stop_after(it)) break;
  }
  if (saves.thin && last >= 2) trace_final(r, icf::final_trace(saves));
}

}  // namespace

double LogPost::operator()(double lptau, const double *surv0left,
                           const double *surv0right, double lpksi,
                           const double *relhaz) const {
  const State &s = r.s;
  return logpostfr(lptau, surv0left, surv0right, lpksi, s.lpfr, s.frlogdens,
                   r.d.nclus, relhaz, r.m.nobs);
}

double LogPost::from_loglik(double s, double lptau, double lpksi) const {
  const State &st = r.s;
  if (st.kernel_sum_of != st.frlogdens) {
    st.kernel_sum = kernel_sum(st.frlogdens, r.d.nclus);
    st.kernel_sum_of = st.frlogdens;
  }
  return logpost_with(s, lptau, lpksi, st.lpfr, st.kernel_sum);
}

void refresh_logpost(Run &r, const icf::ClusterPass *pass) {
  icf::Baseline &b = r.b;
  const double s =
      icf::refresh_loglik(b, r.m, r.s.frterm, r.s.logpost, pass);
  r.s.logpost = LogPost{r}.from_loglik(s, b.lptau, b.lpksi);
  b.loglik_at = r.s.logpost;
}

double logpost_current(const Run &r) {
  const icf::Baseline &b = r.b;
  return LogPost{r}(b.lptau, b.surv0left, b.surv0right, b.lpksi, b.relhaz);
}

icf::Options library_options() {
  // sigma^2 inverse-gamma(ashape, brate), tau gamma(ashape, brate); harrier
  // has no taufr, whose entry only fills the slot.
  return icf::default_options(ashape, brate, ashape, brate, ashape, brate);
}

icf::ChainEnd sample(Run &r, const Start &st, icf::Monitor &mon,
                     bool report) {
  icf::model_priors(r.m, r.opt);
  r.m.log_powers = r.opt.log_powers;
  // The distinct rows first: the search's working storage is given back
  // before the run's block is taken.
  icf::ChainKernels kernels(r.m);
  icf::anchor_keep_rows(r.anc, r.m);
  // The pairs' logarithms are those of the baseline itself, not of the
  // values conditioned on entry.
  const icf::SurvPairs pairs(r.m.rows, icf::count(r.m.nobs),
                             r.m.log_powers && r.m.basentry == nullptr);
  icf::Arena sizing;
  carve(sizing, r);
  void *block = icf::take_bytes(sizing.used());
  icf::Arena arena(block);
  carve(arena, r);
  r.b.logs.pairs = r.b.logs_c.pairs = pairs.kept();
  // The threads once every allocation that can fail (with an R error, which
  // would leave past the team's end) has been made.
  icf::ThreadTeam team(r.opt.threads, r.opt.pace_threads);

  start(r, st);
  icf::ChainEnd end;
  end.logpost_start = r.s.logpost;
  // The floor only matters to the tests of the first phiraw block: the tau
  // step finds logpost away from the value its likelihood sum was recorded
  // with and recomputes it in full.  A NaN is left alone.
  if (r.s.logpost <= -100000.0) r.s.logpost = -100000.0;
  if (report) report_start(r, st.beta, end.logpost_start);
  icf::rndstart();
  run_chain(r, mon, team);
  icf::rndend();
  icf::give_back(block);
  end.interrupted = mon.interrupted();
  end.threads = team.size();
  end.threaded_iterations = team.threaded_iterations();
  end.helped_loops = team.helped_loops();
  return end;
}

}  // namespace har

// The arguments, in their positions: harrier/mhfrln_args.h.
ICF_EXPORT void mhfrln_(ICF_MHFRLN_ARGS(ICF_PARAM, ICF_NEXT_PARAM)) {
  har::Run r;
  r.opt = har::library_options();
  r.m = {*ncoef,   *nweight, *ncomp,  *nobs,    *ncov,
         phitrans, phimean,  wbasis,  penmat,   basleft,
         basright, xmat,     har::ashape, har::brate};

  har::Data &d = r.d;
  d.niter = *niter;
  d.isave = isave;
  d.nsave = *nsave;  // saving reads no more of isave than this
  d.nclus = *nclus;
  d.clussize = clussize;

  r.o.base = {phirawchain, phirawstep, phirawacc, tauchain, ksichain,
              ksistep,     ksiacc,     betachain, betastep, betaacc};
  har::Out &o = r.o;
  o.sigmachain = sigmachain;
  o.sigmastep = sigmastep;
  o.sigmaacc = sigmaacc;
  o.frailchain = frailchain;
  o.frailstep = frailstep;
  o.frailacc = frailacc;
  o.scalestep = nullptr;
  o.scaleacc = nullptr;
  o.jumpacc = nullptr;
  o.jumpmade = nullptr;
  o.shiftacc = nullptr;

  const har::Start st = {phiraw, frail, beta, *ksilogit, *logsigma, *tau};
  icf::Monitor never;
  har::sample(r, st, never, true);
}
