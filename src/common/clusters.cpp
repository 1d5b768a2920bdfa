#include "common/clusters.h"

namespace icf {

void cluster_starts(const int32 *clussize, int32 nclus, long *clusstart) {
  const long nc = count(nclus);
  long pos = 0;
  for (long i = 0; i < nc; ++i) {
    clusstart[i] = pos;
    if (clussize[i] > 0) pos += clussize[i];
  }
}

}  // namespace icf
