#include "common/clusters.h"

namespace icf {

void set_clusters(const int32 *clussize, int32 nclus, int32 nobs,
                  Clusters &cl) {
  const long nc = count(nclus), n = count(nobs);
  cl.nclus = nc;
  cl.nobs = n;
  long pos = 0;
  for (long i = 0; i < nc; ++i) {
    cl.start[i] = pos;
    if (clussize[i] > 0) pos += clussize[i];
  }
  // A chunk closes at 1,024 observations or 256 clusters, or at a 2,000th
  // of either where that is more, so that there are at most about 4,000
  // chunks (parallel_pipeline's limit is 4,096).  Chunks that start within
  // the last eight quarter-chunks of observations close at a quarter of
  // that, so that the threads, which take the chunks in order as they come
  // free, run out of work at nearly the same time.
  const long most_obs = n / 2000 > 1024 ? n / 2000 + 1 : 1024;
  const long most_clus = nc / 2000 > 256 ? nc / 2000 + 1 : 256;
  const long tail_from = n - 8 * (most_obs / 4);
  long k = 0, obs = 0, first = 0, lim_obs = most_obs, lim_clus = most_clus;
  for (long i = 0; i < nc; ++i) {
    if (i == first) {
      cl.chunk_first[k++] = i;
      const bool tail = cl.start[i] >= tail_from;
      lim_obs = tail ? most_obs / 4 : most_obs;
      lim_clus = tail ? most_clus / 4 : most_clus;
    }
    if (clussize[i] > 0) obs += clussize[i];
    if (obs >= lim_obs || i + 1 - first >= lim_clus) {
      first = i + 1;
      obs = 0;
    }
  }
  cl.chunk_first[k] = nc;
  cl.nchunk = k;
}

}  // namespace icf
