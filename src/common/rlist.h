// Named R lists in and out of the front-end entries.
//
// The entries take the sampler's inputs as a named list and read each one in
// place (no copy of basleft, basright or xmat).  Each entry checks the whole
// list against its table of inputs first (entry_io.h: kinds, lengths against
// the counts, the save list and the cluster sizes); the readers below check
// the kind once more, so that no element is read as another kind.  The
// result arrays are allocated as R vectors and returned as a named list.
#ifndef ICFRAIL_RLIST_H
#define ICFRAIL_RLIST_H

#include <Rinternals.h>

#include "common/frame.h"

namespace icf {

// Element `name` of a named list (an R error when it is absent).
SEXP list_element(SEXP list, const char *name);

// Element `name` of a named list: doubles, integers, or one integer.
const double *list_doubles(SEXP list, const char *name);
const int32 *list_ints(SEXP list, const char *name);
int32 list_int(SEXP list, const char *name);

// A named list of n elements, unprotected (the caller protects it).
SEXP new_list(int n);

// Element k of a list made by new_list: a new zeroed vector of len values
// (len <= 0 gives an empty one) under the given name.
double *put_doubles(SEXP list, int k, const char *name, long len);
int32 *put_ints(SEXP list, int k, const char *name, long len);
void put_string(SEXP list, int k, const char *name, const char *value);

}  // namespace icf

#endif
