# kestrel and harrier loaded together export five routines under the same
# names with different arguments and formulas.  Called by name in each
# library, each gives its own library's behaviour and refuses the other's
# argument list.

test_that("each library's routine of a shared name behaves as its own", {
  set.seed(41)
  frail <- c(-1.2, 0.4, 2.05); sizes <- c(2L, 0L, 3L)
  m <- 0.1; sd <- 0.9; s <- 1.3
  thetafr <- runif(121); gs <- 0.1
  l <- runif(5, 0.4, 1); r <- l * runif(5); rh <- exp(rnorm(5))
  xmat <- matrix(rnorm(10), 5); beta <- c(0.3, -0.2); eta <- rnorm(5)
  cases <- list(
    fthetxupdate_ = list(
      k = list(frail, m, sd, s, 3L, sizes, 5L, double(5)),
      k_out = 8, k_ref = rep(s * ((frail - m) / sd), sizes),
      h = list(frail, 3L, sizes, 5L, double(5)),
      h_out = 5, h_ref = rep(frail, sizes)),
    f0bsupdate_ = list(
      k = list(frail, thetafr, 3L, 121L, gs, double(3)),
      k_out = 6, k_ref = thetafr[ref_cell(frail, 121L)] / gs,
      h = list(frail, 3L, s, double(3)),
      h_out = 4, h_ref = -((frail * frail) / ((s + s) * s))),
    lpfrupdate_ = list(
      k = list(c(0.5, 2), gs, 2L, 1, 1, s, 0),
      k_out = 7,
      k_ref = (ref_sum(log(c(0.5, 2) * gs)) - 2 * log(s)) - 1 / (s * s),
      h = list(2L, 1, 1, s, 0),
      h_out = 5, h_ref = ((-2) * log(s) - 1 / (s * s)) - 2 * log(s)),
    logpostfr_ = list(
      k = list(-1, l, r, -2, -3, 0.5, -0.1, -4, 3L, rh, sizes, 5L, 0),
      k_out = 13,
      k_ref = (((((ref_sum(log(l^rh - r^rh)) - 0.5) + 3 * -0.1) + -1) + -4) +
                 -2) + -3,
      h = list(-1, l, r, -2, -3, c(-0.5, -0.25, -2), 3L, rh, sizes, 5L, 0),
      h_out = 11,
      h_ref = (((ref_sum(log(l^rh - r^rh)) + -1) + -2) + -3) + -2.75),
    survfunc_ = list(
      k = list(xmat, 5L, 2L, beta, l, r, double(5), double(5)),
      k_out = 7, k_ref = l^exp(ref_mv(xmat, beta)),
      h = list(eta, 5L, l, r, double(5), double(5)),
      h_out = 5, h_ref = l^exp(eta)))
  for (name in names(cases)) {
    cs <- cases[[name]]
    expect_identical(do.call(kes, c(list(name), cs$k))[[cs$k_out]], cs$k_ref,
                     label = paste("kestrel", name))
    expect_identical(do.call(har, c(list(name), cs$h))[[cs$h_out]], cs$h_ref,
                     label = paste("harrier", name))
    expect_error(do.call(kes, c(list(name), cs$h)),
                 paste("expecting", length(cs$k)))
    expect_error(do.call(har, c(list(name), cs$k)),
                 paste("expecting", length(cs$h)))
  }
})
