// Inputs and result arrays shared by the front-end entries (entry_io.h).
#include "common/entry_io.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace icf {

namespace {

// A chain runs one iteration at least (its start); every other count may
// be 0 (a model without data, without covariates or without a baseline runs
// on its priors alone).
const CountSpec base_counts[] = {
    {"niter", 1}, {"nsave", 0}, {"ncoef", 0}, {"nweight", 0},
    {"ncomp", 0}, {"nclus", 0}, {"nobs", 0},  {"ncov", 0}};
const int nbase_counts = sizeof base_counts / sizeof base_counts[0];

// Both count names null means a length of 1, as for logsigma. A count that is absent from the list
// can only be nstrata, which counts as 1: with ncoef = 20, phiraw needs 20 values without strata
// and 60 with nstrata = 3.
const InputSpec base_inputs[] = {
    {"isave", INTSXP, "nsave", nullptr},
    {"phiraw", REALSXP, "ncoef", "nstrata"},
    {"phitrans", REALSXP, "ncoef", "ncoef"},
    {"phimean", REALSXP, "ncoef", nullptr},
    {"wbasis", REALSXP, "nweight", "ncoef"},
    {"penmat", REALSXP, "ncoef", "ncoef"},
    {"tau", REALSXP, "nstrata", nullptr},
    {"ksilogit", REALSXP, "nstrata", nullptr},
    {"logsigma", REALSXP, nullptr, nullptr},
    {"frail", REALSXP, "nclus", nullptr},
    {"clussize", INTSXP, "nclus", nullptr},
    {"basleft", REALSXP, "nobs", "ncomp"},
    {"basright", REALSXP, "nobs", "ncomp"},
    {"xmat", REALSXP, "nobs", "ncov"},
    {"beta", REALSXP, "ncov", nullptr}};
const int nbase_inputs = sizeof base_inputs / sizeof base_inputs[0];

// Element name of the list, or R_NilValue when it has none.
SEXP optional_element(SEXP list, const char *name) {
  // A list without names gives n = 0, so STRING_ELT is never called on a null names attribute and
  // the answer is R_NilValue.
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  const R_xlen_t n = Rf_isNull(names) ? 0 : XLENGTH(list);
  for (R_xlen_t i = 0; i < n; ++i)
    if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0)
      return VECTOR_ELT(list, i);
  // Returning R_NilValue instead of raising an error is what lets has_strata and the basentry test
  // in entry_model treat an element as optional.
  return R_NilValue;
}

// The strata are optional: a list without "nstrata" has one, and no
// "stratum".
bool has_strata(SEXP in) { return optional_element(in, "nstrata") != R_NilValue; }

// The value of a count, checked by check_inputs before any length.
long long count_value(SEXP in, const char *name) {
  // A missing nstrata stands for one stratum, so the lengths in base_inputs hold for both kinds of
  // list without a second table.
  if (name && std::strcmp(name, "nstrata") == 0 && !has_strata(in)) return 1;
  return name ? INTEGER(list_element(in, name))[0] : 1;
}

// Type and length are tested before the value is read, so INTEGER(v)[0] is reached only for an
// integer vector that has a first element.
void check_count(SEXP in, const CountSpec &c) {
  SEXP v = list_element(in, c.name);
  if (TYPEOF(v) != INTSXP || XLENGTH(v) != 1)
    Rf_error("sampler input '%s' must be one integer", c.name);
  // NA_INTEGER is the smallest int and would fail the next test as well; testing it first keeps
  // that raw number out of the message.
  if (INTEGER(v)[0] == NA_INTEGER)
    Rf_error("sampler input '%s' is NA; it must be at least %d", c.name,
             c.least);
  if (INTEGER(v)[0] < c.least)
    Rf_error("sampler input '%s' is %d; it must be at least %d", c.name,
             INTEGER(v)[0], c.least);
}

