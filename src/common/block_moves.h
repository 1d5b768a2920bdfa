// Proposals that move several coordinates at once, learnt during warm-up.
//
// AdaptiveBlock: a random-walk Metropolis proposal for a vector y of
// dimension d,
//     y* = y + lambda A L z,    z ~ N(0, I_d),
// with L L' = S + eps I, S the sample covariance of A y over warm-up draws
// (adaptive Metropolis: Haario, Saksman and Tamminen 2001, Bernoulli
// 7:223-242), lambda^2 = exp(g) 2.38^2 / d (Roberts and Rosenthal 2001,
// Statist. Sci. 16:351-367; 2009, J. Comput. Graph. Statist. 18:349-367) and
// A a fixed linear map that removes directions in which the target is flat
// (the caller applies it to z's image and to the draws it feeds in).  The
// increment is Gaussian with mean 0, so the proposal is symmetric and the
// Metropolis ratio is the ratio of target densities.
//
// Adaptation (iterations it <= adapt_until only): the draws' moments
// accumulate one at a time (Welford's update, O(d^2) per iteration); L is
// formed again every refresh iterations; g follows the Robbins-Monro
// recursion g <- g + (a - 0.234) / sqrt(k) on the acceptance probability a
// of the k-th proposal.  Halfway through the window the moments restart, so
// that the final covariance forgets the chain's way in.  From adapt_until on
// nothing changes: the kernel is fixed and leaves the target invariant.
//
// BlockStep: the step of a one-dimensional random walk on a log scale, with
// the same recursion towards acceptance 0.44 during warm-up.
//
// Storage is carved once per call (carve_block); no step allocates.
#ifndef ICFRAIL_BLOCK_MOVES_H
#define ICFRAIL_BLOCK_MOVES_H

#include <cmath>

#include "common/frame.h"
#include "common/rbridge.h"
#include "common/storage.h"

