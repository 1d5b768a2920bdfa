// The forms built from a sampler's argument list (kestrel/mhfr_args.h,
// harrier/mhfrln_args.h).  A list is a macro L(X, Y) that names each
// argument once, in its position, as X(dir, type, name) for the first and
// Y(dir, type, name) for every later one; dir is in (read only, passed as
// const type *) or out (written, type *).  Every place that spells out the
// arguments (the declaration, the definition, the registration's arity,
// the fuzz driver's call) expands the one list:
//     void f(L(ICF_PARAM, ICF_NEXT_PARAM))   the parameter list
//     0 L(ICF_COUNT_ARG, ICF_COUNT_ARG)       the number of arguments
// No header is needed besides, so that a caller outside the libraries (the
// fuzz driver) can include the lists with an int32 of its own.
#ifndef ICFRAIL_ARGLIST_H
#define ICFRAIL_ARGLIST_H

#define ICF_ARG_TYPE_in(type) const type *
#define ICF_ARG_TYPE_out(type) type *
#define ICF_PARAM(dir, type, name) ICF_ARG_TYPE_##dir(type) name
#define ICF_NEXT_PARAM(dir, type, name) , ICF_PARAM(dir, type, name)
#define ICF_COUNT_ARG(dir, type, name) +1

#endif
