// Baseline survival at the interval ends and the interval-censored
// likelihood under proportional hazards.
//
// Observation j fails between its left and right interval ends, with
// probability S0(left)^r - S0(right)^r, r its relative hazard.  A right-end
// baseline value of 0 (an open interval) leaves S0(left)^r, the probability
// of surviving past the left end.  Zero differences give log 0 = -Inf and
// negative ones NaN; both flow on unchanged.  (The interval-censored
// proportional-hazards likelihood: Finkelstein DM (1986) A proportional
// hazards model for interval-censored failure time data.  Biometrics
// 42:845-854.)
//
// Every power is the C library's pow (surv_pow, terms.h), unless the
// caller passes the logarithms of the baseline values (log_surv, terms.h:
// the default sampler's arithmetic), when each term is log_term's and no
// power is formed.  The loops below
// only choose which terms are formed again (an unchanged relative hazard
// keeps its term, an observation that repeats its predecessor takes its
// terms, one that shares a survival value and its relative hazard with the
// last formed one takes that power), in which order the calls are made
// (the powers of a block of observations before their logarithms), how
// they are cut into chunks and which thread forms a chunk; each term is
// formed by the same operations and every sum runs from 0.0 in increasing
// j on one thread (ARCHITECTURE.md, "Invariants").
#include <cmath>
#include <cstring>

#include "common/certify.h"
#include "common/exports.h"
#include "common/linalg.h"
#include "common/mixture.h"
#include "common/model.h"
#include "common/storage.h"
#include "common/terms.h"
#include "common/threads.h"

namespace icf {

namespace {

// Observations per chunk of the element-wise loops.
constexpr long chunk_len = 1024;

inline bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The chunks of a loop over n observations shared between threads:
// chunk_len observations a chunk (more where there would be too many), and
// the last tail_chunks a quarter of that, so that the threads, which take
// the chunks in order as they come free, run out of work at nearly the
// same time.
class ChunkPlan {
 public:
  static constexpr long tail_chunks = 8;

  explicit ChunkPlan(long n) : n_(n) {
    len_ = chunk_len;
    while ((n + len_ - 1) / len_ + tail_chunks > max_ordered_chunks) len_ *= 2;
    small_ = len_ / 4;
    const long tail = n < tail_chunks * small_ ? n : tail_chunks * small_;
    head_ = n - tail;
    nhead_ = (head_ + len_ - 1) / len_;
    nchunk_ = nhead_ + (tail + small_ - 1) / small_;
  }
  long count() const { return nchunk_; }
  // Chunk c's first observation, and in *j1 the one after its last.
  long range(long c, long *j1) const {
    long j0, end, cap;
    if (c < nhead_) {
      j0 = c * len_;
      end = j0 + len_;
      cap = head_;
    } else {
      j0 = head_ + (c - nhead_) * small_;
      end = j0 + small_;
      cap = n_;
    }
    *j1 = end < cap ? end : cap;
    return j0;
  }

