// icf_mhfr_entry: kestrel's sampler for the R front end, through .Call.
//
// The same chain as mhfr_ (kes::sample), with the inputs read in place from
// a named list, the result arrays allocated here and the settings of an
// options list.  With every option at its default the chain is mhfr_'s, bit
// for bit; nothing is printed, and the starting log posterior is returned
// instead.  Registered with R, not exported.
#include "kestrel/entry.h"

#include "common/block_io.h"
#include "common/entry_io.h"
#include "common/shift_move.h"
#include "kestrel/mhfr.h"

namespace {

using icf::int32;
using icf::list_doubles;
using icf::list_int;

// Result arrays: chains of nsave columns, step traces of niter columns (or,
// thinned, nsave + 1), counters.
int put_outputs(SEXP out, kes::Run &r, long nsave, long ntrace) {
  const long ncf = icf::count(r.d.ncoeffr);
  const long ncl = icf::count(r.d.nclus);
  kes::Out &o = r.o;
  int k = icf::put_baseline_outputs(out, r.o.base, r.m, nsave, ntrace);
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
  // The scale move's step trace and count, the interweaving move's per
  // shifted column; empty when they do not run.
  const long nmove = r.opt.scale_move ? 1 : 0;
  o.scalestep = icf::put_doubles(out, k++, "scalestep", nmove * ntrace);
  o.scaleacc = icf::put_ints(out, k++, "scaleacc", nmove);
  o.shiftstep = icf::put_doubles(out, k++, "shiftstep", r.opt.nshift * ntrace);
  o.shiftacc = icf::put_ints(out, k++, "shiftacc", r.opt.nshift);
  // The joint interweaving move's acceptances and proposals.
  const long nsblock = kes::shift_block_runs(r.opt) ? 1 : 0;
  o.shiftblockacc = icf::put_ints(out, k++, "shiftblockacc", nsblock);
  o.shiftblockmade = icf::put_ints(out, k++, "shiftblockmade", nsblock);
  // The shape move's acceptances and proposals per phifrraw element.
  const long nshape = r.opt.shape_moves > 0 ? ncf : 0;
  o.shapeacc = icf::put_ints(out, k++, "shapeacc", nshape);
  o.shapemade = icf::put_ints(out, k++, "shapemade", nshape);
  // The ridge move's acceptances and proposals.
  const long nridge = r.opt.ridge_moves > 0 ? 1 : 0;
  o.ridgeacc = icf::put_ints(out, k++, "ridgeacc", nridge);
  o.ridgemade = icf::put_ints(out, k++, "ridgemade", nridge);
  o.ridgestep = icf::put_doubles(out, k++, "ridgestep", nridge);
  o.ridgechol = icf::put_doubles(out, k++, "ridgechol", (ncf + 1) * (ncf + 1) * nridge);
  // The partially non-centred ridge move's acceptances and proposals.
  const long npridge = nridge > 0 && r.opt.partial_ridge_moves > 0 ? 1 : 0;
  o.pridgeacc = icf::put_ints(out, k++, "pridgeacc", npridge);
  o.pridgemade = icf::put_ints(out, k++, "pridgemade", npridge);
  // The partially non-centred move's acceptances, proposals and final step.
  const long npartial = r.opt.partial_moves > 0 ? 1 : 0;
  o.partialacc = icf::put_ints(out, k++, "partialacc", npartial);
  o.partialmade = icf::put_ints(out, k++, "partialmade", npartial);
  o.partialstep = icf::put_doubles(out, k++, "partialstep", npartial);
  return k;
}

// The grid model's own inputs, beside those both samplers share.
const icf::CountSpec grid_counts[] = {{"ncoeffr", 0}, {"ngrid", 0}};
const icf::InputSpec grid_inputs[] = {
    {"taufr", REALSXP, nullptr, nullptr},
    {"phifrtrans", REALSXP, "ncoeffr", "ncoeffr"},
    {"phifrraw", REALSXP, "ncoeffr", nullptr},
    {"phifrmean", REALSXP, "ncoeffr", nullptr},
    {"wbasisfr", REALSXP, "ngrid", "ncoeffr"},
    {"frgrid", REALSXP, "ngrid", nullptr},
    {"penmatfr", REALSXP, "ncoeffr", "ncoeffr"}};

}  // namespace

extern "C" SEXP icf_mhfr_entry(SEXP in, SEXP options) {
  icf::check_inputs(in, grid_counts,
                    sizeof grid_counts / sizeof grid_counts[0], grid_inputs,
                    sizeof grid_inputs / sizeof grid_inputs[0]);
  kes::Run r;
  r.opt = icf::read_options(options, kes::library_options());
  // The grid model's frailty distribution is what it estimates; the model
  // without frailty is the log-normal library's.
  if (r.opt.no_frailty)
    Rf_error("option 'no_frailty' is not read by the grid library");
  r.m = icf::entry_model(in, r.opt, kes::ashape, kes::brate);
  icf::check_block_options(r.opt, r.m.ncoef, list_int(in, "ncoeffr"));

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

  icf::check_shift_columns(r.opt, r.m.xmat, r.m.nobs, r.m.ncov, d.clussize,
                           d.nclus);
  const long nsave = icf::count(d.nsave);
  const long ntrace = icf::trace_length(r.opt, d.niter, d.nsave);
  SEXP out = PROTECT(icf::new_list(45));
  int k = put_outputs(out, r, nsave, ntrace);
  int32 *blockacc = icf::put_block_outputs(out, k++, "blockacc", r.opt);
  int32 *frblockacc = icf::put_block_outputs(out, k++, "frblockacc", r.opt);
  return icf::finish_entry(out, k, r.opt, d.niter, [&](icf::Monitor &mon) {
    const icf::ChainEnd end = kes::sample(r, st, mon, false);
    icf::block_counts(r.blk, blockacc);
    icf::block_counts(r.s.frblk, frblockacc);
    return end;
  });
}
