// The alternative standardisation: centre phi on zero.
#include "kestrel/exports.h"
#include "kestrel/model.h"

namespace kes {

void standbasex(const double *phiin, int32 ncoef, double *phiout) {
  if (ncoef <= 0) return;
  double s = 0.0;
  for (long j = 0; j < ncoef; ++j) s += phiin[j];
  // ncoef goes through single precision first (exact up to 2^24).
  const double m = s / static_cast<double>(static_cast<float>(ncoef));
  for (long j = 0; j < ncoef; ++j) phiout[j] = phiin[j] - m;
}

}  // namespace kes

// wbasis and nweight keep their positions but are not read.
ICF_EXPORT void standbasex_(const double *phiin, const double * /*wbasis*/,
                            const icf::int32 *ncoef,
                            const icf::int32 * /*nweight*/, double *phiout) {
  kes::standbasex(phiin, *ncoef, phiout);
}
