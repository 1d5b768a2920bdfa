/*
 * Looks up sampler inputs by name in an R list and builds the named result list. The readers go
 * through list_element and return pointers into R's own vectors, valid only while the list keeps
 * those vectors alive. The put functions share one helper that allocates a vector and stores it
 * with its name, so the caller must keep the result list protected throughout.
 */
#include "common/rlist.h"

#include <cstring>

namespace icf {

SEXP list_element(SEXP list, const char *name) {
  if (TYPEOF(list) != VECSXP) Rf_error("sampler inputs must be a named list");
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  // A list without names gets n = 0, so the search ends in the missing-input error instead of
  // reading names from NULL.
  const R_xlen_t n = Rf_isNull(names) ? 0 : XLENGTH(list);
  for (R_xlen_t i = 0; i < n; ++i)
    if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0)
      return VECTOR_ELT(list, i);
  Rf_error("sampler input '%s' is missing", name);
}

const double *list_doubles(SEXP list, const char *name) {
  SEXP v = list_element(list, name);
  if (TYPEOF(v) != REALSXP) Rf_error("sampler input '%s' must be double", name);
  return REAL(v);
}

const int32 *list_ints(SEXP list, const char *name) {
  SEXP v = list_element(list, name);
  if (TYPEOF(v) != INTSXP) Rf_error("sampler input '%s' must be integer", name);
  return INTEGER(v);
}

int32 list_int(SEXP list, const char *name) {
  SEXP v = list_element(list, name);
  if (TYPEOF(v) != INTSXP || XLENGTH(v) != 1)
    Rf_error("sampler input '%s' must be one integer", name);
  return INTEGER(v)[0];
}

SEXP new_list(int n) {
  SEXP list = PROTECT(Rf_allocVector(VECSXP, n));
  Rf_setAttrib(list, R_NamesSymbol, Rf_allocVector(STRSXP, n));
  UNPROTECT(1);
  return list;
}

namespace {

SEXP put(SEXP list, int k, const char *name, SEXPTYPE type, long len) {
  SEXP v = Rf_allocVector(type, len > 0 ? len : 0);
  // Storing v first makes it reachable from the protected list, so the allocation in Rf_mkChar
  // cannot collect it.
  SET_VECTOR_ELT(list, k, v);
  SET_STRING_ELT(Rf_getAttrib(list, R_NamesSymbol), k, Rf_mkChar(name));
  return v;
}

}  // namespace

double *put_doubles(SEXP list, int k, const char *name, long len) {
  SEXP v = put(list, k, name, REALSXP, len);
  double *x = REAL(v);
  // Rf_allocVector leaves numeric contents unset, hence the explicit zeros.
  for (R_xlen_t i = 0; i < XLENGTH(v); ++i) x[i] = 0.0;
  return x;
}

int32 *put_ints(SEXP list, int k, const char *name, long len) {
  SEXP v = put(list, k, name, INTSXP, len);
  int32 *x = INTEGER(v);
  for (R_xlen_t i = 0; i < XLENGTH(v); ++i) x[i] = 0;
  return x;
}

void put_string(SEXP list, int k, const char *name, const char *value) {
  SEXP v = put(list, k, name, STRSXP, 1);
  SET_STRING_ELT(v, 0, Rf_mkChar(value));
}

}  // namespace icf
