# harrier's model routines through .C: its four own routines (log-normal
# frailty), the shared routines it exports with kestrel's behaviour, and the
# whole starting log posterior of its sampler.

test_that("harrier registers its model routines and none of kestrel's own", {
  want <- c(standbase_ = 5, thetaupdate_ = 5, phiupdate_ = 7, survfunc_ = 6,
            lpostfthet_ = 5, quadupdate_ = 4, lptauupdate_ = 6,
            lpksiupdate_ = 2, gamupdate_ = 9, fthetxupdate_ = 5,
            f0bsupdate_ = 4, lpfrupdate_ = 5, logpostfr_ = 11)
  reg <- getDLLRegisteredRoutines("harrier")$.C
  got <- vapply(reg[names(want)], function(r) if (is.null(r)) NA_real_
                else as.numeric(r$numParameters), 0)
  expect_identical(got, want)
  for (name in c("standbasex_", "phifrupdate_", "thetafrupdate_",
                 "survfunc1_", "lptaufrupdate_", "quadfrupdate_",
                 "momentupdate_", "init_random_seed_"))
    expect_false(is.loaded(name, PACKAGE = "harrier"), label = name)
})

test_that("harrier's shared routines compute the model's formulas in the libraries' order", {
  fx <- model_fixture(seed = 31)
  set.seed(31)
  n <- fx$nobs
  sl <- runif(n, 0.3, 1); sr <- sl * runif(n)
  ft <- rnorm(n)
  b <- 0.0010000000474974513
  cases <- with(fx, {
    e <- exp(ref_mv(wbasis, phiraw))
    theta <- e / ref_sum(e)
    u <- phimean + ref_mv(phitrans, phiraw)
    g <- c(theta * 0.62, 1 - 0.62)
    w <- vapply(seq_len(ncoef), function(j) ref_sum(penmat[j, ] * phiraw), 0)
    list(
      standbase_ = list(args = list(phiraw, wbasis, ncoef, nweight, double(ncoef)),
                        out = 5, ref = phiraw - log(ref_sum(e))),
      phiupdate_ = list(args = list(phiraw, phitrans, wbasis, phimean, ncoef, nweight,
                                    double(ncoef)),
                        out = 7, ref = u - log(ref_sum(exp(ref_mv(wbasis, u))))),
      thetaupdate_ = list(args = list(phiraw, wbasis, ncoef, nweight, double(nweight)),
                          out = 5, ref = theta),
      gamupdate_ = list(args = list(theta, 0.62, basleft, basright, nweight, ncomp,
                                    nobs, double(nobs), double(nobs)),
                        out = 8:9, ref = list(ref_mv(basleft, g), ref_mv(basright, g))),
      lpostfthet_ = list(args = list(ft, nobs, sl, sr, double(nobs)),
                         out = 5, ref = log(sl^exp(ft) - sr^exp(ft))),
      quadupdate_ = list(args = list(phiraw, penmat, ncoef, 0),
                         out = 4, ref = ref_sum(phiraw * w)),
      lptauupdate_ = list(args = list(tau, 4.1, 1, b, ncoef, 0), out = 6,
                          ref = ((ref_f32(ncoef * 0.5) + 1) - 1) * log(tau) -
                            (0.5 * 4.1 + b) * tau),
      lpksiupdate_ = list(args = list(0.62, 0), out = 2,
                          ref = log(1 - 0.62) + log(0.62)))
  })
  for (name in names(cases)) {
    cs <- cases[[name]]
    got <- do.call(har, c(list(name), cs$args))[cs$out]
    want <- if (is.list(cs$ref)) cs$ref else list(cs$ref)
    expect_identical(unname(got), want, label = name)
  }
  # harrier's survfunc_ is kestrel's survfunc1_, not its xmat-beta form.
  eta <- rnorm(n)
  h <- har("survfunc_", eta, n, sl, sr, l = double(n), r = double(n))
  expect_identical(h, kes("survfunc1_", eta, n, sl, sr, l = double(n),
                          r = double(n)))
  expect_identical(h[c("l", "r")], list(l = sl^exp(eta), r = sr^exp(eta)))
})

test_that("harrier's survfunc_ keeps the baseline at eta = 0, and 1 and 0", {
  l <- c(0.9, 0.4, 1, 0); r <- c(0.5, 0.1, 1, 0)
  sf <- function(eta)
    har("survfunc_", eta, 4L, l, r, sl = double(4),
        sr = double(4))[c("sl", "sr")]
  expect_identical(sf(double(4)), list(sl = l, sr = r))
  out <- sf(c(2, -2, 25, 25))
  expect_identical(c(out$sl[3:4], out$sr[3:4]), c(1, 0, 1, 0))
  expect_identical(har("survfunc_", 0, 0L, l, r, sl = -99, sr = -99)[5:6],
                   list(sl = -99, sr = -99))
})

