// The bridge to R's generator and distribution functions, and R's console
// print.  Each bridge routine makes exactly one call of R's API.  Every draw
// must lie between rndstart_ (GetRNGstate) and rndend_ (PutRNGstate).
#ifndef ICFRAIL_RBRIDGE_H
#define ICFRAIL_RBRIDGE_H

#include "common/frame.h"

// R's console print of a label and a vector of doubles; R exports it without
// a header.
extern "C" void dblepr_(const char *label, const int *nchar, const double *data,
                        const int *ndata);

namespace icf {

void rndstart();
void rndend();
double normrnd();
double gammarnd(double shape, double scale);

// Print nchar characters of label and n values through dblepr_.
void console(const char *label, int nchar, const double *values, int n);

}  // namespace icf

#endif