 private:
  long n_, len_, small_, head_, nhead_, nchunk_;
};

// fill(j0, j1) writes term[j] for j in [j0, j1); the terms are formed chunk
// by chunk and summed from 0.0 in increasing j, each chunk's added once it
// is done: on one thread, or with the chunks shared between threads and
// the sum added in order alongside them.
template <class Fill>
double sum_chunks(long n, long units, const double *term, Fill fill) {
  double s = 0.0;
  double *sum = &s;
  const ChunkPlan plan(n);
  parallel_ordered(
      plan.count(), units,
      [=](long c) {
        long j1;
        const long j0 = plan.range(c, &j1);
        fill(j0, j1);
      },
      [=](long c) {
        long j1;
        double t = *sum;
        for (long j = plan.range(c, &j1); j < j1; ++j) t += term[j];
        *sum = t;
      });
  return s;
}

// form(j0, j1) writes term[j] for j in [j0, j1); the terms and their sum,
// as sum_chunks forms them: on one thread, all terms and then the sum.
template <class Form>
double sum_terms(long n, long units, const double *term, Form form) {
  if (threads_for(units) <= 1) {
    form(0, n);
    double s = 0.0;
    for (long j = 0; j < n; ++j) s += term[j];
    return s;
  }
  return sum_chunks(n, units, term, form);
}

// Whether observation j repeats observation j - 1: the same bits of its
// baseline values and of its relative hazard (or of whatever else its
// powers are formed from), so that every value formed from them is the
// same.  Observations of a cluster seen at the same visits with the same
// covariates (the teeth of a mouth) follow one another so.  r is compared
// first: it tells apart at once the observations of continuous covariates,
// whose visits may well repeat.
inline bool repeats(const double *sl, const double *sr, const double *r,
                    long j) {
  return same_bits(r[j], r[j - 1]) && same_bits(sl[j], sl[j - 1]) &&
         same_bits(sr[j], sr[j - 1]);
}

}  // namespace

// gam = (ksi theta, 1 - ksi).  Callers pass ncomp = nweight + 1, which
// fills gam completely; for other counts the weights stay inside gam and
// any position left over is 0.
void mixture_weights(const double *theta, double ksi, long nw, long nc,
                     double *gam) {
  for (long k = 0; k < nc; ++k) gam[k] = 0.0;
  for (long k = 0; k < nw && k < nc; ++k) gam[k] = theta[k] * ksi;
  if (nc >= 1) gam[nc - 1] = 1.0 - ksi;
}

namespace {

// How the term of observation j is had, in a pass over [j0, ...): kept
// from term_was where its relative hazard r has the same bits as in
// relhaz_was (the same baseline values and the same r), taken from
// term[j - 1] where j repeats j - 1, and formed otherwise.
enum class TermWay : unsigned char { kept, repeated, formed };

inline TermWay term_way(const double *sl, const double *sr, const double *r,
                        const double *relhaz_was, long j0, long j) {
  if (relhaz_was != nullptr && same_bits(r[j], relhaz_was[j]))
    return TermWay::kept;
  if (j > j0 && repeats(sl, sr, r, j)) return TermWay::repeated;
  return TermWay::formed;
}

// The powers of the observation whose term a pass formed last, so that the
// next one, where its relative hazard has the same bits, takes each power
// whose base has the bits of one of its survival values instead of forming
// it again.  The observations of a cluster that share their covariates
// share r, and their interval ends often fall at the same visits (one
// tooth's right end the next one's left end).  Equal arguments give pow's
// same result: only the count of calls changes.
struct LastPowers {
  double r = 0.0, sl = 0.0, sr = 0.0, pl = 0.0, pr = 0.0;
  bool have = false;

