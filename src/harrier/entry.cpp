// icf_mhfrln_entry: harrier's sampler for the R front end, through .Call.
//
// The same chain as mhfrln_ (har::sample), with the inputs read in place
// from a named list, the result arrays allocated here and the settings of an
// options list.  With every option at its default the chain is mhfrln_'s,
// bit for bit; nothing is printed, and the starting log posterior (before
// its floor) is returned instead.  Registered with R, not exported.
#include "harrier/entry.h"

#include "common/block_io.h"
#include "common/entry_io.h"
#include "common/shift_move.h"
#include "harrier/mhfrln.h"

namespace {

using icf::int32;
using icf::list_doubles;
using icf::list_int;

// Result arrays: chains of nsave columns, step traces of niter columns (or,
// thinned, nsave + 1), counters.
int put_outputs(SEXP out, har::Run &r, long nsave, long ntrace) {
  const long ncl = icf::count(r.d.nclus);
  har::Out &o = r.o;
  int k = icf::put_baseline_outputs(out, r.o.base, r.m, nsave, ntrace);
  // Without frailty, sigma and the frailties have no chains or traces.
  const long held = r.opt.no_frailty ? 0 : 1;
  o.sigmachain = icf::put_doubles(out, k++, "sigmachain", held * nsave);
  o.sigmastep = icf::put_doubles(out, k++, "sigmastep", held * ntrace);
  o.sigmaacc = icf::put_ints(out, k++, "sigmaacc", 1);
  o.frailchain = icf::put_doubles(out, k++, "frailchain", held * ncl * nsave);
  o.frailstep = icf::put_doubles(out, k++, "frailstep", held * ncl * ntrace);
  o.frailacc = icf::put_ints(out, k++, "frailacc", ncl);
  // The scale move's step trace and count; empty when it does not run.
  const long nmove = r.opt.scale_move ? 1 : 0;
  o.scalestep = icf::put_doubles(out, k++, "scalestep", nmove * ntrace);
  o.scaleacc = icf::put_ints(out, k++, "scaleacc", nmove);
  // The jump move's count and its jumps per iteration; empty when it does
  // not run.
  const long njump = r.opt.jump_move ? 1 : 0;
  o.jumpacc = icf::put_ints(out, k++, "jumpacc", njump);
  int32 *tries = icf::put_ints(out, k++, "jumptries", njump);
  if (njump) *tries = har::jump_tries;
  o.jumpmade = icf::put_ints(out, k++, "jumpmade", njump);
  // The interweaving move's count per shifted column.
  o.shiftacc = icf::put_ints(out, k++, "shiftacc", r.opt.nshift);
  return k;
}

// The model without frailty holds every frailty at 0 and moves neither
// sigma nor the frailties: the moves of sigma and the frailties are
// refused with it, and so is a start with a frailty other than 0.
void check_no_frailty(const icf::Options &o, const double *frail,
                      int32 nclus) {
  if (!o.no_frailty) return;
  if (o.scale_move || o.jump_move || o.nshift > 0)
    Rf_error("option 'no_frailty' excludes the moves of sigma and the "
             "frailties ('scale_move', 'jump_move', 'shift_columns')");
  for (long c = 0; c < icf::count(nclus); ++c)
    if (frail[c] != 0.0)
      Rf_error("option 'no_frailty' needs every frailty at 0 (input "
               "'frail' has %g at cluster %ld)", frail[c], c + 1);
}

}  // namespace

extern "C" SEXP icf_mhfrln_entry(SEXP in, SEXP options) {
  // The log-normal model reads only the inputs both samplers share.
  icf::check_inputs(in, nullptr, 0, nullptr, 0);
  har::Run r;
  r.opt = icf::read_options(options, har::library_options());
  r.m = icf::entry_model(in, r.opt, har::ashape, har::brate);
  icf::check_block_options(r.opt, r.m.ncoef, 0);
  icf::entry_anchor(r.opt, r.m, r.anc);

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

  icf::check_shift_columns(r.opt, r.m.xmat, r.m.nobs, r.m.ncov, d.clussize,
                           d.nclus);
  check_no_frailty(r.opt, st.frail, d.nclus);
  const long nsave = icf::count(d.nsave);
  const long ntrace = icf::trace_length(r.opt, d.niter, d.nsave);
  SEXP out = PROTECT(icf::new_list(31));
  int k = put_outputs(out, r, nsave, ntrace);
  int32 *blockacc = icf::put_block_outputs(out, k++, "blockacc", r.opt);
  k = icf::put_anchor_outputs(out, k, r.m, r.anc, nsave);
  return icf::finish_entry(out, k, r.opt, d.niter, [&](icf::Monitor &mon) {
    const icf::ChainEnd end = har::sample(r, st, mon, false);
    icf::block_counts(r.blk, blockacc);
    icf::anchor_counts(r.anc);
    return end;
  });
}
