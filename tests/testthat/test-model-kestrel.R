# kestrel's model routines through .C, as an R user calls them: the edge
# cases that catch real faults, and each routine against a few lines of R
# that compute the same formula.  Where R performs the same double
# operations in the same order (ref_sum, ref_mv, elementwise exp/log/^) the
# agreement is exact; the sampler's start-up ties the whole chain together.

test_that("kestrel registers every model routine with its argument count", {
  want <- c(standbase_ = 5, standbasex_ = 5, phiupdate_ = 7, phifrupdate_ = 7,
            thetaupdate_ = 5, thetafrupdate_ = 5, survfunc_ = 8,
            survfunc1_ = 6, gamupdate_ = 9, logpostfr_ = 13,
            lpostfthet_ = 5, lptauupdate_ = 6, lptaufrupdate_ = 6,
            lpksiupdate_ = 2, lpfrupdate_ = 7, quadupdate_ = 4,
            quadfrupdate_ = 4, momentupdate_ = 5, f0bsupdate_ = 6,
            fthetxupdate_ = 8)
  reg <- getDLLRegisteredRoutines("kestrel")$.C
  got <- vapply(reg[names(want)], function(r) if (is.null(r)) NA_real_
                else as.numeric(r$numParameters), 0)
  expect_identical(got, want)
})

# Cell numbers are read off directly: thetafr = (1, 2, ..., ngrid) and
# gridstep = 1 make frdens the cell.
f0bs_cells <- function(frail, ngrid = 121L)
  kes("f0bsupdate_", as.double(frail), as.double(seq_len(ngrid)),
      length(frail), as.integer(ngrid), 1, d = double(length(frail)),
      NAOK = TRUE)$d

test_that("f0bsupdate_ reads the cell at or just below each frailty", {
  c32 <- 0.05000000074505806
  cells <- data.frame(
    frail = c(-6.5, -6.0, -5.95, -5.9, -0.15, -0.1, -0.05, 0.0, 0.0999, 0.1,
              5.95, 6.0, 6.2,
              # just below a grid point, above its cell's lower end
              0.1 - 5e-10,
              # exact halves: 10 (x + c) = +-2.5 rounds away from zero
              0.25 - c32, -0.25 - c32,
              # beyond the grid, and no cell of its own
              7, -7, 100, NaN, NA, Inf, -Inf, 1e10, -1e10,
              # 10 (x + c) beyond 2^52, where every double is a whole number
              # (and far beyond the int32 range)
              1e15, -1e15,
              # the last cell number inside the int32 range, and the first
              # beyond it
              214748358.65, 214748358.75),
    cell = c(1, 1, 1, 2, 59, 60, 60, 61, 61, 62, 120, 121, 121,
             62,
             63, 57,
             121, 1, 121, 1, 1, 1, 1, 1, 1,
             1, 1,
             121, 1))
  expect_identical(f0bs_cells(cells$frail), cells$cell)
  # A shorter grid clamps at its own end.
  expect_identical(f0bs_cells(c(-7, 0, 0.35, 7), ngrid = 63L), c(1, 61, 63, 63))
})

test_that("f0bsupdate_ divides the cell mass by gridstep, like the R rule", {
  set.seed(11)
  # Around every grid point: the boundary of its cell lies 7.5e-10 below.
  g <- (seq_len(121) - 61) / 10
  frail <- c(runif(40, -6.5, 6.5), g + 1e-9, g - 5e-10, g - 1e-9)
  thetafr <- runif(121)
  out <- kes("f0bsupdate_", frail, thetafr, length(frail), 121L, 0.1,
             d = double(length(frail)))$d
  expect_identical(out, thetafr[ref_cell(frail, 121L)] / 0.1)
})

test_that("f0bsupdate_ writes nothing without a grid or without clusters", {
  # thetafr(1) exists here: a routine that sent the frailty to cell 1 of an
  # empty grid would write 5 / 0.1.
  for (ngrid in c(0L, -3L)) {
    out <- kes("f0bsupdate_", c(0, 1), 5, 2L, ngrid, 0.1, d = c(-99, -99))$d
    expect_identical(out, c(-99, -99))
  }
  expect_identical(kes("f0bsupdate_", 0, 5, 0L, 1L, 0.1, d = -99)$d, -99)
})