  double reused(double s, double rj) const {
    if (same_bits(s, sl)) return pl;
    if (same_bits(s, sr)) return pr;
    return surv_pow(s, rj);
  }
  // loglik_arg(slj, srj, rj), its powers reused where they can be.
  double arg(double slj, double srj, double rj) {
    const bool near = have && same_bits(rj, r);
    const double a = near ? reused(slj, rj) : surv_pow(slj, rj);
    const double b = near ? reused(srj, rj) : surv_pow(srj, rj);
    r = rj;
    sl = slj;
    sr = srj;
    pl = a;
    pr = b;
    have = true;
    return a - b;
  }
};

// The terms of observations [j0, j1) as term_way says, in two passes over
// each block of term_block of them: the argument of every formed term's
// logarithm into term[j] (loglik_arg, or log_term_arg in the log form),
// then in increasing j the logarithms and the kept and repeated terms.
// Each term is formed by the same operations as in a single pass; apart,
// the calls of the first pass do not wait on one another (in a single pass
// each logarithm waits on its powers and holds up the next observation's),
// and the processor overlaps them.
constexpr long term_block = 64;

void form_terms(const double *sl, const double *sr, const double *r,
                const double *relhaz_was, const double *term_was,
                double *term, long j0, long j1, const SurvLogs &lg) {
  TermWay way[term_block];
  LastPowers last;
  for (long b0 = j0; b0 < j1; b0 += term_block) {
    const long b1 = j1 - b0 < term_block ? j1 : b0 + term_block;
    for (long j = b0; j < b1; ++j) {
      way[j - b0] = term_way(sl, sr, r, relhaz_was, j0, j);
      if (way[j - b0] == TermWay::formed)
        term[j] = lg.on() ? log_term_arg(lg.d[j], r[j])
                          : last.arg(sl[j], sr[j], r[j]);
    }
    for (long j = b0; j < b1; ++j) {
      switch (way[j - b0]) {
        case TermWay::kept:
          term[j] = term_was[j];
          break;
        case TermWay::repeated:
          term[j] = term[j - 1];
          break;
        case TermWay::formed:
          term[j] = lg.on() ? log_term_from(lg.a[j], lg.d[j], r[j], term[j])
                            : std::log(term[j]);
          break;
      }
    }
  }
}

// The logarithms of each pair's baseline values, from the mixture at the
// distinct rows just formed.
void pair_logs(const SurvLogs &lg) {
  if (lg.pairs == nullptr) return;
  const SurvPairs &p = *lg.pairs;
  for (long q = 0; q < p.npair; ++q)
    log_surv(p.value[p.row[2 * q]], p.value[p.row[2 * q + 1]], &p.a[q],
             &p.d[q]);
}

// The logarithms of observations [j0, j1)'s baseline values (log_surv):
// copied from their pair's, after pair_logs, where the pairs are kept;
// otherwise formed, or copied from the predecessor's where both values
// repeat its bits.  Equal values give equal logarithms either way.
void surv_logs_range(const double *sl, const double *sr, long j0, long j1,
                     const SurvLogs &lg) {
  if (lg.pairs != nullptr) {
    const SurvPairs &p = *lg.pairs;
    for (long j = j0; j < j1; ++j) {
      lg.a[j] = p.a[p.pair[j]];
      lg.d[j] = p.d[p.pair[j]];
    }
    return;
  }
  for (long j = j0; j < j1; ++j) {
    if (j > j0 && same_bits(sl[j], sl[j - 1]) && same_bits(sr[j], sr[j - 1])) {
      lg.a[j] = lg.a[j - 1];
      lg.d[j] = lg.d[j - 1];
    } else {
      log_surv(sl[j], sr[j], &lg.a[j], &lg.d[j]);
    }
  }
}

// exp(f) over a run of observations, formed once per run of equal frailty
// terms f (a cluster's observations share theirs).  same() takes the next
// term: true where it equals the one before, within the run.
struct FrailtyExp {
  double f = 0.0, value = 1.0;
  bool same(double x, bool first) {
    if (!first && x == f) return true;
    f = x;
    value = std::exp(x);
    return false;
  }
};

// frailty_terms in the log form: the relative hazard of observation j under
// frailty term f is exp(xb_j) exp(f), exp(xb_j) kept in ex (copied where j
// repeats j - 1), exp(f) formed once per run of equal f, and each term is
// log_term's; a term whose inputs repeat the predecessor's is copied.  In
// two passes over each block of term_block observations, as form_terms: the
// logarithms' arguments, then the terms.
void frailty_log_terms(const double *xb, long j0, long j1,
                       const double *surv0left, const double *surv0right,
                       const double *frterm, const double *frterm_c,
                       double *ex, double *loglik, double *loglik_c,
                       const SurvLogs &lg) {
  FrailtyExp e, ec;
  bool same[term_block], same_c[term_block];
  double r[term_block], r_c[term_block];
  for (long b0 = j0; b0 < j1; b0 += term_block) {
    const long b1 = j1 - b0 < term_block ? j1 : b0 + term_block;
    for (long j = b0; j < b1; ++j) {
      const long i = j - b0;
      const bool rep = j > j0 && repeats(surv0left, surv0right, xb, j);
      ex[j] = rep ? ex[j - 1] : std::exp(xb[j]);
      same[i] = e.same(frterm[j], j == j0) && rep;
      same_c[i] = ec.same(frterm_c[j], j == j0) && rep;
      r[i] = ex[j] * e.value;
      r_c[i] = ex[j] * ec.value;
      if (!same[i]) loglik[j] = log_term_arg(lg.d[j], r[i]);
      if (!same_c[i]) loglik_c[j] = log_term_arg(lg.d[j], r_c[i]);
    }
    for (long j = b0; j < b1; ++j) {
      const long i = j - b0;
      loglik[j] = same[i] ? loglik[j - 1]
                          : log_term_from(lg.a[j], lg.d[j], r[i], loglik[j]);
      loglik_c[j] = same_c[i]
                        ? loglik_c[j - 1]
                        : log_term_from(lg.a[j], lg.d[j], r_c[i], loglik_c[j]);
    }
  }
}

// The relative hazards of observations [j0, j1), and their likelihood
// terms (an unchanged relative hazard keeping its term).
struct RelhazTerms {
  const double *sl, *sr;
  LinearPredictor lp;
  long n;
  double *term;
  const double *relhaz_was, *term_was;
  SurvLogs lg;
  SumCheck check;

