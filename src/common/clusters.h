// The clusters of a chain in chunks, for the frailty block's loops shared
// between threads.
//
// Cluster c owns observations clusstart_c, ..., clusstart_c + clussize_c - 1
// (clusters of size 0 or less own none).  Chunk k holds clusters
// [c0, c1) = [k len, min((k + 1) len, nclus)) and the observations
// [j0, j1) from the first observation of cluster c0 to that of cluster c1,
// both held to [0, nobs], the first chunk starting at 0 and the last ending
// at nobs: the chunks' observation ranges cover every observation once,
// and a chunk's clusters own observations of its own range only.
#ifndef ICFRAIL_CLUSTERS_H
#define ICFRAIL_CLUSTERS_H

#include "common/frame.h"

namespace icf {

// The position of each cluster's first observation.
void cluster_starts(const int32 *clussize, int32 nclus, long *clusstart);

struct ClusterChunk {
  long c0, c1;  // clusters
  long j0, j1;  // observations
};

class ClusterChunks {
 public:
  // Clusters per chunk: enough work to be worth handing to a thread, and
  // few enough chunks for the threads to share them evenly.
  static constexpr long len = 256;

  ClusterChunks(const long *clusstart, long nclus, long nobs)
      : start_(clusstart), nclus_(nclus), nobs_(nobs) {}

  long count() const { return (nclus_ + len - 1) / len; }

  ClusterChunk operator[](long k) const {
    ClusterChunk ch;
    ch.c0 = k * len;
    ch.c1 = ch.c0 + len < nclus_ ? ch.c0 + len : nclus_;
    ch.j0 = k == 0 ? 0 : first_obs(ch.c0);
    ch.j1 = ch.c1 == nclus_ ? nobs_ : first_obs(ch.c1);
    return ch;
  }

 private:
  long first_obs(long c) const { return start_[c] < nobs_ ? start_[c] : nobs_; }

  const long *start_;
  long nclus_, nobs_;
};

}  // namespace icf

#endif
