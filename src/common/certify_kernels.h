// The kernels of certify.cpp, for one width of vector: included there once
// per width, inside a namespace that defines lanes, vd (lanes doubles) and
// vl (lanes 64-bit integers).  No include guard: each inclusion is meant.
//
// The helpers are always inlined, so that each clone keeps its vectors in
// its own registers (no vector crosses a call between two instruction sets).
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

// The terms of a block of rows into acc: their sum, the sum of their
// absolute values and the sum of the weights of their bounds (the head
// comment).
ICF_INLINE void rows_block(vd la, vd lq, vd r, Acc &acc) {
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
  const vd w = (r * splat(two50) + (one - d) * splat(two25)) * inv;
  acc.sum += t;
  acc.abs += at;
  acc.weight += w;
  acc.bad |= ~(ra > splat(-600.0)) | ~far | ~(w <= splat(0.0625)) |
             (d != d) | ~(at < splat(HUGE_VAL));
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
  for (long j = 0; j < n; j += lanes) {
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