  void relhaz(long j0, long j1) const {
    if (lp.xmat != nullptr)
      matvec_rows(lp.xmat, lp.beta, n, j0, j1, lp.ncov, lp.xb);
    for (long j = j0; j < j1; ++j)
      lp.relhaz[j] = std::exp(lp.frterm[j] + lp.xb[j]);
  }
  void terms(long j0, long j1) const {
    form_terms(sl, sr, lp.relhaz, relhaz_was, term_was, term, j0, j1, lg);
  }
  long units() const { return (4 + lp.ncov) * n; }
};

// loglik_terms with each relative hazard formed first, as relhaz_update
// forms it, and its covariate part as matvec forms it where lp.xmat is
// given.  Each runs in a pass of its own (matvec's in vector registers, and
// the terms' loop runs faster without the other two): over all
// observations on one thread, over each chunk's when threads share the
// chunks, so that a chunk's values are used while they are in its thread's
// cache.
double relhaz_loglik(const RelhazTerms &rt) {
  if (threads_for(rt.units()) <= 1) {
    rt.relhaz(0, rt.n);
    if (certify_rejects(rt.check.c, rt.sl, rt.sr, rt.check.la, rt.check.lq,
                        rt.lp.relhaz, rt.n))
      return std::nan("");
    rt.terms(0, rt.n);
    double s = 0.0;
    for (long j = 0; j < rt.n; ++j) s += rt.term[j];
    return s;
  }
  return sum_chunks(rt.n, rt.units(), rt.term, [=](long j0, long j1) {
    rt.relhaz(j0, j1);
    rt.terms(j0, j1);
  });
}

// The same with the frailty terms written by work, chunk by chunk of the
// clusters: on one thread, all of work's chunks first and then the passes
// above; shared between threads, each chunk's frailty terms, relative
// hazards and terms in turn, while they are in its thread's cache, and the
// sum of the terms in order with work's own.
double relhaz_loglik_clusters(const RelhazTerms &rt, const Clusters &cl,
                              const ClusterWork &w) {
  if (threads_for(rt.units()) <= 1 || cl.nchunk > max_ordered_chunks) {
    for (long k = 0; k < cl.nchunk; ++k) w.terms(w.ctx, cluster_chunk(cl, k));
    if (w.in_order != nullptr)
      for (long k = 0; k < cl.nchunk; ++k)
        w.in_order(w.ctx, cluster_chunk(cl, k));
    return relhaz_loglik(rt);
  }
  double s = 0.0;
  double *sum = &s;
  parallel_ordered(
      cl.nchunk, rt.units(),
      [=](long k) {
        const ClusterChunk ch = cluster_chunk(cl, k);
        w.terms(w.ctx, ch);
        rt.relhaz(ch.j0, ch.j1);
        rt.terms(ch.j0, ch.j1);
      },
      [=](long k) {
        const ClusterChunk ch = cluster_chunk(cl, k);
        if (w.in_order != nullptr) w.in_order(w.ctx, ch);
        double t = *sum;
        for (long j = ch.j0; j < ch.j1; ++j) t += rt.term[j];
        *sum = t;
      });
  return s;
}

}  // namespace

void gamupdate(const double *theta, double ksi, const double *basleft,
               const double *basright, int32 nweight, int32 ncomp, int32 nobs,
               double *surv0left, double *surv0right, double *gam,
               const BasisRows *rows) {
  const long nc = count(ncomp);
  mixture_weights(theta, ksi, count(nweight), nc, gam);
  mix_baseline(basleft, basright, gam, nc, count(nobs), rows, surv0left,
               surv0right);
}

// A candidate baseline and its likelihood terms with the current relative
// hazards; shared between threads, formed chunk by chunk so that each
// chunk's baseline values are used while they are in the cache.
double gamupdate_loglik(const double *theta, double ksi,
                        const double *basleft, const double *basright,
                        int32 nweight, int32 ncomp, int32 nobs,
                        double *surv0left, double *surv0right, double *gam,
                        const BasisRows *rows, const double *relhaz,
                        double *term, const SurvLogs &lg,
                        const SumCheck &check) {
  const long nc = count(ncomp);
  mixture_weights(theta, ksi, count(nweight), nc, gam);
  const long n = count(nobs);
  if (threads_for(4 * n) <= 1) {
    // On one thread in two passes, which run faster than one.
    mix_baseline(basleft, basright, gam, nc, n, rows, surv0left, surv0right);
    if (lg.on()) surv_logs(surv0left, surv0right, nobs, lg);
    if (certify_rejects(check.c, surv0left, surv0right, lg.a, lg.d, relhaz,
                        n))
      return std::nan("");
    return loglik_terms(surv0left, surv0right, relhaz, nobs, term, nullptr,
                        nullptr, lg);
  }
  const BaselineMix bm = {basleft, basright, gam,      nc,
                          n,       rows,     surv0left, surv0right};
  if (rows != nullptr && rows->nrow > 0) mix_distinct(gam, nc, n, *rows);
  if (lg.on()) pair_logs(lg);
  return sum_chunks(n, (4 + nc / 4) * n, term, [=](long j0, long j1) {
    mix_baseline_range(bm, j0, j1);
    if (lg.on()) surv_logs_range(surv0left, surv0right, j0, j1, lg);
    form_terms(surv0left, surv0right, relhaz, nullptr, nullptr, term, j0, j1,
               lg);
  });
}

void entry_condition(const double *basentry, const double *gam, int32 ncomp,
                     int32 nobs, double *surv0entry, double *surv0left,
                     double *surv0right) {
  const long n = count(nobs), nc = count(ncomp);
  const long nchunk = (n + chunk_len - 1) / chunk_len;
  parallel_for(nchunk, (2 + nc / 4) * n, [=](long c) {
    const long j0 = c * chunk_len;
    const long j1 = j0 + chunk_len < n ? j0 + chunk_len : n;
    mix_range(basentry, n, j0, j1, gam, nc, surv0entry);
    for (long j = j0; j < j1; ++j)
      condition_row(surv0entry[j], surv0left[j], surv0right[j]);
  });
}

void mixture(const double *basleft, const double *basright, const double *gam,
             int32 ncomp, int32 nobs, double *surv0left, double *surv0right) {
  mix_baseline(basleft, basright, gam, count(ncomp), count(nobs), nullptr,
               surv0left, surv0right);
}

void survfunc1(const double *linpred, int32 nobs, const double *surv0left,
               const double *surv0right, double *survleft, double *survright) {
  const long n = count(nobs);
  // Each relative hazard is formed before that observation's survival
  // values are written, so survleft or survright may be the array linpred.
  parallel_for(n, 3 * n, [=](long j) {
    const double r = std::exp(linpred[j]);
    survleft[j] = surv_pow(surv0left[j], r);
    survright[j] = surv_pow(surv0right[j], r);
  });
}

void lpostfthet(const double *frterm, int32 nobs, const double *survleft,
                const double *survright, double *loglik) {
  // The observations of a cluster share their frailty term, so exp is
  // formed once per run of equal terms (equal values have equal
  // exponentials, -0 and +0 included).
  const long n = count(nobs);
  const long nchunk = (n + chunk_len - 1) / chunk_len;
  parallel_for(nchunk, 4 * n, [=](long c) {
    const long j1 = (c + 1) * chunk_len < n ? (c + 1) * chunk_len : n;
    double f = 0.0, e = 1.0;
    for (long j = c * chunk_len; j < j1; ++j) {
      if (j == c * chunk_len || !(frterm[j] == f)) {
        f = frterm[j];
        e = std::exp(f);
      }
      loglik[j] = loglik_term(survleft[j], survright[j], e);
    }
  });
}

void frailty_terms(const double *xb, long j0, long j1,
                   const double *surv0left, const double *surv0right,
                   const double *frterm, const double *frterm_c,
                   double *survleft, double *survright, double *loglik,
                   double *loglik_c, const SurvLogs &lg) {
  if (lg.on()) {
    frailty_log_terms(xb, j0, j1, surv0left, surv0right, frterm, frterm_c,
                      survleft, loglik, loglik_c, lg);
    return;
  }
  // An observation that repeats its predecessor (the same baseline values
  // and xb) has its survival values, and under an unchanged exponent e its
  // terms, copied from the predecessor's.  Block by block of term_block
  // observations, the survival values, then the terms (frailty_power_terms).
  for (long b0 = j0; b0 < j1; b0 += term_block) {
    const long b1 = j1 - b0 < term_block ? j1 : b0 + term_block;
    frailty_surv(xb, b0, b1, surv0left, surv0right, survleft, survright);
    frailty_power_terms(xb, b0, b1, surv0left, surv0right, frterm, frterm_c,
                        survleft, survright, loglik, loglik_c);
  }
}

void frailty_surv(const double *xb, long j0, long j1,
                  const double *surv0left, const double *surv0right,
                  double *survleft, double *survright) {
  for (long j = j0; j < j1; ++j) {
    if (j > j0 && repeats(surv0left, surv0right, xb, j)) continue;
    const double r = std::exp(xb[j]);
    survleft[j] = surv_pow(surv0left[j], r);
    survright[j] = surv_pow(surv0right[j], r);
  }
  for (long j = j0 + 1; j < j1; ++j) {
    if (!repeats(surv0left, surv0right, xb, j)) continue;
    survleft[j] = survleft[j - 1];
    survright[j] = survright[j - 1];
  }
}

void frailty_power_terms(const double *xb, long j0, long j1,
                         const double *surv0left, const double *surv0right,
                         const double *frterm, const double *frterm_c,
                         const double *survleft, const double *survright,
                         double *loglik, double *loglik_c) {
  // In two passes over each block of term_block observations, as
  // form_terms: the arguments of the terms' logarithms, the terms.
  FrailtyExp e, ec;
  bool same[term_block], same_c[term_block];
  for (long b0 = j0; b0 < j1; b0 += term_block) {
    const long b1 = j1 - b0 < term_block ? j1 : b0 + term_block;
    for (long j = b0; j < b1; ++j) {
      const long i = j - b0;
      const bool rep = j > j0 && repeats(surv0left, surv0right, xb, j);
      same[i] = e.same(frterm[j], j == j0) && rep;
      same_c[i] = ec.same(frterm_c[j], j == j0) && rep;
      const double sl = survleft[j], sr = survright[j];
      if (!same[i]) loglik[j] = loglik_arg(sl, sr, e.value);
      if (!same_c[i]) loglik_c[j] = loglik_arg(sl, sr, ec.value);
    }
    for (long j = b0; j < b1; ++j) {
      const long i = j - b0;
      loglik[j] = same[i] ? loglik[j - 1] : std::log(loglik[j]);
      loglik_c[j] = same_c[i] ? loglik_c[j - 1] : std::log(loglik_c[j]);
    }
  }
}

namespace {

// The chunk's clusters whose tests certainly fail, into certified: each
// row's approximate terms under its current and its candidate frailty
// term, from the baseline values and exp(xb) (kept in survleft, free until
// the survival values are formed), into loglik and loglik_c, their bounds'
// shares into g, g_c.
void certify_chunk(const FrailtyRows &fr, const ClusterChunk &ch,
                   const double *k, const double *k_c, const double *u,
                   unsigned char *certified) {
  FrailtyExp e, ec;
  double *rx = fr.survleft;
  for (long j = ch.j0; j < ch.j1; ++j) {
    e.same(fr.frterm[j], j == ch.j0);
    ec.same(fr.frterm_c[j], j == ch.j0);
    fr.loglik[j] = e.value;
    fr.loglik_c[j] = ec.value;
    rx[j] = std::exp(fr.xb[j]);
  }
  approx_row_terms(fr.surv0left + ch.j0, fr.surv0right + ch.j0, rx + ch.j0,
                   ch.j1 - ch.j0, fr.most, fr.loglik + ch.j0, fr.g + ch.j0,
                   fr.loglik_c + ch.j0, fr.g_c + ch.j0);
  for (long c = ch.c0; c < ch.c1; ++c) {
    certified[c] = 0;
    const long j0 = fr.start[c], j1 = j0 + fr.clussize[c];
    if (fr.clussize[c] <= 0 || j1 > ch.j1) continue;
    certified[c] = cluster_fails(cluster_sums(fr.loglik, fr.g, j0, j1),
                                 cluster_sums(fr.loglik_c, fr.g_c, j0, j1),
                                 k[c], k_c[c], u[c], std::log(u[c]));
  }
}

}  // namespace

void certified_frailty_terms(const FrailtyRows &fr, const ClusterChunk &ch,
                             const double *k, const double *k_c,
                             const double *u, unsigned char *certified) {
  certify_chunk(fr, ch, k, k_c, u, certified);
  auto first_row = [&](long c) {
    return c < ch.c1 && fr.start[c] < ch.j1 ? fr.start[c] : ch.j1;
  };
  for (long c = ch.c0; c < ch.c1;) {
    if (certified[c]) {
      ++c;
      continue;
    }
    const long c0 = c;
    while (c < ch.c1 && !certified[c]) ++c;
    const long j0 = first_row(c0), j1 = first_row(c);
    frailty_surv(fr.xb, j0, j1, fr.surv0left, fr.surv0right, fr.survleft,
                 fr.survright);
    frailty_power_terms(fr.xb, j0, j1, fr.surv0left, fr.surv0right,
                        fr.frterm, fr.frterm_c, fr.survleft, fr.survright,
                        fr.loglik, fr.loglik_c);
  }
}

void surv_logs(const double *surv0left, const double *surv0right,
               int32 nobs, const SurvLogs &lg) {
  pair_logs(lg);
  surv_logs_range(surv0left, surv0right, 0, count(nobs), lg);
}

SurvPairs::SurvPairs(const BasisRows *rows, long nobs, bool wanted) {
  if (!wanted || rows == nullptr || rows->nrow == 0 || nobs < 4) return;
  const long most = nobs / 4;
  // Open addressing at a load of at most one half, keyed by the two rows.
  long cap = 1;
  while (cap < 2 * most + 2) cap *= 2;
  int32 *slot = static_cast<int32 *>(take_bytes(cap * sizeof(int32)));
  for (long s = 0; s < cap; ++s) slot[s] = -1;
  pair = static_cast<int32 *>(take_bytes(nobs * sizeof(int32)));
  row = static_cast<int32 *>(take_bytes(2 * most * sizeof(int32)));
  long np = 0;
  bool full = false;
  for (long j = 0; j < nobs; ++j) {
    const int32 l = rows->left[j], r = rows->right[j];
    const unsigned long long key =
        static_cast<unsigned long long>(l) * 0x9e3779b97f4a7c15ULL ^
        (static_cast<unsigned long long>(r) + 0x632be59bd9b4e019ULL);
    long s = static_cast<long>((key ^ (key >> 29)) & (cap - 1));
    while (slot[s] >= 0 && !(row[2 * slot[s]] == l && row[2 * slot[s] + 1] == r))
      s = (s + 1) & (cap - 1);
    if (slot[s] < 0) {
      if (np == most) {
        full = true;
        break;
      }
      slot[s] = static_cast<int32>(np);
      row[2 * np] = l;
      row[2 * np + 1] = r;
      ++np;
    }
    pair[j] = slot[s];
  }
  give_back(slot);
  if (full) {
    give_back(pair);
    give_back(row);
    pair = row = nullptr;
    return;
  }
  npair = np;
  value = rows->value;
  a = take_doubles(2 * np);
  d = a + np;
}

SurvPairs::~SurvPairs() {
  give_back(pair);
  give_back(row);
  give_back(a);
}

void relhaz_update(const double *frterm, const double *xb, int32 nobs,
                   double *relhaz) {
  const long n = count(nobs);
  parallel_for(n, n,
               [=](long i) { relhaz[i] = std::exp(frterm[i] + xb[i]); });
}

double loglik_sum(const double *surv0left, const double *surv0right,
                  const double *relhaz, int32 nobs) {
  const long n = count(nobs);
  double s = 0.0;
  for (long j = 0; j < n; ++j)
    s += loglik_term(surv0left[j], surv0right[j], relhaz[j]);
  return s;
}

double loglik_terms(const double *surv0left, const double *surv0right,
                    const double *relhaz, int32 nobs, double *term,
                    const double *relhaz_was, const double *term_was,
                    const SurvLogs &lg) {
  const long n = count(nobs);
  return sum_terms(n, 3 * n, term, [=](long j0, long j1) {
    form_terms(surv0left, surv0right, relhaz, relhaz_was, term_was, term, j0,
               j1, lg);
  });
}

double loglik_relhaz(const double *surv0left, const double *surv0right,
                     const LinearPredictor &lp, int32 nobs, double *term,
                     const double *relhaz_was, const double *term_was,
                     const SurvLogs &lg, const SumCheck &check) {
  return relhaz_loglik(RelhazTerms{surv0left, surv0right, lp, count(nobs),
                                   term, relhaz_was, term_was, lg, check});
}

double loglik_relhaz_clusters(const double *surv0left,
                              const double *surv0right,
                              const LinearPredictor &lp, int32 nobs,
                              double *term, const double *relhaz_was,
                              const double *term_was, const Clusters &cl,
                              const ClusterWork &work, const SurvLogs &lg,
                              const SumCheck &check) {
  return relhaz_loglik_clusters(
      RelhazTerms{surv0left, surv0right, lp, count(nobs), term, relhaz_was,
                  term_was, lg, check},
      cl, work);
}

}  // namespace icf

ICF_EXPORT void gamupdate_(const double *theta, const double *ksi,
                           const double *basleft, const double *basright,
                           const icf::int32 *nweight, const icf::int32 *ncomp,
                           const icf::int32 *nobs, double *surv0left,
                           double *surv0right) {
  const icf::int32 nw = *nweight, nc = *ncomp, n = *nobs;
  double *gam = icf::take_doubles(nc);
  icf::gamupdate(theta, *ksi, basleft, basright, nw, nc, n, surv0left,
                 surv0right, gam);
  icf::give_back(gam);
}

ICF_EXPORT void lpostfthet_(const double *frterm, const icf::int32 *nobs,
                            const double *survleft, const double *survright,
                            double *loglik) {
  icf::lpostfthet(frterm, *nobs, survleft, survright, loglik);
}
