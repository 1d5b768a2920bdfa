// icf_mhfrln_entry: harrier's sampler for the R front end, through .Call.
//
// The same chain as mhfrln_ (har::sample), with the inputs read in place
// from a named list, the result arrays allocated here and the settings of an
// options list.  With every option at its default the chain is mhfrln_'s,
// bit for bit; nothing is printed, and the starting log posterior (before
// its floor) is returned instead.  Registered with R, not exported.
#include "harrier/entry.h"

#include "common/rlist.h"
#include "harrier/mhfrln.h"

namespace {

using icf::int32;
using icf::list_doubles;
using icf::list_int;

// Result arrays: chains of nsave columns, step traces of niter columns (or,
// thinned, nsave + 1), counters.
int put_outputs(SEXP out, har::Run &r, long nsave, long ntrace) {
  const long nc = icf::count(r.m.ncoef), nb = icf::count(r.m.ncov);
  const long ncl = icf::count(r.d.nclus);
  icf::BaselineOut &b = r.o.base;
  har::Out &o = r.o;
  int k = 0;
  b.phirawchain = icf::put_doubles(out, k++, "phirawchain", nc * nsave);
  b.phirawstep = icf::put_doubles(out, k++, "phirawstep", nc * ntrace);
  b.phirawacc = icf::put_ints(out, k++, "phirawacc", nc);
  b.tauchain = icf::put_doubles(out, k++, "tauchain", nsave);
  b.ksichain = icf::put_doubles(out, k++, "ksichain", nsave);
  b.ksistep = icf::put_doubles(out, k++, "ksistep", ntrace);
  b.ksiacc = icf::put_ints(out, k++, "ksiacc", 1);
  b.betachain = icf::put_doubles(out, k++, "betachain", nb * nsave);
  b.betastep = icf::put_doubles(out, k++, "betastep", nb * ntrace);
  b.betaacc = icf::put_ints(out, k++, "betaacc", nb);
  o.sigmachain = icf::put_doubles(out, k++, "sigmachain", nsave);
  o.sigmastep = icf::put_doubles(out, k++, "sigmastep", ntrace);
  o.sigmaacc = icf::put_ints(out, k++, "sigmaacc", 1);
  o.frailchain = icf::put_doubles(out, k++, "frailchain", ncl * nsave);
  o.frailstep = icf::put_doubles(out, k++, "frailstep", ncl * ntrace);
  o.frailacc = icf::put_ints(out, k++, "frailacc", ncl);
  // The scale move's step trace and count; empty when it does not run.
  const long nmove = r.opt.scale_move ? 1 : 0;
  o.scalestep = icf::put_doubles(out, k++, "scalestep", nmove * ntrace);
  o.scaleacc = icf::put_ints(out, k++, "scaleacc", nmove);
  // The jump move's count; empty when it does not run.
  o.jumpacc = icf::put_ints(out, k++, "jumpacc", r.opt.jump_move ? 1 : 0);
  return k;
}

}  // namespace

extern "C" SEXP icf_mhfrln_entry(SEXP in, SEXP options) {
  har::Run r;
  r.opt = icf::read_options(options, har::library_options());
  if (r.opt.nbeta_prior != 0 && r.opt.nbeta_prior != list_int(in, "ncov"))
    Rf_error("options 'beta_prior_mean' and 'beta_prior_sd' must have one "
             "value per covariate");
  r.m = {list_int(in, "ncoef"),      list_int(in, "nweight"),
         list_int(in, "ncomp"),      list_int(in, "nobs"),
         list_int(in, "ncov"),       list_doubles(in, "phitrans"),
         list_doubles(in, "phimean"), list_doubles(in, "wbasis"),
         list_doubles(in, "penmat"), list_doubles(in, "basleft"),
         list_doubles(in, "basright"), list_doubles(in, "xmat"),
         har::ashape,                har::brate};

  har::Data &d = r.d;
  d.niter = list_int(in, "niter");
  d.isave = icf::list_ints(in, "isave");
  d.nsave = list_int(in, "nsave");
  d.nclus = list_int(in, "nclus");
  d.clussize = icf::list_ints(in, "clussize");
  const har::Start st = {list_doubles(in, "phiraw"), list_doubles(in, "frail"),
                         list_doubles(in, "beta"),
                         list_doubles(in, "ksilogit")[0],
                         list_doubles(in, "logsigma")[0],
                         list_doubles(in, "tau")[0]};

  const long nsave = icf::count(d.nsave);
  const long ntrace = r.opt.thin_traces ? nsave + 1 : icf::count(d.niter);
  SEXP out = PROTECT(icf::new_list(22));
  int k = put_outputs(out, r, nsave, ntrace);
  double *logpost = icf::put_doubles(out, k++, "logpost_start", 1);
  int32 *interrupted = icf::put_ints(out, k++, "interrupted", 1);

  SEXP unwind = PROTECT(R_MakeUnwindCont());
  icf::Monitor mon(r.opt, d.niter, unwind);
  const icf::ChainEnd end = har::sample(r, st, mon, false);
  *logpost = end.logpost_start;
  *interrupted = end.interrupted;
  icf::put_string(out, k++, "interrupt_message", mon.why());
  mon.finish();
  UNPROTECT(2);
  return out;
}