test_that("standbasex_ centres on zero and reads neither wbasis nor nweight", {
  out <- kes("standbasex_", c(1, 2, 6), NA_real_, 3L, NA_integer_,
             p = double(3), NAOK = TRUE)$p
  expect_identical(out, c(-2, -1, 3))
  set.seed(12)
  phi <- rnorm(9)
  expect_identical(kes("standbasex_", phi, 0, 9L, 0L, p = double(9))$p,
                   phi - ref_sum(phi) / 9)
  for (n in c(0L, -1L))
    expect_identical(kes("standbasex_", 1, 0, n, 0L, p = -99)$p, -99)
})

test_that("standbasex_ divides by ncoef held in single precision", {
  skip_on_cran()  # two vectors of 2^24 + 1 doubles
  n <- 2^24 + 1  # single precision holds it as 2^24
  out <- kes("standbasex_", rep(1, n), 0, as.integer(n), 0L, p = double(n))$p
  # mean = (2^24 + 1) / 2^24; with ncoef in double precision it would be 0.
  expect_identical(range(out), c(-2^-24, -2^-24))
})

test_that("standbase_ normalises exp(wbasis phi) to sum one", {
  set.seed(13)
  phi <- rnorm(4)
  once <- kes("standbase_", phi, diag(4), 4L, 4L, p = double(4))$p
  twice <- kes("standbase_", once, diag(4), 4L, 4L, p = double(4))$p
  expect_equal(sum(exp(once)), 1, tolerance = 1e-15)
  expect_equal(twice, once, tolerance = 1e-15)
  # An empty basis: log of the empty sum is -Inf and every phiout is +Inf.
  for (nw in c(0L, -2L))
    expect_identical(kes("standbase_", phi, 0, 4L, nw, p = double(4))$p,
                     rep(Inf, 4))
  w <- matrix(runif(7 * 4), 7, 4)
  expect_identical(kes("standbase_", phi, w, 4L, 7L, p = double(4))$p,
                   phi - log(ref_sum(exp(ref_mv(w, phi)))))
})

test_that("phiupdate_ and phifrupdate_ standardise phimean + phitrans phiraw", {
  fx <- model_fixture(seed = 14)
  ref <- function(raw, trans, w, mean) {
    u <- mean + ref_mv(trans, raw)
    u - log(ref_sum(exp(ref_mv(w, u))))
  }
  with(fx, {
    expect_identical(
      kes("phiupdate_", phiraw, phitrans, wbasis, phimean, ncoef, nweight,
          p = double(ncoef))$p,
      ref(phiraw, phitrans, wbasis, phimean))
    fr <- kes("phifrupdate_", phifrraw, phifrtrans, wbasisfr, phifrmean,
              ncoeffr, ngrid, p = double(ncoeffr))$p
    expect_identical(fr, ref(phifrraw, phifrtrans, wbasisfr, phifrmean))
    expect_identical(
      kes("phiupdate_", phifrraw, phifrtrans, wbasisfr, phifrmean, ncoeffr,
          ngrid, p = double(ncoeffr))$p, fr)
  })
})

test_that("thetaupdate_ gives softmax weights, unchanged by a shift of phi", {
  fx <- model_fixture(seed = 15)
  with(fx, {
    theta <- function(phi, w = wbasis)
      kes("thetaupdate_", phi, w, ncoef, nweight, t = double(nweight))$t
    e <- exp(ref_mv(wbasis, phiraw))
    expect_identical(theta(phiraw), e / ref_sum(e))
    # Rows of wbasis sum to one: phi + c adds c to every log weight.
    expect_equal(range(rowSums(wbasis)), c(1, 1), tolerance = 1e-15)
    expect_equal(theta(phiraw + 3.7), theta(phiraw), tolerance = 1e-13)
    # Rows that do not sum to one: the shift moves the weights.
    w2 <- wbasis * seq(0.5, 1.5, length.out = nweight)
    expect_gt(max(abs(theta(phiraw + 3.7, w2) - theta(phiraw, w2))), 1e-3)
    for (nw in c(0L, -1L))
      expect_identical(kes("thetaupdate_", phiraw, wbasis, ncoef, nw,
                           t = -99)$t, -99)
  })
})