// Relies on the counts named in s having passed check_count, since count_value reads them without
// any test of its own.
void check_input(SEXP in, const InputSpec &s) {
  SEXP v = list_element(in, s.name);
  if (TYPEOF(v) != static_cast<int>(s.type))
    Rf_error("sampler input '%s' must be %s", s.name,
             s.type == REALSXP ? "double" : "integer");
  // Counts below 2^31 each: the product fits in 64 bits.
  const long long want = count_value(in, s.n1) * count_value(in, s.n2);
  const long long got = XLENGTH(v);
  // Only isave may be longer than its count; the entries after the first nsave are accepted here
  // and not looked at by check_saves either.
  const bool at_least = std::strcmp(s.name, "isave") == 0;
  if (got == want || (at_least && got > want)) return;
  // The message ends with the counts behind the expected length, such as " (nobs * ncomp)"; it
  // stays empty for an input whose length is fixed at 1.
  char what[64] = "";
  if (s.n1 && !s.n2) std::snprintf(what, sizeof what, " (%s)", s.n1);
  if (s.n1 && s.n2) std::snprintf(what, sizeof what, " (%s * %s)", s.n1, s.n2);
  Rf_error("sampler input '%s' has length %lld, not %s%lld%s", s.name, got,
           at_least ? "at least " : "", want, what);
}

// The first nsave entries of isave, strictly rising within 2..niter: the
// chain saves each listed iteration once, in order (iteration 1 is the
// start and is never saved), so every listed iteration is one it runs.
void check_saves(SEXP in) {
  // Runs after the base_inputs loop, which has made sure that isave holds at least nsave integers,
  // so the loop below stays inside it.
  const int32 *isave = INTEGER(list_element(in, "isave"));
  const long long nsave = count_value(in, "nsave");
  const int32 niter = INTEGER(list_element(in, "niter"))[0];
  // Starting from 1 makes 2 the smallest first entry. With niter = 10, the list 2, 5, 5 fails at
  // entry 3, because 5 is not above the 5 before it.
  int32 prev = 1;
  for (long long j = 0; j < nsave; ++j) {
    if (isave[j] == NA_INTEGER || isave[j] <= prev || isave[j] > niter)
      Rf_error("sampler input 'isave' must list nsave = %lld iterations "
               "rising strictly within 2..niter (niter = %d); entry %lld "
               "does not",
               nsave, niter, j + 1);
    prev = isave[j];
  }
}

// Cluster sizes of zero or more that add up to nobs: the clusters partition
// the rows.
void check_clusters(SEXP in) {
  const int32 *size = INTEGER(list_element(in, "clussize"));
  const long long nclus = count_value(in, "nclus");
  const long long nobs = count_value(in, "nobs");
  // Summed in 64 bits: fewer than 2^31 sizes, each below 2^31, cannot overflow it, whereas a
  // 32-bit total could wrap round and match nobs by accident.
  long long total = 0;
  for (long long c = 0; c < nclus; ++c) {
    // Empty clusters are allowed: sizes 3, 0, 2 pass with nobs = 5. A negative size is refused
    // here because a larger one elsewhere could hide it in the total.
    if (size[c] == NA_INTEGER || size[c] < 0)
      Rf_error("sampler input 'clussize' must hold sizes of 0 or more; "
               "entry %lld does not",
               c + 1);
    total += size[c];
  }
  if (total != nobs)
    Rf_error("sampler input 'clussize' adds up to %lld, not nobs = %lld",
             total, nobs);
}

// With strata, "stratum" gives each observation's stratum in 1..nstrata.
void check_strata(SEXP in) {
  if (!has_strata(in)) {
    // A stratum vector without its count is an error, not ignored, so that a list meant to be
    // stratified does not run as a single stratum.
    if (optional_element(in, "stratum") != R_NilValue)
      Rf_error("sampler input 'stratum' needs 'nstrata'");
    return;
  }
  // nstrata is in neither base table, so it gets its count check here. This has to come before the
  // base_inputs loop, where the lengths of phiraw, tau and ksilogit are computed from it.
  check_count(in, {"nstrata", 1});
  check_input(in, {"stratum", INTSXP, "nobs", nullptr});
  const int32 *st = INTEGER(list_element(in, "stratum"));
  const long long ns = count_value(in, "nstrata"), n = count_value(in, "nobs");
  // Strata are numbered from 1, as in R, so the value 0 is refused. A stratum that no observation
  // belongs to passes.
  for (long long i = 0; i < n; ++i)
    if (st[i] == NA_INTEGER || st[i] < 1 || st[i] > ns)
      Rf_error("sampler input 'stratum' must hold strata in 1..nstrata "
               "(nstrata = %lld); entry %lld does not",
               ns, i + 1);
}

}  // namespace

