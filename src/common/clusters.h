// The clusters of a chain, and their chunks for the loops shared between
// threads.
//
// Cluster c owns observations start_c, ..., start_c + clussize_c - 1
// (clusters of size 0 or less own none).  The chunks are runs of whole
// clusters, each closed once it holds enough observations or enough
// clusters to be worth handing to a thread (and few enough chunks for
// parallel_pipeline, threads.h).  Chunk k holds clusters [c0, c1) and the
// observations [j0, j1) from the first observation of cluster c0 to that of
// cluster c1, both held to [0, nobs], the first chunk starting at 0 and the
// last ending at nobs: the chunks' observation ranges cover every
// observation once, and a chunk's clusters own observations of its own
// range only.
#ifndef ICFRAIL_CLUSTERS_H
#define ICFRAIL_CLUSTERS_H

#include "common/frame.h"
#include "common/storage.h"

namespace icf {

struct Clusters {
  long nclus, nobs;
  long *start;        // each cluster's first observation
  long *chunk_first;  // each chunk's first cluster, and nclus after the last
  long nchunk;
};

// The arrays of a chain's clusters (nclus + 1 chunk entries at most).
inline void carve_clusters(Arena &a, int32 nclus, Clusters &cl) {
  cl.start = a.take<long>(count(nclus));
  cl.chunk_first = a.take<long>(count(nclus) + 1);
}

// Fills cl from the cluster sizes.
void set_clusters(const int32 *clussize, int32 nclus, int32 nobs,
                  Clusters &cl);

struct ClusterChunk {
  long c0, c1;  // clusters
  long j0, j1;  // observations
};

inline ClusterChunk cluster_chunk(const Clusters &cl, long k) {
  auto first_obs = [&](long c) {
    return cl.start[c] < cl.nobs ? cl.start[c] : cl.nobs;
  };
  ClusterChunk ch;
  ch.c0 = cl.chunk_first[k];
  ch.c1 = cl.chunk_first[k + 1];
  ch.j0 = k == 0 ? 0 : first_obs(ch.c0);
  ch.j1 = ch.c1 == cl.nclus ? cl.nobs : first_obs(ch.c1);
  return ch;
}

}  // namespace icf

#endif
