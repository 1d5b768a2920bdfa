// icf_mhfr_entry: kestrel's sampler for the R front end, through .Call.
//
// The same chain as mhfr_ (kes::sample), with the inputs read in place from
// a named list, the result arrays allocated here and the settings of an
// options list.  With every option at its default the chain is mhfr_'s, bit
// for bit; nothing is printed, and the starting log posterior is returned
// instead.  Registered with R, not exported.
#include "kestrel/entry.h"

#include "common/rlist.h"
#include "kestrel/mhfr.h"

namespace {

using icf::int32;
using icf::list_doubles;
using icf::list_int;

// Result arrays: chains of nsave columns, step traces of niter columns (or,
// thinned, nsave + 1), counters.
int put_outputs(SEXP out, kes::Run &r, long nsave, long ntrace) {
  const long nc = icf::count(r.m.ncoef), nb = icf::count(r.m.ncov);
  const long ncf = icf::count(r.d.ncoeffr), ncl = icf::count(r.d.nclus);
  icf::BaselineOut &b = r.o.base;
  kes::Out &o = r.o;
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
  o.phifrrawchain = icf::put_doubles(out, k++, "phifrrawchain", ncf * nsave);
  o.phifrrawacc = icf::put_ints(out, k++, "phifrrawacc", ncf);
  o.phifrrawstep = icf::put_doubles(out, k++, "phifrrawstep", ncf * ntrace);
  o.taufrchain = icf::put_doubles(out, k++, "taufrchain", nsave);
  o.frailchain = icf::put_doubles(out, k++, "frailchain", ncl * nsave);
  o.frailstep = icf::put_doubles(out, k++, "frailstep", ncl * ntrace);
  o.frailacc = icf::put_ints(out, k++, "frailacc", ncl);
  return k;
}

}  // namespace

extern "C" SEXP icf_mhfr_entry(SEXP in, SEXP options) {
  kes::Run r;
  r.opt = icf::read_options(options, kes::library_options());
  if (r.opt.nbeta_prior != 0 && r.opt.nbeta_prior != list_int(in, "ncov"))
    Rf_error("options 'beta_prior_mean' and 'beta_prior_sd' must have one "
             "value per covariate");
  r.m = {list_int(in, "ncoef"),      list_int(in, "nweight"),
         list_int(in, "ncomp"),      list_int(in, "nobs"),
         list_int(in, "ncov"),       list_doubles(in, "phitrans"),
         list_doubles(in, "phimean"), list_doubles(in, "wbasis"),
         list_doubles(in, "penmat"), list_doubles(in, "basleft"),
         list_doubles(in, "basright"), list_doubles(in, "xmat"),
         kes::ashape,                kes::brate};

  kes::Data &d = r.d;
  d.niter = list_int(in, "niter");
  d.isave = icf::list_ints(in, "isave");
  d.nsave = list_int(in, "nsave");
  d.ncoeffr = list_int(in, "ncoeffr");
  d.ngrid = list_int(in, "ngrid");
  d.nclus = list_int(in, "nclus");
  d.phifrtrans = list_doubles(in, "phifrtrans");
  d.phifrmean = list_doubles(in, "phifrmean");
  d.wbasisfr = list_doubles(in, "wbasisfr");
  d.penmatfr = list_doubles(in, "penmatfr");
  d.frgrid = list_doubles(in, "frgrid");
  d.clussize = icf::list_ints(in, "clussize");
  d.tau0 = list_doubles(in, "tau")[0];
  d.taufr0 = list_doubles(in, "taufr")[0];
  const kes::Start st = {list_doubles(in, "phiraw"),
                         list_doubles(in, "phifrraw"),
                         list_doubles(in, "frail"), list_doubles(in, "beta"),
                         list_doubles(in, "ksilogit")[0],
                         list_doubles(in, "logsigma")[0]};

  const long nsave = icf::count(d.nsave);
  const long ntrace = r.opt.thin_traces ? nsave + 1 : icf::count(d.niter);
  SEXP out = PROTECT(icf::new_list(23));
  int k = put_outputs(out, r, nsave, ntrace);
  double *logpost = icf::put_doubles(out, k++, "logpost_start", 1);
  int32 *interrupted = icf::put_ints(out, k++, "interrupted", 1);

  SEXP unwind = PROTECT(R_MakeUnwindCont());
  icf::Monitor mon(r.opt, d.niter, unwind);
  const icf::ChainEnd end = kes::sample(r, st, mon, false);
  *logpost = end.logpost_start;
  *interrupted = end.interrupted;
  icf::put_string(out, k++, "interrupt_message", mon.why());
  mon.finish();
  UNPROTECT(2);
  return out;
}