test_that("thetafrupdate_ gives exp(wbasisfr phifr) without renormalising", {
  fx <- model_fixture(seed = 16)
  with(fx, {
    thetafr <- function(phi)
      kes("thetafrupdate_", phi, wbasisfr, ncoeffr, ngrid, t = double(ngrid))$t
    expect_identical(thetafr(phifrraw), exp(ref_mv(wbasisfr, phifrraw)))
    phifr <- kes("phifrupdate_", phifrraw, phifrtrans, wbasisfr, phifrmean,
                 ncoeffr, ngrid, p = double(ncoeffr))$p
    expect_equal(sum(thetafr(phifr)), 1, tolerance = 1e-14)
    # Unstandardised: the masses keep whatever total they have.
    expect_gt(abs(sum(thetafr(phifrmean)) - 1), 0.1)
  })
})

test_that("survfunc_ and survfunc1_ raise the baseline to exp(eta)", {
  set.seed(17)
  n <- 9L
  xmat <- matrix(rnorm(n * 3), n, 3)
  beta <- rnorm(3)
  l <- c(runif(n - 2), 1, 0)
  r <- c(l[1:(n - 2)] * runif(n - 2), 1, 0)
  sf <- function(x, b, nobs = n)
    kes("survfunc_", x, nobs, 3L, b, l, r, sl = double(n), sr = double(n))
  sf1 <- function(eta, nobs = n)
    kes("survfunc1_", eta, nobs, l, r, sl = double(n), sr = double(n))
  rh <- exp(ref_mv(xmat, beta))
  expect_identical(sf(xmat, beta)[c("sl", "sr")], list(sl = l^rh, sr = r^rh))
  eta <- rnorm(n, 0, 3)
  expect_identical(sf1(eta)[c("sl", "sr")],
                   list(sl = l^exp(eta), sr = r^exp(eta)))
  # eta = 0 returns the baseline; 1 stays 1 and 0 stays 0 for any finite eta.
  expect_identical(sf(xmat, c(0, 0, 0))[c("sl", "sr")], list(sl = l, sr = r))
  expect_identical(sf1(double(n))[c("sl", "sr")], list(sl = l, sr = r))
  big <- sf1(c(rep(0, n - 2), 30, -30))
  expect_identical(big$sl[n - 1], 1)
  expect_identical(big$sr[n], 0)
  big <- sf1(c(rep(0, n - 2), -30, 30))
  expect_identical(c(big$sl[n - 1], big$sr[n]), c(1, 0))
  for (nobs in c(0L, -1L)) {
    out <- kes("survfunc1_", eta, nobs, l, r, sl = -99, sr = -99)
    expect_identical(c(out$sl, out$sr), c(-99, -99))
    out <- kes("survfunc_", xmat, nobs, 3L, beta, l, r, sl = -99, sr = -99)
    expect_identical(c(out$sl, out$sr), c(-99, -99))
  }
})

