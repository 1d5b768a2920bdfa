// Registration of harrier's routines with R, each under its own name.
#include "harrier/exports.h"

#include <R_ext/Rdynload.h>

#include "harrier/entry.h"

namespace {

// The sampler's arity, from its argument list; the specified count.
constexpr int mhfrln_nargs = 0 ICF_MHFRLN_ARGS(ICF_COUNT_ARG, ICF_COUNT_ARG);
static_assert(mhfrln_nargs == 39, "mhfrln_ takes 39 arguments");

const R_CMethodDef routines[] = {
    ICF_COMMON_ROUTINES,
    ICF_ROUTINE(survfunc_, 6),
    ICF_ROUTINE(fthetxupdate_, 5),
    ICF_ROUTINE(f0bsupdate_, 4),
    ICF_ROUTINE(lpfrupdate_, 5),
    ICF_ROUTINE(logpostfr_, 11),
    ICF_ROUTINE(mhfrln_, mhfrln_nargs),
    {nullptr, nullptr, 0, nullptr}};

// The front-end entry, reached through .Call only; it is not exported.
const R_CallMethodDef calls[] = {
    {"icf_mhfrln_entry", (DL_FUNC)(void (*)(void))(&icf_mhfrln_entry), 2},
    {"icf_cluster_derivs", (DL_FUNC)(void (*)(void))(&icf_cluster_derivs), 5},
    {"icf_normal_cluster_loglik",
     (DL_FUNC)(void (*)(void))(&icf_normal_cluster_loglik), 8},
    {nullptr, nullptr, 0}};

}  // namespace

ICF_EXPORT void R_init_harrier(DllInfo *dll) {
  R_registerRoutines(dll, routines, calls, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}
