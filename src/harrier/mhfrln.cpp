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

void carve(icf::Arena &a, const Data &d, State &s) {
  const long nc = icf::count(d.ncoef), nw = icf::count(d.nweight);
  const long ncl = icf::count(d.nclus), nb = icf::count(d.ncov);
  const long n = icf::count(d.nobs);
  const long nterm = icf::term_length(d.clussize, d.nclus, d.nobs);
  long nwork = nc + nw;
  if (icf::count(d.ncomp) > nwork) nwork = icf::count(d.ncomp);

  s.phiraw = a.take<double>(nc);
  s.phiraw_c = a.take<double>(nc);
  s.phi = a.take<double>(nc);
  s.phi_c = a.take<double>(nc);
  s.theta = a.take<double>(nw);
  s.theta_c = a.take<double>(nw);
  s.surv0left = a.take<double>(n);
  s.surv0right = a.take<double>(n);
  s.surv0left_c = a.take<double>(n);
  s.surv0right_c = a.take<double>(n);
  s.beta = a.take<double>(nb);
  s.beta_c = a.take<double>(nb);
  s.xb = a.take<double>(n);
  s.xb_c = a.take<double>(n);
  s.frail = a.take<double>(ncl);
  s.frail_c = a.take<double>(ncl);
  s.frlogdens = a.take<double>(ncl);
  s.frlogdens_c = a.take<double>(ncl);
  s.frterm = a.take<double>(nterm);
  s.frterm_c = a.take<double>(nterm);
  s.survleft = a.take<double>(n);
  s.survright = a.take<double>(n);
  s.loglik = a.take<double>(nterm);
  s.loglik_c = a.take<double>(nterm);
  s.relhaz = a.take<double>(n);
  s.relhaz_c = a.take<double>(n);
  s.step_phiraw = a.take<icf::RwStep>(nc);
  s.step_beta = a.take<icf::RwStep>(nb);
  s.step_frail = a.take<icf::RwStep>(ncl);
  s.work = a.take<double>(nwork);
}

// Start-up, in the order of the model: no random draw is made.
void start(Run &r, const double *phiraw, const double *ksilogit,
           const double *logsigma, const double *frail, const double *beta,
           double tau) {
  const Data &d = r.d;
  State &s = r.s;
  const long nc = icf::count(d.ncoef), ncl = icf::count(d.nclus);
  const long nb = icf::count(d.ncov);

  icf::copy_doubles(phiraw, nc, s.phiraw);
  icf::copy_doubles(phiraw, nc, s.phiraw_c);
  icf::copy_doubles(beta, nb, s.beta);
  icf::copy_doubles(beta, nb, s.beta_c);
  *r.o.ksiacc = 0;
  *r.o.sigmaacc = 0;
  icf::zero_counts(r.o.betaacc, nb);
  icf::zero_counts(r.o.phirawacc, nc);
  icf::zero_counts(r.o.frailacc, ncl);
  for (long e = 0; e < nc; ++e) s.step_phiraw[e] = icf::start_step(set_phiraw);
  for (long e = 0; e < nb; ++e) s.step_beta[e] = icf::start_step(set_beta);
  for (long c = 0; c < ncl; ++c) s.step_frail[c] = icf::start_step(set_frail);
  s.step_ksi = icf::start_step(set_ksilogit);
  s.step_sigma = icf::start_step(set_logsigma);

  s.shapetau = static_cast<double>(static_cast<float>(d.ncoef) * 0.5f) + 1.0;
  s.ksilogit = *ksilogit;
  s.logsigma = *logsigma;
  s.ksi = 1.0 / (std::exp(-s.ksilogit) + 1.0);
  s.sigma = std::exp(s.logsigma);
  s.tau = tau;
  icf::copy_doubles(frail, ncl, s.frail);

  icf::phiupdate(s.phiraw, d.phitrans, d.wbasis, d.phimean, d.ncoef, d.nweight,
                 s.phi, s.work);
  icf::thetaupdate(s.phi, d.wbasis, d.ncoef, d.nweight, s.theta);
  s.quad = icf::quadupdate(s.phi, d.penmat, d.ncoef);
  s.lptau = icf::lptauupdate(s.tau, s.quad, ashape, brate, d.ncoef);
  icf::gamupdate(s.theta, s.ksi, d.basleft, d.basright, d.nweight, d.ncomp,
                 d.nobs, s.surv0left, s.surv0right, s.work);
  s.lpksi = icf::lpksiupdate(s.ksi);
  f0bsupdate(s.frail, d.nclus, s.sigma, s.frlogdens);
  s.lpfr = lpfrupdate(d.nclus, ashape, brate, s.sigma);
  fthetxupdate(s.frail, d.nclus, d.clussize, s.frterm);
  icf::matvec(d.xmat, s.beta, icf::count(d.nobs), nb, s.xb);
  icf::relhaz_update(s.frterm, s.xb, d.nobs, s.relhaz);
  s.logpost = logpost_current(r);
}

