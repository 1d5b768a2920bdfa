# The grid model's partially non-centred move of sigma: log sigma moved by
# e, each frailty about the grid mean by exp(-w_c e), Jacobian exp(-e sum
# w_c).  Two references, as for the ridge move (test-ridge.R).  Without
# observations the posterior is the prior: sigma^2 inverse-gamma(4, 1.5),
# E[2 log sigma] = log 1.5 - digamma(4), and the frailties a sample of the
# grid distribution whatever sigma; a weight strictly between 0 and 1 makes
# the move change both, so a wrong Jacobian moves sigma off its prior.  With
# data, the library's chain gives the posterior.

partial_prior <- list(prior_sigma2 = c(4, 1.5))
# The ridge move's partially non-centred twin shares its proposal and the
# partial move's weights: each frailty scaled about the grid mean by
# (frsd*/frsd)(sigma/sigma*)^w_c.
partial_ridge <- list(ridge_moves = 1L, partial_ridge_moves = 2L)

partial_summaries <- function(v, opt, seeds = 1:2) lapply(seeds, function(s) {
  r <- sp_run("mhfr_", v, opt, s)
  f <- matrix(r$frailchain, v$nclus)
  raw <- matrix(r$phifrrawchain, 3L)
  structure(cbind(logsigma = log(r$sigmachain), f2 = colMeans(f^2),
                  term1 = r$sigmachain * f[1L, ], tail = raw[1L, ] - raw[2L, ]),
            partial = c(r$partialacc, r$partialmade),
            partial_ridge = c(r$pridgeacc, r$pridgemade))
})

test_that("without information in the data the partial move keeps the prior, at every weight", {
  v <- sp_no_data("mhfr_", niter = 30000L, nclus = 30L)
  lib <- partial_summaries(v, partial_prior)
  cases <- list(learnt = list(partial_moves = 2L),
                half = list(partial_moves = 2L, partial_weight = 0.5),
                centred = list(partial_moves = 2L, partial_weight = 1),
                ridge_learnt = c(partial_ridge, partial_moves = 1L),
                ridge_half = c(partial_ridge, partial_moves = 1L, partial_weight = 0.5),
                ridge_alone = partial_ridge,
                # after the scale move, as in the default sampler, whose
                # acceptance leaves the log posterior for this move to form
                with_scale = list(scale_move = TRUE, partial_moves = 2L,
                                  partial_weight = 0.5))
  for (nm in names(cases)) {
    ch <- partial_summaries(v, c(partial_prior, cases[[nm]]))
    ls2 <- 2 * sapply(ch, function(x) x[, "logsigma"])
    expect_lt(abs(sp_z(ls2, log(1.5) - digamma(4))), 4, label = nm)
    z <- sp_chain_z(ch, lib)
    for (m in names(z)) expect_lt(abs(z[[m]]), 4, label = paste(nm, m))
    for (x in ch) for (move in c("partial", "partial_ridge")) {
      n <- attr(x, move)
      if (length(n)) expect_gt(n[1L], 0.1 * n[2L], label = paste(nm, move))
    }
  }
})

test_that("on informative clusters the partial move gives the library's posterior", {
  v <- sp_fixed_baseline(40000L)
  g <- sp_no_data("mhfr_", niter = 10L, nclus = v$nclus)
  own <- c("taufr", "ncoeffr", "phifrtrans", "phifrraw", "phifrmean",
           "wbasisfr", "ngrid", "frgrid", "penmatfr")
  v[own] <- g[own]
  lib <- partial_summaries(v, partial_prior, seeds = 5:8)
  cases <- list(learnt = list(partial_moves = 2L),
                fixed = list(partial_moves = 2L, partial_weight = 0.7),
                ridge = c(partial_ridge, partial_moves = 1L),
                with_scale = list(scale_move = TRUE, partial_moves = 2L))
  for (nm in names(cases)) {
    ch <- partial_summaries(v, c(partial_prior, cases[[nm]]), seeds = 1:4)
    z <- sp_chain_z(ch, lib)
    for (m in names(z)) expect_lt(abs(z[[m]]), 4, label = paste(nm, m))
  }
})

test_that("the partial move runs only where asked for, and its options are checked", {
  v <- sp_no_data("mhfr_", niter = 200L, nclus = 5L)
  r <- sp_run("mhfr_", v, list(partial_moves = 3L), 1)
  expect_identical(r$partialmade, 3L * 199L)
  expect_gt(r$partialacc, 0L)
  expect_length(sp_run("mhfr_", v, list(), 1)$partialacc, 0L)
  # the twin runs only beside the ridge move
  expect_length(sp_run("mhfr_", v, list(partial_ridge_moves = 2L), 1)$pridgeacc, 0L)
  expect_error(sp_run("mhfr_", v, list(partial_moves = -1L), 1), "partial_moves")
  for (w in list(1.5, -0.1, c(0.2, 0.3), "a"))
    expect_error(sp_run("mhfr_", v, list(partial_moves = 1L, partial_weight = w), 1),
                 "option 'partial_weight' must be one number in \\[0, 1\\]")
})
