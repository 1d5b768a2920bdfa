// mhfr_: kestrel's sampler, one chain per call.
//
// Metropolis-within-Gibbs for the proportional-hazards model with a grid
// frailty distribution: one-at-a-time adaptive random-walk steps for phiraw,
// logit(ksi), beta, log(sigma), phifrraw and the cluster frailties, and gamma
// draws for the precisions tau and taufr from iteration 101 on.  The whole
// run state is carved out of one block obtained at the start of the call; the
// model routines are called in their internal forms on that storage.
#include "kestrel/exports.h"
#include "kestrel/mhfr.h"

#include <cmath>

#include "common/linalg.h"
#include "common/model.h"
#include "common/shift_move.h"
#include "common/storage.h"
#include "kestrel/model.h"

namespace kes {

static_assert(set_phiraw.floorroot == static_cast<double>(0.03162278f), "");
static_assert(set_ksilogit.steproot == static_cast<double>(0.6f), "");
static_assert(set_ksilogit.step == static_cast<double>(0.36f), "");
static_assert(set_ksilogit.floorroot == static_cast<double>(0.031623f), "");
static_assert(set_logsigma.steproot == static_cast<double>(0.7f), "");
static_assert(set_logsigma.step == static_cast<double>(0.49f), "");
static_assert(set_logsigma.floorroot == static_cast<double>(0.03162f), "");
static_assert(set_phifrraw.floorroot == static_cast<double>(0.31623f), "");

namespace {

// Assigns every array of the run state; with an arena that has no block it
// only adds up the sizes.
void carve(icf::Arena &a, Run &r) {
  const Data &d = r.d;
  State &s = r.s;
  const long ncf = icf::count(d.ncoeffr), ng = icf::count(d.ngrid);
  const long ncl = icf::count(d.nclus);
  const long nterm = icf::term_length(d.clussize, d.nclus, r.m.nobs);
  icf::carve_baseline(a, r.m, ncf + ng, r.b);
  icf::carve_baseline_block(a, r.m, r.opt.baseline_block, r.blk);
  icf::carve_anchor(a, r.m, r.anc);
  carve_grid_block(a, r);
  s.phifrraw = a.take<double>(ncf);
  s.phifrraw_c = a.take<double>(ncf);
  s.phifr_c = a.take<double>(ncf);
  s.thetafr = a.take<double>(ng);
  s.thetafr_c = a.take<double>(ng);
  s.frail = a.take<double>(ncl);
  s.frail_c = a.take<double>(ncl);
  s.frdens = a.take<double>(ncl);
  s.frdens_c = a.take<double>(ncl);
  s.frterm = a.take<double>(nterm);
  s.frterm_c = a.take<double>(nterm);
  s.loglik = a.take<double>(nterm);
  s.loglik_c = a.take<double>(nterm);
  s.cdens = a.take<double>(ncl);
  s.cdens_c = a.take<double>(ncl);
  s.frail_u = a.take<double>(ncl);
  const long ncert = r.m.log_powers ? 0 : nterm;
  s.cert_g = a.take<double>(ncert);
  s.cert_g_c = a.take<double>(ncert);
  s.certified = a.take<unsigned char>(ncl);
  icf::carve_clusters(a, d.nclus, s.clus);
  s.step_phifrraw = a.take<icf::RwStep>(ncf);
  s.step_frail = a.take<icf::RwStep>(ncl);
  s.shift_x = a.take<double>(r.opt.nshift * ncl);
  s.step_shift = a.take<icf::LogStep>(r.opt.nshift);
  const long nblock = shift_block_runs(r.opt) ? r.opt.nshift : 0;
  icf::carve_block(a, nblock, s.shift_am);
  s.shift_w = a.take<double>(nblock);
  const bool shape = r.opt.shape_moves > 0 || r.opt.ridge_moves > 0;
  s.shape_cum = a.take<double>(shape ? 2 * ng : 0);
  s.step_shape = a.take<icf::LogStep>(r.opt.shape_moves > 0 ? ncf : 0);
  const long nridge = r.opt.ridge_moves > 0 ? ncf + 1 : 0;
  s.ridge_mean = a.take<double>(nridge);
  s.ridge_co = a.take<double>(nridge * nridge);
  s.ridge_chol = a.take<double>(nridge * nridge);
  s.ridge_dx = a.take<double>(nridge);
  const long npartial = r.opt.partial_moves > 0 ? ncl : 0;
  s.partial_mean = a.take<double>(npartial);
  s.partial_co = a.take<double>(npartial);
  s.partial_w = a.take<double>(npartial);
  s.band_trans = a.take<icf::RowBand>(ncf);
  s.band_basis = a.take<icf::RowBand>(ng);
  s.band_pen = a.take<icf::RowBand>(ncf);
  s.grid_exps.arg = a.take<double>(ng);
  s.grid_exps.val = a.take<double>(ng);
}

// Start-up: no random draw is made.
void start(Run &r, const Start &st) {
  const Data &d = r.d;
  State &s = r.s;
  const long ncf = icf::count(d.ncoeffr), ncl = icf::count(d.nclus);

  icf::start_baseline(r.b, r.m, r.o.base, st.phiraw, st.beta, st.ksilogit,
                      d.tau0, set_phiraw, set_ksilogit, set_beta);
  icf::start_baseline_block(r.blk, r.m, r.opt);
  icf::start_anchor(r.anc, r.m, r.opt.block_adapt);
  icf::copy_doubles(st.phifrraw, ncf, s.phifrraw);
  icf::copy_doubles(st.phifrraw, ncf, s.phifrraw_c);
  icf::copy_doubles(st.frail, ncl, s.frail);
  icf::set_clusters(d.clussize, d.nclus, r.m.nobs, s.clus);
  s.taufr = d.taufr0;
  s.logsigma = st.logsigma;
  *r.o.sigmaacc = 0;
  icf::zero_counts(r.o.frailacc, ncl);
  icf::zero_counts(r.o.phifrrawacc, ncf);
  for (long e = 0; e < ncf; ++e)
    s.step_phifrraw[e] = icf::start_step(set_phifrraw);
  for (long c = 0; c < ncl; ++c) s.step_frail[c] = icf::start_step(set_frail);
  s.step_sigma = icf::start_step(set_logsigma);
  s.step_scale = icf::start_log_step(set_scale);
  if (r.opt.scale_move) *r.o.scaleacc = 0;
  icf::zero_counts(r.o.shiftacc, r.opt.nshift);
  if (shift_block_runs(r.opt)) {
    *r.o.shiftblockacc = *r.o.shiftblockmade = 0;
    icf::start_block(s.shift_am);
    s.shift_wu = {101, r.opt.block_adapt};
  }
  if (r.opt.shape_moves > 0) {
    icf::zero_counts(r.o.shapeacc, ncf);
    icf::zero_counts(r.o.shapemade, ncf);
    for (long e = 0; e < ncf; ++e) s.step_shape[e] = icf::start_log_step(set_shape);
  }
  if (r.opt.ridge_moves > 0) {
    *r.o.ridgeacc = 0;
    *r.o.ridgemade = 0;
    const long nr = ncf + 1;
    for (long j = 0; j < nr; ++j) s.ridge_mean[j] = 0.0;
    for (long j = 0; j < nr * nr; ++j) s.ridge_co[j] = s.ridge_chol[j] = 0.0;
    s.step_ridge = icf::start_log_step(set_ridge);
    s.step_pridge = icf::start_log_step(set_ridge);
    if (r.opt.partial_ridge_moves > 0) *r.o.pridgeacc = *r.o.pridgemade = 0;
  }
  s.ridge_n = 0.0;
  s.ridge_scale = 0.0;
  s.partial_n = 0.0;
  if (r.opt.partial_moves > 0) {
    *r.o.partialacc = 0;
    *r.o.partialmade = 0;
    for (long c = 0; c < ncl; ++c) {
      s.partial_mean[c] = s.partial_co[c] = 0.0;
      s.partial_w[c] =
          r.opt.partial_weight >= 0.0 ? r.opt.partial_weight : 0.5;
    }
    s.step_partial = icf::start_log_step(set_partial);
  }
  for (long k = 0; k < r.opt.nshift; ++k) {
    s.step_shift[k] = icf::start_log_step(set_shift);
    icf::cluster_values(r.m.xmat, r.m.nobs, r.opt.shift_columns[k] - 1,
                        d.clussize, s.clus.start, ncl, s.shift_x + k * ncl);
  }

  // A grid of fewer than two points has no spacing of its own; it then gets
  // the spacing 0.1 that the cell rule of the grid assumes.
  s.gridstep = d.ngrid >= 2 ? d.frgrid[1] - d.frgrid[0] : 0.1;
  s.shapetaufr = d.ncoeffr * 0.5 + r.opt.taufr_shape;
  const long ng = icf::count(d.ngrid);
  icf::row_bands(d.phifrtrans, ncf, ncf, s.band_trans);
  icf::row_bands(d.wbasisfr, ng, ncf, s.band_basis);
  icf::row_bands(d.penmatfr, ncf, ncf, s.band_pen);
  for (long g = 0; g < ng; ++g) s.grid_exps.arg[g] = std::nan("");
  start_grid_block(r);
  s.sigma = std::exp(s.logsigma);

  // No log posterior yet: the refresh below must not take the recorded
  // likelihood terms for current.
  s.logpost = std::nan("");
  // The model at the starting values.
  icf::evaluate_baseline(r.b, r.m);
  evaluate_grid(r, s.phifrraw, s.phifr_c, s.thetafr, s.grid, s.taufr);
  frailty_refresh(r);
}

// Every step state into column col of its trace.
void trace_final(Run &r, long col) {
  icf::Iteration itn;
  itn.trace = col;
  icf::trace_baseline(r.b, r.m, r.o.base, itn);
  State &s = r.s;
  const long ncf = icf::count(r.d.ncoeffr), ncl = icf::count(r.d.nclus);
  icf::trace_step(r.o.sigmastep, 0, 1, itn, s.step_sigma.step);
  for (long e = 0; e < ncf; ++e)
    icf::trace_step(r.o.phifrrawstep, e, ncf, itn, s.step_phifrraw[e].step);
  for (long c = 0; c < ncl; ++c)
    icf::trace_step(r.o.frailstep, c, ncl, itn, s.step_frail[c].step);
  if (r.opt.scale_move)
    icf::trace_step(r.o.scalestep, 0, 1, itn, s.step_scale.step);
  for (long k = 0; k < r.opt.nshift; ++k)
    icf::trace_step(r.o.shiftstep, k, r.opt.nshift, itn, s.step_shift[k].step);
}

}  // namespace

// Grid summaries from phifrraw: phifr, quadfr, thetafr, the moments, the
// moment penalty and lptaufr, in this order.
void evaluate_grid(Run &r, const double *phifrraw, double *phifr,
                   double *thetafr, Grid &g, double taufr) {
  const Data &d = r.d;
  State &s = r.s;
  icf::phiupdate(phifrraw, d.phifrtrans, d.wbasisfr, d.phifrmean, d.ncoeffr,
                 d.ngrid, phifr, r.b.work, s.band_trans, s.band_basis,
                 &s.grid_exps);
  g.quadfr = icf::quadupdate(phifr, d.penmatfr, d.ncoeffr, s.band_pen);
  thetafrupdate(phifr, d.wbasisfr, d.ncoeffr, d.ngrid, thetafr, s.band_basis);
  momentupdate(d.frgrid, d.ngrid, thetafr, &g.frmean, &g.frvar);
  g.frsd = std::sqrt(g.frvar);
  g.logfrsd = std::log(g.frsd);
  const double dv = g.frvar - 1.0;
  g.frpen = (g.frmean * g.frmean + dv * dv) * 100.0;
  g.lptaufr = icf::lptauupdate(taufr, g.quadfr, r.opt.taufr_shape,
                               r.opt.taufr_rate, d.ncoeffr);
}

double LogPost::operator()(double lptau, const double *surv0left,
                           const double *surv0right, double lpksi,
                           const double *relhaz) const {
  const State &s = r.s;
  return logpostfr(lptau, surv0left, surv0right, lpksi, s.lpfr, s.grid.frpen,
                   s.grid.logfrsd, s.grid.lptaufr, r.d.nclus, relhaz,
                   r.m.nobs);
}

double LogPost::from_loglik(double s, double lptau, double lpksi) const {
  const State &st = r.s;
  return logpost_from(s, lptau, lpksi, st.lpfr, st.grid.frpen,
                      st.grid.logfrsd, st.grid.lptaufr, r.d.nclus);
}

double logpost_current(const Run &r) {
  const icf::Baseline &b = r.b;
  return LogPost{r}(b.lptau, b.surv0left, b.surv0right, b.lpksi, b.relhaz);
}

// Everything that depends on the frailties, from the current state: frdens,
// lpfr, frterm, relhaz and logpost.  It closes every iteration.
void frailty_refresh(Run &r) {
  const Data &d = r.d;
  State &s = r.s;
  icf::Baseline &b = r.b;
  // cdens_c serves as working storage: the frailty block is done with it.
  GridFrailtyWork w(s.frail, s.thetafr, d.ngrid, s.gridstep, s.frdens,
                    s.cdens_c,
                    {s.grid.frmean, s.grid.frsd, s.sigma, d.clussize,
                     s.clus.start, s.frterm},
                    d.nclus);
  const icf::ClusterPass pass = {&s.clus, w.work()};
  const double sum = icf::refresh_loglik(b, r.m, s.frterm, s.logpost, &pass);
  s.frlogsum = w.logsum();
  s.lpfr = lpfr_in_force(r.opt, s.frlogsum, s.sigma);
  s.logpost = LogPost{r}.from_loglik(sum, b.lptau, b.lpksi);
  b.loglik_at = s.logpost;
}

namespace {

// The frailty side of the interweaving move of the anchors' location
// (common/anchor_move.h): each frailty term sigma (frail_c - frmean) / frsd
// moves by delta, so every frailty by delta frsd / sigma (a translation,
// of unit Jacobian), and the candidate's grid densities enter its log
// posterior through lpfr.  A frailty off the grid or in a cell of mass 0
// refuses the candidate.
struct AnchorFrail {
  Run &r;
  double lpfr_c = 0.0;
  bool propose(double delta) {
    State &s = r.s;
    const Data &d = r.d;
    const double per = delta * (s.grid.frsd / s.sigma);
    bool inside = std::isfinite(per);
    for (long c = 0; c < icf::count(d.nclus); ++c) {
      s.frail_c[c] = s.frail[c] + per;
      if (!(s.frail_c[c] >= -frail_limit && s.frail_c[c] <= frail_limit))
        inside = false;
    }
    const double lr = density_log_ratio(r, inside);
    if (!(lr > -INFINITY)) return false;
    s.frlogsum_c = s.frlogsum + lr;
    lpfr_c = lpfr_in_force(r.opt, s.frlogsum_c, s.sigma);
    fthetxupdate(s.frail_c, s.grid.frmean, s.grid.frsd, s.sigma, d.nclus,
                 d.clussize, s.frterm_c);
    return true;
  }
  const double *frterm_c() const { return r.s.frterm_c; }
  double logpost(double sum) const {
    const State &s = r.s;
    return logpost_from(sum, r.b.lptau, r.b.lpksi, lpfr_c, s.grid.frpen,
                        s.grid.logfrsd, s.grid.lptaufr, r.d.nclus);
  }
  void keep() {
    State &s = r.s;
    icf::swap(s.frail, s.frail_c);
    icf::swap(s.frdens, s.frdens_c);
    icf::swap(s.frterm, s.frterm_c);
    s.frlogsum = s.frlogsum_c;
    s.lpfr = lpfr_c;
  }
  void drop() {}
};

// The frailty side of the move of sigma with the baseline and beta
// (common/anchor_move.h): sigma scales every frailty term
// sigma (frail - frmean) / frsd, the frailties held, as in sigma_step.
struct AnchorSigma {
  Run &r;
  double lpfr_c = 0.0;
  double logsigma() const { return r.s.logsigma; }
  bool propose(double logsigma_c) {
    State &s = r.s;
    s.logsigma_c = logsigma_c;
    s.sigma_c = std::exp(logsigma_c);
    if (!(s.sigma_c > 0.0 && std::isfinite(s.sigma_c))) return false;
    lpfr_c = lpfr_in_force(r.opt, s.frlogsum, s.sigma_c);
    fthetxupdate(s.frail, s.grid.frmean, s.grid.frsd, s.sigma_c, r.d.nclus,
                 r.d.clussize, s.frterm_c);
    return true;
  }
  const double *frterm_c() const { return r.s.frterm_c; }
  double logjac() const { return 0.0; }
  double logpost(double sum, double lpksi) const {
    const State &s = r.s;
    return logpost_from(sum, r.b.lptau, lpksi, lpfr_c, s.grid.frpen,
                        s.grid.logfrsd, s.grid.lptaufr, r.d.nclus);
  }
  void keep() {
    State &s = r.s;
    s.sigma = s.sigma_c;
    s.logsigma = s.logsigma_c;
    s.lpfr = lpfr_c;
    icf::swap(s.frterm, s.frterm_c);
  }
  void drop() {}
};

void run_chain(Run &r, icf::Monitor &mon, icf::ThreadTeam &team) {
  const Data &d = r.d;
  icf::Baseline &b = r.b;
  const LogPost lp{r};
  AnchorFrail frail{r};
  AnchorSigma spread{r};
  // Adaptation ends at the nearest integer to (niter * 3) / 5 in single
  // precision, or where the option "nadapt" says.
  const float nf = static_cast<float>(d.niter);
  icf::Iteration itn;
  itn.nadapt = r.opt.nadapt > 0 ? r.opt.nadapt
                                : icf::round_float((nf * 3.0f) / 5.0f);
  itn.col = -1;
  icf::SaveList saves = icf::save_list(d.isave, d.nsave, r.opt.thin_traces);
  int32 last = 1;
  for (int32 it = 2; it <= d.niter; ++it) {
    icf::begin_iteration(itn, saves, it);
    icf::phiraw_block(b, r.m, set_phiraw, itn, r.o.base, r.s.logpost, lp);
    icf::tau_step(b, r.m, d.tau0, itn, r.o.base, r.s.logpost, lp);
    icf::ksi_step(b, r.m, set_ksilogit, itn, r.o.base, r.s.logpost, lp);
    for (int32 k = 0; k < r.opt.baseline_block_repeats; ++k)
      icf::baseline_block_moves(b, r.m, r.blk, itn, r.o.base, r.s.logpost, lp);
    icf::anchor_sigma_move(b, r.m, r.anc, itn, r.s.logpost, spread);
    icf::anchor_moves(b, r.m, r.anc, itn, r.o.base, r.s.logpost, lp);
    icf::anchor_shift(b, r.m, r.anc, itn, r.s.logpost, frail);
    icf::beta_block(b, r.m, r.s.frterm, set_beta, itn, r.o.base, r.s.logpost,
                    lp);
    sigma_step(r, itn);
    phifrraw_block(r, itn);
    if (r.opt.shape_moves > 0) shape_move(r, itn);
    if (r.opt.ridge_moves > 0) ridge_move(r, itn);
    taufr_block(r, itn);
    grid_block_moves(r, itn);
    if (r.opt.scale_move) scale_move(r, itn);
    if (r.opt.partial_moves > 0) partial_move(r, itn);
    if (r.opt.nshift > 0) shift_move(r, itn);
    frail_block(r, itn);
    last = it;
    team.pace();
    if (mon.stop_after(it)) break;
  }
  if (saves.thin && last >= 2) trace_final(r, icf::final_trace(saves));
}

}  // namespace

icf::Options library_options() {
  // sigma^2 inverse-gamma(ashape, brate); tau and taufr gamma(ashape, brate).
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
  if (report) icf::console("Likelihood at the start: ", 25, &r.s.logpost, 1);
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

}  // namespace kes

// The arguments, in their positions: kestrel/mhfr_args.h.
ICF_EXPORT void mhfr_(ICF_MHFR_ARGS(ICF_PARAM, ICF_NEXT_PARAM)) {
  kes::Run r;
  r.opt = kes::library_options();
  r.m = {*ncoef,   *nweight, *ncomp,  *nobs,    *ncov,
         phitrans, phimean,  wbasis,  penmat,   basleft,
         basright, xmat,     kes::ashape, kes::brate};

  kes::Data &d = r.d;
  d.niter = *niter;
  d.isave = isave;
  d.nsave = *nsave;  // saving reads no more of isave than this
  d.ncoeffr = *ncoeffr;
  d.ngrid = *ngrid;
  d.nclus = *nclus;
  d.phifrtrans = phifrtrans;
  d.phifrmean = phifrmean;
  d.wbasisfr = wbasisfr;
  d.penmatfr = penmatfr;
  d.frgrid = frgrid;
  d.clussize = clussize;
  d.tau0 = *tau;
  d.taufr0 = *taufr;

  r.o.base = {phirawchain, phirawstep, phirawacc, tauchain, ksichain,
              ksistep,     ksiacc,     betachain, betastep, betaacc};
  kes::Out &o = r.o;
  o.sigmachain = sigmachain;
  o.sigmastep = sigmastep;
  o.sigmaacc = sigmaacc;
  o.phifrrawchain = phifrrawchain;
  o.phifrrawstep = phifrrawstep;
  o.phifrrawacc = phifrrawacc;
  o.taufrchain = taufrchain;
  o.frailchain = frailchain;
  o.frailstep = frailstep;
  o.frailacc = frailacc;
  o.scalestep = nullptr;
  o.scaleacc = nullptr;
  o.shiftstep = nullptr;
  o.shiftacc = nullptr;
  o.shiftblockacc = nullptr;
  o.shiftblockmade = nullptr;
  o.shapeacc = nullptr;
  o.shapemade = nullptr;
  o.ridgeacc = nullptr;
  o.ridgemade = nullptr;
  o.ridgestep = nullptr;
  o.ridgechol = nullptr;
  o.partialacc = nullptr;
  o.pridgeacc = nullptr;
  o.pridgemade = nullptr;
  o.partialmade = nullptr;
  o.partialstep = nullptr;

  const kes::Start st = {phiraw, phifrraw, frail, beta, *ksilogit, *logsigma};
  icf::Monitor never;
  kes::sample(r, st, never, true);
}