// The order of the steps matters: counts first, then strata, then the lengths computed from both,
// and last the contents of isave and clussize, which are read up to those lengths. Rf_error does
// not return, so each step can rely on the ones before it, and the first mismatch is the one
// reported.
void check_inputs(SEXP in, const CountSpec *counts, int ncounts,
                  const InputSpec *inputs, int ninputs) {
  for (int k = 0; k < nbase_counts; ++k) check_count(in, base_counts[k]);
  for (int k = 0; k < ncounts; ++k) check_count(in, counts[k]);
  check_strata(in);
  for (int k = 0; k < nbase_inputs; ++k) check_input(in, base_inputs[k]);
  for (int k = 0; k < ninputs; ++k) check_input(in, inputs[k]);
  check_saves(in);
  check_clusters(in);
}

// Expects a list that check_inputs has accepted. The model refers to the list's own vectors, so
// the list must stay protected while the model is in use. An nbeta_prior of 0 means that no normal
// prior was given and passes with any ncov.
BaselineModel entry_model(SEXP in, const Options &opt, double ashape,
                          double brate) {
  if (opt.nbeta_prior != 0 && opt.nbeta_prior != list_int(in, "ncov"))
    Rf_error("options 'beta_prior_mean' and 'beta_prior_sd' must have one "
             "value per covariate");
  BaselineModel m = {list_int(in, "ncoef"),       list_int(in, "nweight"),
                     list_int(in, "ncomp"),       list_int(in, "nobs"),
                     list_int(in, "ncov"),        list_doubles(in, "phitrans"),
                     list_doubles(in, "phimean"), list_doubles(in, "wbasis"),
                     list_doubles(in, "penmat"),  list_doubles(in, "basleft"),
                     list_doubles(in, "basright"), list_doubles(in, "xmat"),
                     ashape,                      brate};
  // Delayed entry, when the list has the component values at the entry
  // times (checked as basleft is).
  if (optional_element(in, "basentry") != R_NilValue) {
    // basentry is optional and so cannot stand in base_inputs; it is checked here, before the
    // model gets a pointer to it.
    const InputSpec entry = {"basentry", REALSXP, "nobs", "ncomp"};
    check_input(in, entry);
    m.basentry = list_doubles(in, "basentry");
  }
  // Without strata these four fields keep the defaults of BaselineModel, so tau and ksilogit reach
  // the model from here only for a stratified list.
  if (has_strata(in)) {
    m.nstrata = list_int(in, "nstrata");
    m.stratum = list_ints(in, "stratum");
    m.tau_start = list_doubles(in, "tau");
    m.ksilogit_start = list_doubles(in, "ksilogit");
  }
  return m;
}