namespace icf {

struct WarmUp {
  int32 from;         // first iteration whose draws enter the moments
  int32 adapt_until;  // last iteration that adapts
};

inline double rm_gain(long k) {
  const double g = 1.0 / std::sqrt(static_cast<double>(k));
  return g < 0.5 ? g : 0.5;
}

struct BlockStep {
  double logstep;
  long k;
  double step() const { return std::exp(logstep); }
  void adapt(double a, int32 it, const WarmUp &w) {
    if (it > w.adapt_until || !(a == a)) return;
    logstep += (a - 0.44) * rm_gain(++k);
  }
};

inline BlockStep start_block_step(double step) { return {std::log(step), 0}; }

struct AdaptiveBlock {
  long d;
  double *mean, *m2;  // running mean and sums of squares (d x d)
  double *chol;       // lower factor of the proposal covariance (d x d)
  double *z, *inc;    // a draw of z and the increment lambda L z
  long n;             // draws in the moments
  long k;             // adapted proposals so far
  double g;           // log of the factor on 2.38^2 / d
  bool ready;         // chol holds a factor
};

inline void carve_block(Arena &a, long d, AdaptiveBlock &b) {
  b.d = d;
  b.mean = a.take<double>(d);
  b.m2 = a.take<double>(d * d);
  b.chol = a.take<double>(d * d);
  b.z = a.take<double>(d);
  b.inc = a.take<double>(d);
}

inline void restart_moments(AdaptiveBlock &b) {
  b.n = 0;
  for (long i = 0; i < b.d; ++i) b.mean[i] = 0.0;
  for (long i = 0; i < b.d * b.d; ++i) b.m2[i] = 0.0;
}

inline void start_block(AdaptiveBlock &b) {
  restart_moments(b);
  b.k = 0;
  b.g = 0.0;
  b.ready = false;
}

// Welford's update of the mean and the (lower half of the) sums of squares
// with the draw w.
inline void add_draw(AdaptiveBlock &b, const double *w) {
  const long d = b.d;
  b.n += 1;
  const double inv = 1.0 / static_cast<double>(b.n);
  // inc serves as working storage: the delta before the mean moves.
  for (long i = 0; i < d; ++i) {
    b.inc[i] = w[i] - b.mean[i];
    b.mean[i] += b.inc[i] * inv;
  }
  for (long j = 0; j < d; ++j) {
    const double after = w[j] - b.mean[j];
    for (long i = j; i < d; ++i) b.m2[i + d * j] += b.inc[i] * after;
  }
}

// The Cholesky factor of S + eps I, eps relative to S's largest variance;
// false (and the old factor kept) when the draws are too few or the
// factorisation fails.
inline bool factor_block(AdaptiveBlock &b) {
  const long d = b.d;
  const long least = 2 * d > 50 ? 2 * d : 50;
  if (b.n < least) return false;
  const double scale = 1.0 / static_cast<double>(b.n - 1);
  double vmax = 0.0;
  for (long i = 0; i < d; ++i)
    if (b.m2[i + d * i] * scale > vmax) vmax = b.m2[i + d * i] * scale;
  const double eps = 1e-8 * vmax + 1e-12;
  // A failure leaves a partial factor: the move then waits for the next
  // success (ready is false).
  for (long j = 0; j < d; ++j) {
    double djj = b.m2[j + d * j] * scale + eps;
    for (long k = 0; k < j; ++k) djj -= b.chol[j + d * k] * b.chol[j + d * k];
    if (!(djj > 0.0)) {
      b.ready = false;
      return false;
    }
    const double ljj = std::sqrt(djj);
    b.chol[j + d * j] = ljj;
    for (long i = j + 1; i < d; ++i) {
      double s = b.m2[i + d * j] * scale;
      for (long k = 0; k < j; ++k) s -= b.chol[i + d * k] * b.chol[j + d * k];
      b.chol[i + d * j] = s / ljj;
    }
  }
  b.ready = true;
  return true;
}

// What warm-up does with this iteration's draw w: accumulate it, restart
// halfway, refresh the factor every refresh iterations and at the end.
inline void learn(AdaptiveBlock &b, const double *w, int32 it,
                  const WarmUp &wu, int32 refresh) {
  if (it < wu.from || it > wu.adapt_until) return;
  const int32 half = wu.from + (wu.adapt_until - wu.from) / 2;
  if (it == half) {
    // Restart only if the second half will hold enough draws to factor.
    const long left = static_cast<long>(wu.adapt_until - half) + 1;
    if (left >= (2 * b.d > 50 ? 2 * b.d : 50)) {
      factor_block(b);
      restart_moments(b);
    }
  }
  add_draw(b, w);
  if (it == wu.adapt_until || (it - wu.from) % refresh == refresh - 1 ||
      !b.ready)
    factor_block(b);
}

// The increment lambda L z from d fresh normals of R's generator.
inline void block_increment(AdaptiveBlock &b) {
  const long d = b.d;
  for (long i = 0; i < d; ++i) b.z[i] = normrnd();
  const double lambda =
      std::exp(0.5 * b.g) * 2.38 / std::sqrt(static_cast<double>(d));
  for (long i = 0; i < d; ++i) {
    double s = 0.0;
    for (long k = 0; k <= i; ++k) s += b.chol[i + d * k] * b.z[k];
    b.inc[i] = lambda * s;
  }
}

inline void adapt_block(AdaptiveBlock &b, double a, int32 it,
                        const WarmUp &wu) {
  if (it > wu.adapt_until || !(a == a)) return;
  b.g += (a - 0.234) * rm_gain(++b.k);
}

// y = keep y + s (y - keep y) for a projection keep (n x n, column-major):
// the part of y outside keep's range scaled by s.  work holds keep y.
inline void scale_about(const double *keep, double s, long n, double *y,
                        double *work) {
  for (long i = 0; i < n; ++i) work[i] = 0.0;
  for (long j = 0; j < n; ++j)
    for (long i = 0; i < n; ++i) work[i] += keep[i + n * j] * y[j];
  for (long i = 0; i < n; ++i) y[i] = work[i] + s * (y[i] - work[i]);
}

// y minus its part in keep's range: (I - keep) y into out.
inline void remove_kept(const double *keep, long n, const double *y,
                        double *out) {
  for (long i = 0; i < n; ++i) {
    double s = 0.0;
    for (long j = 0; j < n; ++j) s += keep[i + n * j] * y[j];
    out[i] = y[i] - s;
  }
}

}  // namespace icf

#endif