test_that("gamupdate_ mixes the components with weights (ksi theta, 1 - ksi)", {
  fx <- model_fixture(seed = 18)
  with(fx, {
    theta <- kes("thetaupdate_", phiraw, wbasis, ncoef, nweight,
                 t = double(nweight))$t
    gam <- function(ksi, bl = basleft, br = basright, nc = ncomp)
      kes("gamupdate_", theta, ksi, bl, br, nweight, nc, nobs,
          l = double(nobs), r = double(nobs))[c("l", "r")]
    g <- c(theta * 0.7, 1 - 0.7)
    expect_identical(gam(0.7), list(l = ref_mv(basleft, g),
                                    r = ref_mv(basright, g)))
    # ksi = 1: the last component drops out, whatever it holds.
    bl <- basleft; bl[, ncomp] <- 123
    expect_identical(gam(1, bl = bl), gam(1))
    expect_identical(gam(1)$l, ref_mv(basleft[, -ncomp], theta))
    # ksi = 0: the last component alone.
    expect_identical(gam(0), list(l = basleft[, ncomp], r = basright[, ncomp]))
    # Extra components (ncomp > nweight + 1) get weight 0, never stale memory.
    bl2 <- cbind(basleft[, -ncomp], 0.5, basleft[, ncomp])
    br2 <- cbind(basright[, -ncomp], 0.5, basright[, ncomp])
    expect_identical(gam(0.7, bl2, br2, ncomp + 1L), gam(0.7))
  })
})

test_that("logpostfr_ adds the likelihood and the prior terms in order", {
  lp <- function(lptau, l, r, lpksi, lpfr, frpen, logfrsd, lptaufr, nclus,
                 relhaz, nobs = length(l))
    kes("logpostfr_", lptau, l, r, lpksi, lpfr, frpen, logfrsd, lptaufr,
        as.integer(nclus), relhaz, NA_integer_, as.integer(nobs), lp = 0,
        NAOK = TRUE)$lp
  # One observation, relative hazard 1, every other input 0: log 0.5.
  expect_identical(lp(0, 0.8, 0.3, 0, 0, 0, 0, 0, 0, 1), log(0.5))
  # No observations: the prior terms alone, added in this order (for many
  # sets of terms, so that any other order shows in the last bits).
  set.seed(190)
  p <- matrix(spread(6 * 40), 40, 6,
              dimnames = list(NULL, c("lptau", "lpksi", "lpfr", "frpen",
                                      "logfrsd", "lptaufr")))
  want <- (((((0 - p[, "frpen"]) + 7 * p[, "logfrsd"]) + p[, "lptau"]) +
              p[, "lptaufr"]) + p[, "lpksi"]) + p[, "lpfr"]
  for (nobs in c(0L, -2L))
    expect_identical(apply(p, 1, function(q)
      lp(q[["lptau"]], 0.8, 0.3, q[["lpksi"]], q[["lpfr"]], q[["frpen"]],
         q[["logfrsd"]], q[["lptaufr"]], 7, 1, nobs)), want)
  p <- p[1, ]
  # Random observations: exactly the R sum in increasing order, and the
  # formula as a statistician writes it to rounding.
  set.seed(19)
  n <- 25L
  l <- runif(n, 0.3, 1); r <- l * runif(n); r[c(3, 8)] <- 0
  rh <- exp(rnorm(n))
  got <- lp(p[["lptau"]], l, r, p[["lpksi"]], p[["lpfr"]], p[["frpen"]],
            p[["logfrsd"]], p[["lptaufr"]], 7, rh)
  s <- ref_sum(log(l^rh - r^rh))
  expect_identical(got, (((((s - p[["frpen"]]) + 7 * p[["logfrsd"]]) +
                             p[["lptau"]]) + p[["lptaufr"]]) + p[["lpksi"]]) +
                     p[["lpfr"]])
  expect_equal(got, sum(log(l^rh - r^rh)) - p[["frpen"]] +
                 7 * p[["logfrsd"]] + p[["lptau"]] + p[["lptaufr"]] +
                 p[["lpksi"]] + p[["lpfr"]], tolerance = 1e-13)
  # Equal ends give log 0 = -Inf, crossed ends NaN; both flow through.
  expect_identical(lp(0, c(0.5, 0.8), c(0.5, 0.3), 0, 0, 0, 0, 0, 0, c(1, 1)),
                   -Inf)
  expect_true(is.nan(lp(0, c(0.3, 0.8), c(0.5, 0.3), 0, 0, 0, 0, 0, 0,
                        c(1, 1))))
})

