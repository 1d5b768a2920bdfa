// The kernels of certify.cpp, for one width of vector: included there once
// per width, inside a namespace that defines lanes, vd (lanes doubles) and
// vl (lanes 64-bit integers).  No include guard: each inclusion is meant.
//
// The helpers are always inlined, so that each clone keeps its vectors in
// its own registers (no vector crosses a call between two instruction sets).
// The loops over rows that form the rows' logarithms take ilp blocks of
// lanes rows at a time: a block's chain of dependent operations
// (logarithms, a division, an exponential) is long, and those of
// independent blocks run alongside it (a third faster than one block at a
// time, in every width).
constexpr int ilp = 4;

ICF_INLINE vd splat(double x) { return vd{} + x; }
ICF_INLINE vl splat_l(long long x) { return vl{} + x; }

ICF_INLINE vd vabs(vd x) { return (vd)((vl)x & splat_l(0x7FFFFFFFFFFFFFFFLL)); }

ICF_INLINE vd load(const double *p) {
  vd v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// log x for positive normal x.  The exponent field becomes a double by
// placing it under the bits of 2^52 (no conversion instruction needed).
ICF_INLINE vd vlog(vd x) {
  const vl bits = (vl)x;
  const vd two52 = splat(4503599627370496.0);
  vd e = ((vd)((bits >> 52) | (vl)two52) - two52) - splat(1023.0);
  vd m = (vd)((bits & splat_l(0x000FFFFFFFFFFFFFLL)) |
              splat_l(0x3FF0000000000000LL));
  const vl big = m > splat(1.4142135623730951);
  m = big ? m * splat(0.5) : m;
  e = big ? e + splat(1.0) : e;
  const vd f = m - splat(1.0);
  const vd s = f / (f + splat(2.0));
  const vd z = s * s;
  vd p = splat(1.0 / 9.0);
  p = p * z + splat(1.0 / 7.0);
  p = p * z + splat(1.0 / 5.0);
  p = p * z + splat(1.0 / 3.0);
  p = p * z + splat(1.0);
  return e * splat(0.6931471805599453) + (s + s) * p;
}

// e^d for d in [-708, 0].
ICF_INLINE vd vexp(vd d) {
  // Adding 1.5 2^52 rounds to an integer k, which then sits in the low
  // bits of the sum: their difference from those of 1.5 2^52 is k.
  const vd shift = splat(6755399441055744.0);
  const vd ks = d * splat(1.4426950408889634) + shift;
  const vd k = ks - shift;
  const vd rr = (d - k * splat(6.93147180369123816490e-01)) -
                k * splat(1.90821492927058770002e-10);
  vd p = splat(1.0 / 5040.0);
  p = p * rr + splat(1.0 / 720.0);
  p = p * rr + splat(1.0 / 120.0);
  p = p * rr + splat(1.0 / 24.0);
  p = p * rr + splat(1.0 / 6.0);
  p = p * rr + splat(0.5);
  p = p * rr + splat(1.0);
  p = p * rr + splat(1.0);
  const vl ki = (vl)ks - (vl)shift;
  return p * (vd)((ki + splat_l(1023)) << 52);
}

// a = log sl and log q, q = sr / sl, of four rows; NaN where a row has no
// bound, -Inf for q where sr = +0.
ICF_INLINE void logs_block(vd sl, vd sr, vd *la, vd *lq) {
  const vd nan = splat(NAN);
  // sl may be a few ulps above 1 (the mixture's rounding at a time-0 end).
  const vl okl = (sl >= splat(DBL_MIN)) & (sl <= splat(1.0 + two40));
  *la = okl ? vlog(okl ? sl : splat(1.0)) : nan;
  const vl zero = (vl)sr == splat_l(0);
  const vl okr = okl & (sr >= splat(DBL_MIN)) & (sr < sl);
  const vd q = okr ? sr / sl : splat(0.5);
  const vd lg = vlog(q);
  *lq = okr ? lg : (zero & okl ? splat(-HUGE_VAL) : nan);
}

struct Acc {
  vd sum, abs, weight;
  vl bad;
};

ICF_INLINE void clear(Acc &acc) {
  acc.sum = acc.abs = acc.weight = splat(0.0);
  acc.bad = splat_l(0);
}

// The terms of a block of rows, each row's |t|', the weight of its bound
// (the head comment) and whether it has none.  ex > 0: the row's values
// are powers s^rx already rounded, raised to ex (r = ex rx), whose
// rounding adds ex 2^-49 + 2^-53 |d| to the weight of 1/(1 - e^d) and
// ex 2^-50 + 2^-53 |r a| to the row's own (the head comment of
// certify.cpp); ex = 0 adds nothing.
ICF_INLINE void row_parts(vd la, vd lq, vd r, vd ex, vd *t_out, vd *at_out,
                          vd *w_out, vl *bad_out) {
  const vd zero = splat(0.0), one = splat(1.0);
  const vd ra = r * la;
  const vl open = lq == splat(-HUGE_VAL);
  const vd d = open ? zero : r * lq;
  const vl under = d < splat(-708.0);
  const vd e = vexp(under ? splat(-708.0) : (d == d ? d : zero));
  const vd om = one - ((under | open) ? zero : e);
  const vl far = om >= splat(two40);
  const vd lm = vlog(far ? om : one);
  const vd t = ra + lm;
  const vd at = vabs(ra) + vabs(lm);  // |t| unless sl > 1
  // 1/om <= 2^-E for om = 2^E M, M in [1, 2): no division needed.
  const vd inv = (vd)(splat_l(0x7FE0000000000000LL) -
                      ((vl)om & splat_l(0x7FF0000000000000LL)));
  const vl outer = ex > zero;
  const vd x_inv = outer ? ex * splat(two49) + vabs(d) * splat(two53) : zero;
  const vd x_abs = outer ? ex * splat(two50) + vabs(ra) * splat(two53) : zero;
  const vd w =
      (r * splat(two50) + (one - d) * splat(two25) + x_inv) * inv + x_abs;
  *t_out = t;
  *at_out = at;
  *w_out = w;
  *bad_out = ~(ra > splat(-600.0)) | ~(ra < splat(600.0)) | ~far |
             ~(w <= splat(0.0625)) | (d != d) | ~(at < splat(HUGE_VAL));
}

// The terms of a block of rows into acc: their sum, the sum of their
// absolute values and the sum of the weights of their bounds.
ICF_INLINE void rows_block(vd la, vd lq, vd r, Acc &acc) {
  vd t, at, w;
  vl bad;
  row_parts(la, lq, r, splat(0.0), &t, &at, &w, &bad);
  acc.sum += t;
  acc.abs += at;
  acc.weight += w;
  acc.bad |= bad;
}

ICF_INLINE ApproxSum finish(const Acc &acc, long n) {
  double s = 0.0, a = 0.0, w = 0.0;
  bool bad = false;
  for (long i = 0; i < lanes; ++i) {
    s += acc.sum[i];
    a += acc.abs[i];
    w += acc.weight[i];
    bad = bad || acc.bad[i] != 0;
  }
  const double m = static_cast<double>(n + lanes);
  const double b = 4.0 * (two25 * a + w + m * two49);
  ApproxSum out;
  out.sum = s;
  out.bound = 1.01 * (b + 2.0 * m * two53 * (a + b)) + 1e-300;
  out.ok = !bad && std::isfinite(s) && std::isfinite(out.bound);
  return out;
}

// The padding of a last, partial block: rows with term 0.
ICF_INLINE void pad(const double *x, long m, double fill, double *out) {
  for (long i = 0; i < lanes; ++i) out[i] = i < m ? x[i] : fill;
}

ICF_INLINE void surv_logs_body(const double *sl, const double *sr, long n,
                               double *la, double *lq) {
  long j0 = 0;
  for (; j0 + ilp * lanes <= n; j0 += ilp * lanes) {
    vd a[ilp], q[ilp];
    for (int b = 0; b < ilp; ++b)
      logs_block(load(sl + j0 + b * lanes), load(sr + j0 + b * lanes), &a[b],
                 &q[b]);
    for (int b = 0; b < ilp; ++b) {
      std::memcpy(la + j0 + b * lanes, &a[b], sizeof a[b]);
      std::memcpy(lq + j0 + b * lanes, &q[b], sizeof q[b]);
    }
  }
  for (long j = j0; j < n; j += lanes) {
    double bl[lanes], br[lanes], ol[lanes], oq[lanes];
    const long m = n - j < lanes ? n - j : lanes;
    pad(sl + j, m, 1.0, bl);
    pad(sr + j, m, 0.0, br);
    vd a, q;
    logs_block(load(bl), load(br), &a, &q);
    std::memcpy(ol, &a, sizeof a);
    std::memcpy(oq, &q, sizeof q);
    for (long i = 0; i < m; ++i) {
      la[j + i] = ol[i];
      lq[j + i] = oq[i];
    }
  }
}

ICF_INLINE ApproxSum loglik_logs_body(const double *la, const double *lq,
                                      const double *r, long n) {
  Acc acc;
  clear(acc);
  long j = 0;
  // One block at a time: without the logarithms of the values, a block's
  // chain is short, and the loop runs no faster in groups.
  for (; j + lanes <= n; j += lanes)
    rows_block(load(la + j), load(lq + j), load(r + j), acc);
  if (j < n) {
    double a[lanes], q[lanes], rr[lanes];
    pad(la + j, n - j, 0.0, a);
    pad(lq + j, n - j, -HUGE_VAL, q);
    pad(r + j, n - j, 1.0, rr);
    rows_block(load(a), load(q), load(rr), acc);
  }
  return finish(acc, n);
}

ICF_INLINE ApproxSum loglik_body(const double *sl, const double *sr,
                                 const double *r, long n) {
  Acc acc;
  clear(acc);
  long j = 0;
  vd la, lq;
  for (; j + ilp * lanes <= n; j += ilp * lanes) {
    vd a[ilp], q[ilp];
    for (int b = 0; b < ilp; ++b)
      logs_block(load(sl + j + b * lanes), load(sr + j + b * lanes), &a[b],
                 &q[b]);
    for (int b = 0; b < ilp; ++b)
      rows_block(a[b], q[b], load(r + j + b * lanes), acc);
  }
  for (; j + lanes <= n; j += lanes) {
    logs_block(load(sl + j), load(sr + j), &la, &lq);
    rows_block(la, lq, load(r + j), acc);
  }
  if (j < n) {
    double a[lanes], b[lanes], rr[lanes];
    pad(sl + j, n - j, 1.0, a);
    pad(sr + j, n - j, 0.0, b);
    pad(r + j, n - j, 1.0, rr);
    logs_block(load(a), load(b), &la, &lq);
    rows_block(la, lq, load(rr), acc);
  }
  return finish(acc, n);
}

// A row's share of the bound of finish() for a sum of at most m rows, with
// grow = 2 m 2^-53: the bound of any such sum is 1.01 times the sum of its
// rows' shares (finish's per-row parts; the shares leave out finish's
// padding rows, which carry terms 0), plus 1e-300.  NaN where the row has
// no bound.
ICF_INLINE vd row_share(vd at, vd w, vl bad, vd grow) {
  const vd b = splat(4.0) * ((splat(two25) * at + w) + splat(two49));
  const vd g = b * (splat(1.0) + grow) + grow * at;
  return bad ? splat(NAN) : g;
}

// The rows' terms under two relative hazards each, from one pass of their
// logarithms: r1[j] and r2[j] hold the relative hazards on entry and the
// approximate terms on return, g1[j] and g2[j] the rows' shares of the
// bound (row_share).  With rx (frailty_rows), the rows' values are
// sl^rx_j and sr^rx_j, each a power rounded, and the relative hazards of
// r1 and r2 apply to those: the terms are formed at r rx, with the
// rounding of the inner powers in the bound, and a row whose inner powers
// come near underflow (rx a <= -600, or rx (a + log q) <= -700 short of
// an open interval) has none.  A block's values are loaded before its
// results are stored, so that r1 and r2 may be read and written in place.
// One block of row_terms_body: the terms and shares under e1 and e2.
ICF_INLINE void row_terms_block(vd sl, vd sr, vd x, bool inner, vd e1, vd e2,
                                vd gr, vd *t1, vd *s1, vd *t2, vd *s2) {
  const vd zero = splat(0.0);
  vd la, lq, at, w;
  vl bad, bad_x = splat_l(0);
  logs_block(sl, sr, &la, &lq);
  if (inner) {
    const vl open = lq == splat(-HUGE_VAL);
    bad_x = ~(x > zero) | ~(x < splat(HUGE_VAL)) |
            ~(x * la > splat(-600.0)) | ~(x * la < splat(600.0)) |
            ~(open | (x * (la + lq) > splat(-700.0)));
  }
  row_parts(la, lq, inner ? e1 * x : e1, inner ? e1 : zero, t1, &at, &w,
            &bad);
  *s1 = row_share(at, w, bad | bad_x, gr);
  row_parts(la, lq, inner ? e2 * x : e2, inner ? e2 : zero, t2, &at, &w,
            &bad);
  *s2 = row_share(at, w, bad | bad_x, gr);
}

ICF_INLINE void row_terms_body(const double *sl, const double *sr,
                               const double *rx, long n, double grow,
                               double *r1, double *g1, double *r2,
                               double *g2) {
  const vd gr = splat(grow), one = splat(1.0);
  const bool inner = rx != nullptr;
  long j0 = 0;
  for (; j0 + ilp * lanes <= n; j0 += ilp * lanes) {
    vd t1[ilp], s1[ilp], t2[ilp], s2[ilp];
    for (int b = 0; b < ilp; ++b) {
      const long j = j0 + b * lanes;
      row_terms_block(load(sl + j), load(sr + j), inner ? load(rx + j) : one,
                      inner, load(r1 + j), load(r2 + j), gr, &t1[b], &s1[b],
                      &t2[b], &s2[b]);
    }
    for (int b = 0; b < ilp; ++b) {
      const long j = j0 + b * lanes;
      std::memcpy(r1 + j, &t1[b], sizeof t1[b]);
      std::memcpy(g1 + j, &s1[b], sizeof s1[b]);
      std::memcpy(r2 + j, &t2[b], sizeof t2[b]);
      std::memcpy(g2 + j, &s2[b], sizeof s2[b]);
    }
  }
  for (long j = j0; j < n; j += lanes) {
    const long m = n - j < lanes ? n - j : lanes;
    double bl[lanes], br[lanes], bx[lanes], b1[lanes], b2[lanes];
    pad(sl + j, m, 1.0, bl);
    pad(sr + j, m, 0.0, br);
    pad(r1 + j, m, 1.0, b1);
    pad(r2 + j, m, 1.0, b2);
    if (inner) pad(rx + j, m, 1.0, bx);
    vd t1, s1, t2, s2;
    row_terms_block(load(bl), load(br), inner ? load(bx) : one, inner,
                    load(b1), load(b2), gr, &t1, &s1, &t2, &s2);
    double o[4][lanes];
    std::memcpy(o[0], &t1, sizeof t1);
    std::memcpy(o[1], &s1, sizeof s1);
    std::memcpy(o[2], &t2, sizeof t2);
    std::memcpy(o[3], &s2, sizeof s2);
    for (long i = 0; i < m; ++i) {
      r1[j + i] = o[0][i];
      g1[j + i] = o[1][i];
      r2[j + i] = o[2][i];
      g2[j + i] = o[3][i];
    }
  }
}
