// Registration of kestrel's routines with R: every export under its own
// name, so that .C("mhfr_", ..., PACKAGE = "kestrel") finds it, and no
// lookup of symbols that are not registered.
#include "kestrel/exports.h"

#include <R_ext/Rdynload.h>

#include "kestrel/entry.h"

namespace {

// The sampler's arity, from its argument list; the specified count.
constexpr int mhfr_nargs = 0 ICF_MHFR_ARGS(ICF_COUNT_ARG, ICF_COUNT_ARG);
static_assert(mhfr_nargs == 52, "mhfr_ takes 52 arguments");

const R_CMethodDef routines[] = {
    ICF_COMMON_ROUTINES,
    ICF_ROUTINE(init_random_seed_, 0),
    ICF_ROUTINE(standbasex_, 5),
    ICF_ROUTINE(phifrupdate_, 7),
    ICF_ROUTINE(thetafrupdate_, 5),
    ICF_ROUTINE(survfunc_, 8),
    ICF_ROUTINE(survfunc1_, 6),
    ICF_ROUTINE(logpostfr_, 13),
    ICF_ROUTINE(lptaufrupdate_, 6),
    ICF_ROUTINE(lpfrupdate_, 7),
    ICF_ROUTINE(quadfrupdate_, 4),
    ICF_ROUTINE(momentupdate_, 5),
    ICF_ROUTINE(f0bsupdate_, 6),
    ICF_ROUTINE(fthetxupdate_, 8),
    ICF_ROUTINE(mhfr_, mhfr_nargs),
    {nullptr, nullptr, 0, nullptr}};

// The front-end entry, reached through .Call only; it is not exported.
const R_CallMethodDef calls[] = {
    {"icf_mhfr_entry", (DL_FUNC)(void (*)(void))(&icf_mhfr_entry), 2},
    {"icf_rule_cluster_loglik",
     (DL_FUNC)(void (*)(void))(&icf_rule_cluster_loglik), 8},
    {nullptr, nullptr, 0}};

}  // namespace

ICF_EXPORT void R_init_kestrel(DllInfo *dll) {
  R_registerRoutines(dll, routines, calls, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}
