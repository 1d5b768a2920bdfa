/*
 * Turns the named R list of sampler options into a plain Options struct. The caller first builds
 * defaults from its own prior constants, read_options then overwrites the fields the list names,
 * and check_block_options compares the matrix options with the model's dimensions once those are
 * known. A bad value ends in Rf_error, which jumps back to R and does not return, so code after a
 * check can rely on it. Vector options are kept as pointers into the R vectors themselves, so the
 * list must stay protected from garbage collection for as long as the Options value is used.
 */
#include "common/options.h"

#include <cmath>
#include <cstring>

namespace icf {

// Only the three prior pairs come from the caller; the rest are fixed here. A caller that passes a
// NULL list to read_options runs with exactly these values.
Options default_options(double sigma2_shape, double sigma2_scale,
                        double tau_shape, double tau_rate, double taufr_shape,
                        double taufr_rate) {
  Options o;
  o.sigma2_shape = sigma2_shape;
  o.sigma2_scale = sigma2_scale;
  o.sigma_family = SigmaFamily::inverse_gamma;
  // Placeholders while the family is inverse_gamma: read_options accepts a new family only
  // together with its own pair of values.
  o.sigma_scale = o.sigma_df = 1.0;
  o.tau_shape = tau_shape;
  o.tau_rate = tau_rate;
  o.taufr_shape = taufr_shape;
  o.taufr_rate = taufr_rate;
  o.beta_prior_mean = nullptr;
  o.beta_prior_sd = nullptr;
  o.nbeta_prior = 0;
  o.scale_move = false;
  o.jump_move = false;
  o.jump_every = 1;
  o.frail_limit = 6.0;
  o.shift_columns = nullptr;
  o.nshift = 0;
  o.shift_block_moves = 0;
  o.shape_moves = 0;
  o.ridge_moves = 0;
  o.partial_moves = 0;
  o.partial_ridge_moves = 0;
  // Outside the [0, 1] that read_options accepts, so an option left unset can be told from any
  // value given.
  o.partial_weight = -1.0;
  o.offgrid_rejects = false;
  o.nadapt = 0;
  o.threads = 1;
  o.pace_threads = true;
  // With 0 Monitor::stop_after never polls, so neither the interrupt check nor a progress callback
  // runs.
  o.check_every = 0;
  // Monitor::poll compares with R_NilValue, so "no callback" must be this object and not a null
  // pointer.
  o.progress = R_NilValue;
  o.thin_traces = false;
  o.log_powers = false;
  o.no_frailty = false;
  o.baseline_block = false;
  o.baseline_block_repeats = 1;
  o.grid_level = false;
  o.block_adapt = 0;
  o.phiraw_null = o.phifrraw_null = o.phiraw_flat = o.phifrraw_flat = nullptr;
  o.nphiraw_null = o.nphifrraw_null = o.nphiraw_flat = o.nphifrraw_flat = 0;
  return o;
}

namespace {

// A pair of positive finite numbers.
void read_pair(SEXP v, const char *name, double &first, double &second) {
  // The vector must be of type double: c(1L, 2L) is refused, not converted. Both numbers are
  // checked before either output is written.
  if (TYPEOF(v) != REALSXP || XLENGTH(v) != 2)
    Rf_error("option '%s' must be two numbers", name);
  const double *x = REAL(v);
  if (!(std::isfinite(x[0]) && x[0] > 0 && std::isfinite(x[1]) && x[1] > 0))
    Rf_error("option '%s' must be two positive finite numbers", name);
  first = x[0];
  second = x[1];
}

bool read_flag(SEXP v, const char *name) {
  // NA has to be ruled out by itself, since R stores it as a nonzero integer that would otherwise
  // read as TRUE.
  if (TYPEOF(v) != LGLSXP || XLENGTH(v) != 1 || LOGICAL(v)[0] == NA_LOGICAL)
    Rf_error("option '%s' must be TRUE or FALSE", name);
  return LOGICAL(v)[0] != 0;
}

// Accepts an integer or a double holding a whole number, so 3L and 3 both give 3 while 2.5 is
// refused.
int32 read_count(SEXP v, const char *name, int32 least) {
  // Stays NA for a wrong type, a wrong length or an integer NA, so all of these fail the one test
  // below through isfinite.
  double x = NA_REAL;
  if (XLENGTH(v) == 1) {
    if (TYPEOF(v) == INTSXP && INTEGER(v)[0] != NA_INTEGER) x = INTEGER(v)[0];
    if (TYPEOF(v) == REALSXP) x = REAL(v)[0];
  }
  // The upper bound is the largest int32, which keeps the cast below in range.
  if (!(std::isfinite(x) && x == std::floor(x) && x >= least && x <= 2147483647.0))
    Rf_error("option '%s' must be a whole number of at least %d", name, least);
  return static_cast<int32>(x);
}

// Matches the exact, case-sensitive spelling. The inverse-gamma family cannot be asked for here;
// it is what remains when the option is absent.
SigmaFamily read_family(SEXP v, const char *name) {
  if (TYPEOF(v) != STRSXP || XLENGTH(v) != 1 || STRING_ELT(v, 0) == NA_STRING)
    Rf_error("option '%s' must be one string", name);
  const char *f = CHAR(STRING_ELT(v, 0));
  if (std::strcmp(f, "half-normal") == 0) return SigmaFamily::half_normal;
  if (std::strcmp(f, "half-t") == 0) return SigmaFamily::half_t;
  if (std::strcmp(f, "exponential") == 0) return SigmaFamily::exponential;
  Rf_error("option '%s' must be \"half-normal\", \"half-t\" or "
           "\"exponential\", not \"%s\"", name, f);
}

// Returns the vector's own storage without copying and puts its length in n. Lengths and values
// are left for the callers to check.
const double *read_doubles(SEXP v, const char *name, long &n) {
  if (TYPEOF(v) != REALSXP) Rf_error("option '%s' must be numeric", name);
  n = static_cast<long>(XLENGTH(v));
  return REAL(v);
}

}  // namespace

// Starts from a copy of defaults and applies the entries in list order, so a name given twice
// takes its last value.
Options read_options(SEXP list, const Options &defaults) {
  Options o = defaults;
  if (Rf_isNull(list)) return o;
  if (TYPEOF(list) != VECSXP) Rf_error("the options must be a list");
  const long n = static_cast<long>(XLENGTH(list));
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  // An empty list needs no names and passes through the loop untouched.
  if (n > 0 && Rf_isNull(names)) Rf_error("the options must be named");
  long nmean = 0, nsd = 0;
  bool has_mean = false, has_sd = false, has_family = false, has_par = false;
  for (long i = 0; i < n; ++i) {
    const char *name = CHAR(STRING_ELT(names, i));
    SEXP v = VECTOR_ELT(list, i);
    // A NULL entry counts as not given and keeps the default; for progress it also clears any
    // callback the defaults carried.
    if (Rf_isNull(v)) {
      if (std::strcmp(name, "progress") == 0) o.progress = R_NilValue;
      continue;
    }
    if (std::strcmp(name, "prior_sigma2") == 0) {
      read_pair(v, name, o.sigma2_shape, o.sigma2_scale);
    } else if (std::strcmp(name, "prior_sigma_family") == 0) {
      o.sigma_family = read_family(v, name);
      has_family = true;
    } else if (std::strcmp(name, "prior_sigma") == 0) {
      read_pair(v, name, o.sigma_scale, o.sigma_df);
      has_par = true;
    } else if (std::strcmp(name, "prior_tau") == 0) {
      read_pair(v, name, o.tau_shape, o.tau_rate);
    } else if (std::strcmp(name, "prior_taufr") == 0) {
      read_pair(v, name, o.taufr_shape, o.taufr_rate);
    } else if (std::strcmp(name, "beta_prior_mean") == 0) {
      o.beta_prior_mean = read_doubles(v, name, nmean);
      has_mean = true;
    } else if (std::strcmp(name, "beta_prior_sd") == 0) {
      o.beta_prior_sd = read_doubles(v, name, nsd);
      has_sd = true;
    } else if (std::strcmp(name, "scale_move") == 0) {
      o.scale_move = read_flag(v, name);
    } else if (std::strcmp(name, "jump_move") == 0) {
      o.jump_move = read_flag(v, name);
    } else if (std::strcmp(name, "frail_limit") == 0) {
      if (TYPEOF(v) != REALSXP || XLENGTH(v) != 1 ||
          !(std::isfinite(REAL(v)[0]) && REAL(v)[0] > 0))
        Rf_error("option 'frail_limit' must be one positive finite number");
      o.frail_limit = REAL(v)[0];
    } else if (std::strcmp(name, "shift_columns") == 0) {
      if (TYPEOF(v) != INTSXP)
        Rf_error("option 'shift_columns' must be an integer vector");
      o.shift_columns = INTEGER(v);
      o.nshift = static_cast<long>(XLENGTH(v));
    } else if (std::strcmp(name, "shift_block_moves") == 0) {
      o.shift_block_moves = read_count(v, name, 0);
    } else if (std::strcmp(name, "jump_every") == 0) {
      o.jump_every = read_count(v, name, 1);
    } else if (std::strcmp(name, "shape_moves") == 0) {
      o.shape_moves = read_count(v, name, 0);
    } else if (std::strcmp(name, "ridge_moves") == 0) {
      o.ridge_moves = read_count(v, name, 0);
    } else if (std::strcmp(name, "partial_ridge_moves") == 0) {
      o.partial_ridge_moves = read_count(v, name, 0);
    } else if (std::strcmp(name, "partial_moves") == 0) {
      o.partial_moves = read_count(v, name, 0);
    } else if (std::strcmp(name, "nadapt") == 0) {
      // The least value here is 1, so the default 0 can only mean that the option was not given.
      o.nadapt = read_count(v, name, 1);
    } else if (std::strcmp(name, "partial_weight") == 0) {
      // Written as a negated range test so that NaN, which fails every comparison, is refused too.
      if (TYPEOF(v) != REALSXP || XLENGTH(v) != 1 ||
          !(REAL(v)[0] >= 0.0 && REAL(v)[0] <= 1.0))
        Rf_error("option 'partial_weight' must be one number in [0, 1]");
      o.partial_weight = REAL(v)[0];
    } else if (std::strcmp(name, "offgrid_rejects") == 0) {
      o.offgrid_rejects = read_flag(v, name);
    } else if (std::strcmp(name, "threads") == 0) {
      o.threads = read_count(v, name, 1);
    } else if (std::strcmp(name, "pace_threads") == 0) {
      o.pace_threads = read_flag(v, name);
    } else if (std::strcmp(name, "check_every") == 0) {
      o.check_every = read_count(v, name, 0);
    } else if (std::strcmp(name, "progress") == 0) {
      if (!Rf_isFunction(v))
        Rf_error("option 'progress' must be a function or NULL");
      o.progress = v;
    } else if (std::strcmp(name, "thin_traces") == 0) {
      o.thin_traces = read_flag(v, name);
    } else if (std::strcmp(name, "log_powers") == 0) {
      o.log_powers = read_flag(v, name);
    } else if (std::strcmp(name, "no_frailty") == 0) {
      o.no_frailty = read_flag(v, name);
    } else if (std::strcmp(name, "baseline_block_repeats") == 0) {
      o.baseline_block_repeats = read_count(v, name, 1);
    } else if (std::strcmp(name, "baseline_block") == 0) {
      o.baseline_block = read_flag(v, name);
    } else if (std::strcmp(name, "grid_level") == 0) {
      o.grid_level = read_flag(v, name);
    } else if (std::strcmp(name, "block_adapt") == 0) {
      o.block_adapt = read_count(v, name, 0);
    } else if (std::strcmp(name, "phiraw_null") == 0) {
      o.phiraw_null = read_doubles(v, name, o.nphiraw_null);
    } else if (std::strcmp(name, "phifrraw_null") == 0) {
      o.phifrraw_null = read_doubles(v, name, o.nphifrraw_null);
    } else if (std::strcmp(name, "phiraw_flat") == 0) {
      o.phiraw_flat = read_doubles(v, name, o.nphiraw_flat);
    } else if (std::strcmp(name, "phifrraw_flat") == 0) {
      o.phifrraw_flat = read_doubles(v, name, o.nphifrraw_flat);
    } else {
      Rf_error("unknown option '%s'", name);
    }
  }
  if (has_family != has_par)
    Rf_error("options 'prior_sigma_family' and 'prior_sigma' go together");
  // The flags catch what the lengths cannot: a zero-length mean given without an sd has nmean ==
  // nsd == 0 but is still an error.
  if (has_mean != has_sd || nmean != nsd)
    Rf_error("options 'beta_prior_mean' and 'beta_prior_sd' must have the "
             "same length");
  // An infinite sd is a flat prior for that coefficient: its standardised
  // distances are 0, so the prior term adds exactly nothing.
  for (long j = 0; j < nsd; ++j)
    if (!(std::isfinite(o.beta_prior_mean[j]) && o.beta_prior_sd[j] > 0))
      Rf_error("option 'beta_prior_sd' must be positive (Inf: flat), "
               "'beta_prior_mean' finite");
  o.nbeta_prior = nsd;
  // Two empty vectors end up the same as no prior at all, null pointers with a count of 0, instead
  // of pointers to zero-length storage.
  if (nsd == 0) o.beta_prior_mean = o.beta_prior_sd = nullptr;
  return o;
}

namespace {

// The matrix is square and stored in full, so size 5 needs 25 numbers. An option never given has n
// = 0 and fails on length for any positive size, before the null pointer is read.
void check_projection(const double *p, long n, long size, const char *name) {
  if (n != size * size)
    Rf_error("option '%s' must hold %ld x %ld numbers (it has %ld)", name,
             size, size, n);
  for (long i = 0; i < n; ++i)
    if (!std::isfinite(p[i])) Rf_error("option '%s' must be finite", name);
}

}  // namespace

// Kept apart from read_options because the sizes depend on ncoef and ncoeffr. Matrices whose
// feature is switched off are not checked, so they must not be read in that case.
void check_block_options(const Options &o, int32 ncoef, int32 ncoeffr) {
  // The grid_level option needs just this one matrix, and needs it even when baseline_block is
  // off, hence the test before the early return.
  if (o.grid_level && ncoeffr > 0)
    check_projection(o.phifrraw_flat, o.nphifrraw_flat, ncoeffr,
                     "phifrraw_flat");
  if (!o.baseline_block) return;
  check_projection(o.phiraw_null, o.nphiraw_null, ncoef, "phiraw_null");
  check_projection(o.phiraw_flat, o.nphiraw_flat, ncoef, "phiraw_flat");
  // With ncoeffr of 0 the two phifrraw matrices are not required and may stay null.
  if (ncoeffr > 0) {
    check_projection(o.phifrraw_null, o.nphifrraw_null, ncoeffr,
                     "phifrraw_null");
    check_projection(o.phifrraw_flat, o.nphifrraw_flat, ncoeffr,
                     "phifrraw_flat");
  }
}

}  // namespace icf
