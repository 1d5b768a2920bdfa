# The grid model's ridge move: sigma and the grid's shape moved together
# along the direction in which the shape followed sigma during warm-up, the
# frailties carried along by their quantiles.  Two references.  Without
# information in the data the posterior is the prior: sigma^2
# inverse-gamma(4, 1.5), so E[2 log sigma] = log 1.5 - digamma(4),
# whatever the shape.  With data, the library's chain, which has none of
# the default sampler's moves, gives the posterior; means are compared in
# units of the two chains' joint Monte Carlo error.  A wrong Jacobian of
# the quantile map, or a direction that changed after warm-up, moves them.

ridge_prior <- list(prior_sigma2 = c(4, 1.5))
ridge_moves <- list(scale_move = TRUE, shape_moves = 2L, ridge_moves = 1L)

ridge_summaries <- function(v, opt, seeds = 1:2) lapply(seeds, function(s) {
  r <- sp_run("mhfr_", v, opt, s)
  raw <- matrix(r$phifrrawchain, 3L)
  f <- matrix(r$frailchain, v$nclus)
  structure(cbind(logsigma = log(r$sigmachain), f2 = colMeans(f^2),
                  tail = raw[1L, ] - raw[2L, ], skew = raw[3L, ] - raw[1L, ],
                  term1 = r$sigmachain * f[1L, ]),
            ridge = c(r$ridgeacc, r$ridgemade))
})

test_that("without information in the data the ridge move keeps the prior", {
  v <- sp_no_data("mhfr_", niter = 40000L, nclus = 30L)
  with_ridge <- ridge_summaries(v, c(ridge_prior, ridge_moves))
  lib <- ridge_summaries(v, ridge_prior)
  ls2 <- 2 * sapply(with_ridge, function(ch) ch[, "logsigma"])
  expect_lt(abs(sp_z(ls2, log(1.5) - digamma(4))), 4)
  z <- sp_chain_z(with_ridge, lib)
  for (m in names(z)) expect_lt(abs(z[[m]]), 4, label = m)
  for (ch in with_ridge) {
    acc <- attr(ch, "ridge")
    expect_gt(acc[1L], 0.1 * acc[2L])
  }
})

test_that("on informative clusters the ridge move gives the library's posterior", {
  # Eight clusters of two with a fixed baseline survival (sp_fixed_baseline)
  # and the grid law's three-coefficient hat basis (sp_no_data).
  v <- sp_fixed_baseline(40000L)
  g <- sp_no_data("mhfr_", niter = 10L, nclus = v$nclus)
  v[c("taufr", "ncoeffr", "phifrtrans", "phifrraw", "phifrmean", "wbasisfr",
      "ngrid", "frgrid", "penmatfr")] <-
    g[c("taufr", "ncoeffr", "phifrtrans", "phifrraw", "phifrmean", "wbasisfr",
        "ngrid", "frgrid", "penmatfr")]
  with_ridge <- ridge_summaries(v, c(ridge_prior, ridge_moves), seeds = 1:4)
  lib <- ridge_summaries(v, ridge_prior, seeds = 5:8)
  z <- sp_chain_z(with_ridge, lib)
  for (m in names(z)) expect_lt(abs(z[[m]]), 4, label = m)
  for (ch in with_ridge) {
    acc <- attr(ch, "ridge")
    expect_gt(acc[1L], 0.1 * acc[2L])
  }
})

test_that("the ridge move runs from 2/5 of the adaptation, only where asked for", {
  v <- sp_no_data("mhfr_", niter = 1000L, nclus = 5L)
  r <- sp_run("mhfr_", v, list(ridge_moves = 2L), 1)
  start <- (2L * as.integer(mhfr_nadapt(1000L))) %/% 5L
  # two proposals in each of the iterations start to 1000, less those
  # dropped outside [-20, 20]
  expect_lte(r$ridgemade, 2L * (1000L - start + 1L))
  expect_gt(r$ridgemade, 1000L - start)
  expect_gt(r$ridgeacc, 0L)
  expect_length(sp_run("mhfr_", v, list(), 1)$ridgeacc, 0L)
  expect_error(sp_run("mhfr_", v, list(ridge_moves = -1L), 1),
               "ridge_moves")
})