test_that("lpostfthet_ gives each observation's log-likelihood term", {
  set.seed(20)
  n <- 12L
  l <- runif(n, 0.3, 1); r <- l * runif(n); r[2] <- 0
  ft <- rnorm(n)
  out <- kes("lpostfthet_", ft, n, l, r, ll = double(n))$ll
  expect_identical(out, log(l^exp(ft) - r^exp(ft)))
  expect_identical(kes("lpostfthet_", double(n), n, l, r, ll = double(n))$ll,
                   log(l - r))
  expect_identical(kes("lpostfthet_", ft, 0L, l, r, ll = -99)$ll, -99)
})

test_that("lptauupdate_ and lptaufrupdate_ halve ncoef in single precision", {
  lpt <- function(name, tau, quad, a, b, ncoef)
    kes(name, tau, quad, a, b, as.integer(ncoef), lp = 0)$lp
  set.seed(21)
  for (name in c("lptauupdate_", "lptaufrupdate_")) {
    # tau = 1: -(0.5 quad + brate), whatever ncoef.
    for (nc in c(0, 1, 7, 2^24 + 1))
      expect_identical(lpt(name, 1, 3.3, 1.5, 0.2, nc), -(0.5 * 3.3 + 0.2))
    tau <- rexp(30); quad <- rexp(30, 0.1); a <- runif(30, 0.5, 3)
    b <- rexp(30)
    one <- function(i, nc) lpt(name, tau[i], quad[i], a[i], b[i], nc)
    expect_identical(vapply(1:30, one, 0, nc = 9),
                     ((4.5 + a) - 1) * log(tau) - (0.5 * quad + b) * tau)
    # 2^24 + 1 is 2^24 in single precision: h = 2^23, not 2^23 + 0.5.
    expect_identical(vapply(1:30, one, 0, nc = 2^24 + 1),
                     ((2^23 + a) - 1) * log(tau) - (0.5 * quad + b) * tau)
  }
})

test_that("lpksiupdate_ is log(ksi (1 - ksi)), symmetric in ksi and 1 - ksi", {
  lpk <- function(ksi) vapply(ksi, function(k)
    kes("lpksiupdate_", k, lp = 0)$lp, 0)
  expect_identical(lpk(0.5), 2 * log(0.5))
  dyadic <- c(0.125, 0.25, 0.375, 0.0625)
  expect_identical(lpk(dyadic), lpk(1 - dyadic))
  k <- c(1e-6, 0.3, 0.77, 1 - 1e-9)
  expect_identical(lpk(k), log(1 - k) + log(k))
  expect_equal(lpk(k[2:3]), lpk(1 - k[2:3]), tolerance = 1e-14)
  expect_identical(lpk(c(0, 1)), c(-Inf, -Inf))
})

test_that("lpfrupdate_ adds the log cell masses and the prior of sigma", {
  lpf <- function(frdens, gridstep, nclus, a, b, sigma)
    kes("lpfrupdate_", frdens, gridstep, as.integer(nclus), a, b, sigma,
        lp = 0)$lp
  for (nclus in c(0L, -1L))
    expect_identical(lpf(0.3, 0.1, nclus, 1.5, 0.7, 1.8),
                     (0 - (1.5 + 1.5) * log(1.8)) - 0.7 / (1.8 * 1.8))
  set.seed(22)
  d <- matrix(10^runif(6 * 30, -3, 2), 30, 6)
  a <- runif(30, 0.5, 2); b <- rexp(30); s <- rexp(30)
  expect_identical(
    vapply(1:30, function(i) lpf(d[i, ], 0.1, 6, a[i], b[i], s[i]), 0),
    (apply(d, 1, function(x) ref_sum(log(x * 0.1))) - (a + a) * log(s)) -
      b / (s * s))
  expect_identical(lpf(c(0.2, 0), 0.1, 2, 1, 1, 1), -Inf)
})

