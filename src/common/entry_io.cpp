// Inputs and result arrays shared by the front-end entries (entry_io.h).
#include "common/entry_io.h"

namespace icf {

// The values are matched to BaselineModel by position, and neighbours share a type, so two swapped
// entries would still compile and put the wrong array in a field.
BaselineModel entry_model(SEXP in, const Options &opt, double ashape,
                          double brate) {
  // A prior length of 0 skips the check; 3 values with 2 covariates stop here. Rf_error jumps back
  // to R without returning, so the model below is never built from mismatched lengths.
  if (opt.nbeta_prior != 0 && opt.nbeta_prior != list_int(in, "ncov"))
    Rf_error("options 'beta_prior_mean' and 'beta_prior_sd' must have one "
             "value per covariate");
  return {list_int(in, "ncoef"),       list_int(in, "nweight"),
          list_int(in, "ncomp"),       list_int(in, "nobs"),
          list_int(in, "ncov"),        list_doubles(in, "phitrans"),
          list_doubles(in, "phimean"), list_doubles(in, "wbasis"),
          list_doubles(in, "penmat"),  list_doubles(in, "basleft"),
          list_doubles(in, "basright"), list_doubles(in, "xmat"),
          ashape,                      brate};
}

// The k++ in each call fixes the element's position, so reordering the calls reorders the R list.
// Ten elements are placed and 10 is returned.
int put_baseline_outputs(SEXP out, BaselineOut &b, const BaselineModel &m,
                         long nsave, long ntrace) {
  const long nc = count(m.ncoef), nb = count(m.ncov);
  int k = 0;
  b.phirawchain = put_doubles(out, k++, "phirawchain", nc * nsave);
  b.phirawstep = put_doubles(out, k++, "phirawstep", nc * ntrace);
  b.phirawacc = put_ints(out, k++, "phirawacc", nc);
  b.tauchain = put_doubles(out, k++, "tauchain", nsave);
  b.ksichain = put_doubles(out, k++, "ksichain", nsave);
  b.ksistep = put_doubles(out, k++, "ksistep", ntrace);
  b.ksiacc = put_ints(out, k++, "ksiacc", 1);
  b.betachain = put_doubles(out, k++, "betachain", nb * nsave);
  b.betastep = put_doubles(out, k++, "betastep", nb * ntrace);
  b.betaacc = put_ints(out, k++, "betaacc", nb);
  return k;
}

}  // namespace icf