// Call this after entry_model, because it reads the model's counts and replaces its component
// pointers. The checks come first and the settings after them, so an error leaves the model
// unchanged. When the move is off, only a.on is set.
void entry_anchor(const Options &opt, BaselineModel &m, AnchorMove &a) {
  a.on = opt.anchor_move;
  if (!a.on) return;
  const long n = count(m.nobs), nc = count(m.ncomp), ns = count(m.nstrata);
  // Each observation has a left and a right end, and an entry time when basentry is present: 100
  // observations need 200 log times, or 300 with delayed entry.
  const long nends = m.basentry != nullptr ? 3 : 2;
  if (nc < 2) Rf_error("option 'anchor_move' needs an anchor component");
  if (opt.nanchor_logtime != nends * n)
    Rf_error("option 'anchor_logtime' must hold %ld values (nobs x %ld), "
             "not %ld", nends * n, nends, opt.nanchor_logtime);
  if (opt.nanchor_prior != 4 * ns)
    Rf_error("option 'anchor_prior' must hold 4 values per stratum (%ld), "
             "not %ld", 4 * ns, opt.nanchor_prior);
  if (opt.nanchor_start != 2 * ns)
    Rf_error("option 'anchor_start' must hold 2 values per stratum (%ld), "
             "not %ld", 2 * ns, opt.nanchor_start);
  // Values come in pairs, the odd positions holding the sds. Writing the test as !(x > 0) refuses
  // 0 as well as negative values.
  for (long j = 0; j < 4 * ns; ++j)
    if (!std::isfinite(opt.anchor_prior[j]) ||
        (j % 2 == 1 && !(opt.anchor_prior[j] > 0)))
      Rf_error("option 'anchor_prior' must be finite, its sds positive");
  for (long j = 0; j < 2 * ns; ++j)
    if (!std::isfinite(opt.anchor_start[j]) ||
        (j % 2 == 1 && !(opt.anchor_start[j] > 0)))
      Rf_error("option 'anchor_start' must be finite, each scale positive");
  // Only NaN is refused here, unlike the finite tests above: a log time may be infinite, as the
  // log of time 0 is.
  for (long j = 0; j < nends * n; ++j)
    if (std::isnan(opt.anchor_logtime[j]))
      Rf_error("option 'anchor_logtime' must not hold NaN");
  if (opt.nanchor_ref != 0 && opt.nanchor_ref != 2 * nc * ns)
    Rf_error("option 'anchor_ref' must hold 0 or 2 ncomp values per stratum "
             "(%ld), not %ld", 2 * nc * ns, opt.nanchor_ref);
  for (long j = 0; j < opt.nanchor_ref; ++j)
    if (!std::isfinite(opt.anchor_ref[j]))
      Rf_error("option 'anchor_ref' must be finite");
  a.ref = opt.nanchor_ref > 0 ? opt.anchor_ref : nullptr;
  a.shift = opt.anchor_shift;
  a.steps = opt.anchor_steps;
  a.joint_moves = opt.anchor_joint_moves;
  // The curve moves need the reference values, so their number is forced to 0 when anchor_ref is
  // empty, whatever the option asks for.
  a.curve_moves = a.ref != nullptr ? opt.anchor_curve_moves : 0;
  a.shift_moves = opt.anchor_shift_moves;
  a.sigma_moves = opt.anchor_sigma_moves;
  a.flat = opt.baseline_block ? opt.phiraw_flat : nullptr;
  a.logt = opt.anchor_logtime;
  a.prior = opt.anchor_prior;
  a.start = opt.anchor_start;
  // The call's own copy (R_alloc: given back when the call returns).
  const long size = n * nc;
  // One block holds the left, right and, with delayed entry, entry matrices one after another. For
  // 100 observations and 5 components they start at 0, 500 and 1000. At least one double is
  // requested, even for a model without data.
  double *copy = reinterpret_cast<double *>(
      R_alloc(static_cast<std::size_t>(nends * size > 0 ? nends * size : 1),
              sizeof(double)));
  copy_doubles(m.basleft, size, copy);
  copy_doubles(m.basright, size, copy + size);
  a.left = copy;
  a.right = copy + size;
  // The model is switched to the copy only after the values have been read through its old
  // pointers. From here on the model and the move share the same arrays, so a change made through
  // a.left is seen through m.basleft.
  m.basleft = a.left;
  m.basright = a.right;
  if (m.basentry != nullptr) {
    copy_doubles(m.basentry, size, copy + 2 * size);
    a.entry = copy + 2 * size;
    m.basentry = a.entry;
  }
}

// Needs a.on as set by entry_anchor. Without the move both elements are still created, with length
// 0, so the elements after them keep their positions in the result list.
int put_anchor_outputs(SEXP out, int k, const BaselineModel &m,
                       AnchorMove &a, long nsave) {
  const long on = a.on ? 1 : 0;
  a.chain = put_doubles(out, k++, "anchorchain",
                        on * 2 * count(m.nstrata) * nsave);
  a.acc = put_ints(out, k++, "anchoracc", on * 10);
  return k;
}

// The order of the calls fixes each element's position, and 10 is returned as the next free one. A
// new array must be matched by the length of out, which the caller allocates.
int put_baseline_outputs(SEXP out, BaselineOut &b, const BaselineModel &m,
                         long nsave, long ntrace) {
  // nc counts the coefficients of all strata together: with ncoef = 20 and 3 strata, each saved
  // column of phirawchain has 60 values.
  const long ns = count(m.nstrata), nc = count(m.ncoef) * ns;
  const long nb = count(m.ncov);
  int k = 0;
  b.phirawchain = put_doubles(out, k++, "phirawchain", nc * nsave);
  b.phirawstep = put_doubles(out, k++, "phirawstep", nc * ntrace);
  b.phirawacc = put_ints(out, k++, "phirawacc", nc);
  b.tauchain = put_doubles(out, k++, "tauchain", ns * nsave);
  b.ksichain = put_doubles(out, k++, "ksichain", ns * nsave);
  b.ksistep = put_doubles(out, k++, "ksistep", ns * ntrace);
  b.ksiacc = put_ints(out, k++, "ksiacc", ns);
  b.betachain = put_doubles(out, k++, "betachain", nb * nsave);
  b.betastep = put_doubles(out, k++, "betastep", nb * ntrace);
  b.betaacc = put_ints(out, k++, "betaacc", nb);
  return k;
}

}  // namespace icf