test_that("quadupdate_ and quadfrupdate_ give phi' penmat phi", {
  set.seed(23)
  phi <- rnorm(6)
  pm <- crossprod(matrix(rnorm(36), 6))
  for (name in c("quadupdate_", "quadfrupdate_")) {
    q <- function(p, m, n = 6L) kes(name, p, m, n, q = 0)$q
    expect_identical(q(phi, diag(6)), ref_sum(phi * phi))
    expect_equal(q(phi, diag(6)), sum(phi^2), tolerance = 1e-14)
    w <- vapply(1:6, function(j) ref_sum(pm[j, ] * phi), 0)
    expect_identical(q(phi, pm), ref_sum(phi * w))
    expect_equal(q(phi, pm), drop(t(phi) %*% pm %*% phi), tolerance = 1e-13)
    expect_identical(q(phi, pm, 0L), 0)
  }
})

test_that("momentupdate_ gives the grid distribution's mean and variance", {
  frgrid <- (seq_len(121) - 61) / 10
  mom <- function(g, theta, ngrid = length(g))
    unlist(kes("momentupdate_", g, as.integer(ngrid), theta, m = 99,
               v = 99)[c("m", "v")])
  for (at in c(1, 48, 121)) {
    point <- replace(double(121), at, 1)
    expect_identical(mom(frgrid, point), c(m = frgrid[at], v = 0))
  }
  for (ng in c(0L, -1L)) expect_identical(mom(frgrid, double(121), ng),
                                          c(m = 0, v = 0))
  # Masses on a few points, so that every product shows in the result.
  set.seed(24)
  for (k in c(2, 3, 5, 121)) {
    th <- replace(double(121), sample.int(121, k), runif(k))
    th <- th / sum(th)
    m <- ref_sum(frgrid * th)
    expect_identical(mom(frgrid, th),
                     c(m = m, v = ref_sum(((frgrid - m) * (frgrid - m)) * th)))
  }
  # One point with an unnormalised mass w: the masses are used as they are,
  # mean f w and variance (f - f w)^2 w.
  at <- sample.int(121, 40, TRUE); w <- runif(40, 0.5, 2)
  got <- vapply(1:40, function(i)
    mom(frgrid, replace(double(121), at[i], w[i])), c(m = 0, v = 0))
  f <- frgrid[at]
  expect_identical(got[1, ], f * w)
  expect_identical(got[2, ], ((f - f * w) * (f - f * w)) * w)
})

test_that("fthetxupdate_ spreads sigma (frail - frmean) / frsd over clusters", {
  ft <- function(frail, clussize, init, nclus = length(frail))
    kes("fthetxupdate_", frail, 0.25, 0.8, 1.7, as.integer(nclus),
        as.integer(clussize), NA_integer_, f = init, NAOK = TRUE)$f
  term <- 1.7 * ((c(1, -2, 3) - 0.25) / 0.8)
  # Only positive sizes take positions; the rest of frterm is left alone.
  expect_identical(ft(c(1, -2, 3), c(2, 0, 1), rep(-99, 6)),
                   c(term[c(1, 1, 3)], -99, -99, -99))
  expect_identical(ft(c(1, -2, 3), c(2, -4, 1), rep(-99, 4)),
                   c(term[c(1, 1, 3)], -99))
  expect_identical(ft(1, 2, c(-99, -99), nclus = 0), c(-99, -99))
  set.seed(25)
  frail <- runif(6, -6, 6); sizes <- c(3, 1, 4, 0, 2, 5)
  expect_identical(ft(frail, sizes, double(15)),
                   rep(1.7 * ((frail - 0.25) / 0.8), sizes))
})

test_that("mhfr_ starts from the model's log posterior", {
  withr::local_options(digits = 17)  # dblepr_ prints at R's digits option
  for (seed in 1:3) {
    fx <- model_fixture(seed = seed, nobs = 10L + 4L * seed, nclus = 2L + seed)
    printed <- printed_logpost(sampler_start_lines("kestrel", kestrel_args(fx)))
    # The R version of the sampler, operation for operation, and the model
    # written out as a statistician states it.
    expect_identical(printed, mhfr_reference(fx, 1L, integer(0), numeric(0))$logpost_start)
    expect_equal(printed, kestrel_plain(fx), tolerance = 1e-12)
  }
})
