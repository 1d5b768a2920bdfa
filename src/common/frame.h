// The calling frame shared by every routine of both libraries.
//
// R calls each exported routine through .C: every argument arrives by
// address, counts are 32-bit signed integers, real values are IEEE doubles,
// and matrices are column-major with the row count as leading dimension.
// Counts of zero or less give empty loops; nothing is validated here, the R
// front end is the gate.
//
// Exported names carry ICF_EXPORT; everything else is compiled with hidden
// visibility (and a linker version script keeps the dynamic symbol table to
// the exported list), so that a call inside one library always reaches that
// library's own code, even when R loads both with local = FALSE.
#ifndef ICFRAIL_FRAME_H
#define ICFRAIL_FRAME_H

#include <cstdint>

#if defined(__GNUC__)
#define ICF_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define ICF_EXPORT extern "C"
#endif

namespace icf {

typedef std::int32_t int32;

// Element (i, j) of a column-major matrix with nrow rows, 0-based.
inline long at(long i, long j, long nrow) { return i + j * nrow; }

// A count as a loop bound: zero or less gives an empty loop.
inline long count(int32 n) { return n > 0 ? n : 0; }

}  // namespace icf

#endif