void report_start(Run &r, const double *beta) {
  State &s = r.s;
  icf::console("Likelihood at the start: ", 25, &s.logpost, 1);
  icf::console("coeff_cur: ", 10, beta, r.d.ncov);
  // The floor only matters to the tests of the first phiraw block: the tau
  // step recomputes logpost in full.  A NaN is left alone.
  if (s.logpost <= -100000.0) s.logpost = -100000.0;
  icf::console("Likelihood at the start: ", 25, &s.logpost, 1);
}

void run_chain(Run &r) {
  const Data &d = r.d;
  // Adaptation ends at the nearest integer to (2 niter) / 6 in single
  // precision.
  const float nf = static_cast<float>(d.niter);
  icf::Iteration itn;
  itn.nadapt = icf::round_float((nf + nf) / 6.0f);
  itn.col = -1;
  // As in kestrel's sampler, isave is consulted at entry savecount + 1 only;
  // the caller ends the list with an entry that matches no iteration
  // whenever its last real entry is below niter.
  long savecount = 0;
  for (int32 it = 2; it <= d.niter; ++it) {
    itn.it = it;
    itn.save = d.isave[savecount] == it;
    if (itn.save) itn.col = savecount++;
    itn.factor = icf::adapt_factor(it);
    phiraw_block(r, itn);
    tau_step(r, itn);
    ksi_step(r, itn);
    beta_block(r, itn);
    sigma_step(r, itn);
    frail_block(r, itn);
  }
}

}  // namespace

double logpost_current(const Run &r) {
  const State &s = r.s;
  return logpostfr(s.lptau, s.surv0left, s.surv0right, s.lpksi, s.lpfr,
                   s.frlogdens, r.d.nclus, s.relhaz, r.d.nobs);
}

}  // namespace har

ICF_EXPORT void mhfrln_(
    const int32 *niter, const int32 *isave, const int32 * /*unused*/,
    const double *phiraw, const double *phitrans, const int32 *ncoef,
    const double *phimean, const double *wbasis, const int32 *nweight,
    const int32 *ncomp, const double *ksilogit, const double *logsigma,
    const int32 *nclus, const double *frail, const int32 *clussize,
    const int32 *nobs, const double *basleft, const double *basright,
    const double *xmat, const int32 *ncov, const double *beta,
    const double *penmat, const double *tau, double *phirawchain,
    double *phirawstep, int32 *phirawacc, double *tauchain, double *ksichain,
    double *ksistep, int32 *ksiacc, double *betachain, double *betastep,
    int32 *betaacc, double *sigmachain, double *sigmastep, int32 *sigmaacc,
    double *frailchain, double *frailstep, int32 *frailacc) {
  har::Run r;
  har::Data &d = r.d;
  d.niter = *niter;
  d.isave = isave;
  d.ncoef = *ncoef;
  d.nweight = *nweight;
  d.ncomp = *ncomp;
  d.phitrans = phitrans;
  d.phimean = phimean;
  d.wbasis = wbasis;
  d.penmat = penmat;
  d.nclus = *nclus;
  d.nobs = *nobs;
  d.ncov = *ncov;
  d.clussize = clussize;
  d.basleft = basleft;
  d.basright = basright;
  d.xmat = xmat;

  har::Out &o = r.o;
  o.phirawchain = phirawchain;
  o.phirawstep = phirawstep;
  o.phirawacc = phirawacc;
  o.tauchain = tauchain;
  o.ksichain = ksichain;
  o.ksistep = ksistep;
  o.ksiacc = ksiacc;
  o.betachain = betachain;
  o.betastep = betastep;
  o.betaacc = betaacc;
  o.sigmachain = sigmachain;
  o.sigmastep = sigmastep;
  o.sigmaacc = sigmaacc;
  o.frailchain = frailchain;
  o.frailstep = frailstep;
  o.frailacc = frailacc;

  icf::Arena sizing;
  har::carve(sizing, d, r.s);
  void *block = icf::take_bytes(sizing.used());
  icf::Arena arena(block);
  har::carve(arena, d, r.s);

  har::start(r, phiraw, ksilogit, logsigma, frail, beta, *tau);
  har::report_start(r, beta);
  icf::rndstart();
  har::run_chain(r);
  icf::rndend();
  icf::give_back(block);
}