test_that("fthetxupdate_ copies each cluster's frailty, bit for bit", {
  ft <- function(frail, sizes, init, nclus = length(frail))
    har("fthetxupdate_", frail, as.integer(nclus), as.integer(sizes),
        NA_integer_, f = init, NAOK = TRUE)$f
  expect_identical(ft(c(1.5, -2, 3.25), c(2, 0, 3), rep(-99, 7)),
                   c(1.5, 1.5, 3.25, 3.25, 3.25, -99, -99))
  expect_identical(ft(c(1.5, -2, 3.25), c(2, -1, 1), rep(-99, 4)),
                   c(1.5, 1.5, 3.25, -99))
  expect_identical(ft(1, 3, rep(-99, 3), nclus = 0), rep(-99, 3))
  # NA (a NaN with R's payload), a NaN with a payload of its own, -0.
  odd <- c(NA_real_, readBin(as.raw(c(0xef, 0xcd, 0xab, 0, 0, 0, 0xf8, 0xff)),
                             "double", endian = "little"), -0, NaN)
  expect_identical(bits(ft(odd, c(1, 2, 3, 1), double(7))),
                   bits(rep(odd, c(1, 2, 3, 1))))
})

test_that("f0bsupdate_ gives the normal log-density kernels", {
  kern <- function(frail, sigma, init = double(length(frail)),
                   nclus = length(frail))
    har("f0bsupdate_", frail, as.integer(nclus), sigma, d = init)$d
  expect_identical(kern(c(1, -2), 2), c(-0.125, -0.5))
  expect_identical(kern(1, 2, init = -99, nclus = 0), -99)
  set.seed(32)
  frail <- rnorm(20, 0, 1.3); s <- rexp(1)
  expect_identical(kern(frail, s), -((frail * frail) / ((s + s) * s)))
})

test_that("lpfrupdate_ gives -(2 ashape + nclus) log sigma - brate / sigma^2", {
  lpf <- function(nclus, a, b, s)
    har("lpfrupdate_", as.integer(nclus), a, b, s, lp = 0)$lp
  # sigma = 1: -brate whatever nclus and ashape.
  for (nclus in c(0, 3, 50)) for (a in c(0.5, 1, 7))
    expect_identical(lpf(nclus, a, 0.37, 1), -0.37)
  expect_identical(lpf(0, 1.5, 0.2, 1.8),
                   (-(1.5 + 1.5)) * log(1.8) - 0.2 / (1.8 * 1.8))
  set.seed(33)
  a <- runif(30, 0.5, 3); b <- rexp(30); s <- rexp(30)
  got <- vapply(1:30, function(i) lpf(12, a[i], b[i], s[i]), 0)
  L <- log(s)
  expect_identical(got, ((-(a + a)) * L - b / (s * s)) - 12 * L)
  expect_equal(got, -(2 * a + 12) * log(s) - b / s^2, tolerance = 1e-14)
})

test_that("logpostfr_ adds likelihood, lptau, lpksi, lpfr and the kernels", {
  lp <- function(lptau, l, r, lpksi, lpfr, fld, nclus, relhaz,
                 nobs = length(l))
    har("logpostfr_", lptau, l, r, lpksi, lpfr, fld, as.integer(nclus),
        relhaz, NA_integer_, as.integer(nobs), lp = 0, NAOK = TRUE)$lp
  # Nothing but the three prior terms, added in this order.
  expect_identical(lp(-3.25, 0.8, 0.3, -1.7, -12.1, NaN, 0, 1, nobs = 0),
                   ((0 + -3.25) + -1.7) + -12.1)
  # relhaz = 1 adds log(left - right); equal ends make it -Inf.
  expect_identical(lp(0, 0.8, 0.3, 0, 0, 0, 0, 1), log(0.8 - 0.3))
  expect_identical(lp(0, c(0.8, 0.4), c(0.3, 0.4), 0, 0, 0, 0, c(1, 1)),
                   -Inf)
  # Only the first nclus kernels are read.
  set.seed(34)
  n <- 20L
  l <- runif(n, 0.3, 1); r <- l * runif(n); r[c(4, 9)] <- 0
  rh <- exp(rnorm(n))
  fld <- -rexp(6)
  got <- lp(-3.25, l, r, -1.7, -12.1, c(fld, NaN, NaN), 6, rh)
  expect_identical(got, (((ref_sum(log(l^rh - r^rh)) + -3.25) + -1.7) +
                           -12.1) + ref_sum(fld))
  expect_equal(got, sum(log(l^rh - r^rh)) - 3.25 - 1.7 - 12.1 + sum(fld),
               tolerance = 1e-13)
  # Many sets of prior terms, so that any other order of the additions
  # shows in the last bits.
  q <- matrix(spread(3 * 40), 40, 3)
  expect_identical(apply(q, 1, function(t)
    lp(t[1], l, r, t[2], t[3], fld, 6, rh)),
                   (((ref_sum(log(l^rh - r^rh)) + q[, 1]) + q[, 2]) + q[, 3]) +
                     ref_sum(fld))
})

test_that("mhfrln_ starts from the model's log posterior", {
  withr::local_options(digits = 17)  # dblepr_ prints at R's digits option
  for (seed in 1:3) {
    fx <- model_fixture(seed = seed, nobs = 10L + 4L * seed, nclus = 2L + seed)
    lines <- sampler_start_lines("harrier", harrier_args(fx))
    # The first report is the log posterior before the start-up floor: that
    # of the R version of the sampler, operation for operation, and of the
    # model written out as a statistician states it.
    printed <- printed_logpost(lines)[1]
    expect_identical(printed, mln_start_logpost(list(args = stats::setNames(
      harrier_args(fx), mln_argnames))))
    expect_equal(printed, harrier_plain(fx), tolerance = 1e-12)
  }
})
