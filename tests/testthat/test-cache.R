# The cluster log likelihoods are computed once per fit and shared by its
# copies; later summaries only read them.

test_that("a second summary reads the kept cluster log likelihoods", {
  fit <- icfrail(icf_formula, data = icf_sim(nclus = 400, size = 2, seed = 4),
                 chains = 1, iter = 800, seed = 3, quiet = TRUE)
  copy <- fit
  t1 <- system.time(s1 <- suppressWarnings(summary(fit)))[["elapsed"]]
  t2 <- system.time(s2 <- suppressWarnings(summary(copy)))[["elapsed"]]
  t3 <- system.time(s3 <- suppressWarnings(summary(fit, lpml = FALSE)))[["elapsed"]]
  expect_lt(t2, t1 / 10)
  expect_identical(s2$lpml, s1$lpml)
  expect_null(s3$lpml)
  # The kept matrix is the one computed afresh.
  fresh <- asNamespace("icfrail")$icf_loglik_clusters(fit)
  expect_identical(loglik_clusters(copy), fresh)
  expect_identical(as.numeric(lpml(copy)), as.numeric(lpml(fresh)))
})

test_that("a fit without a cache (made by an older version) still summarises", {
  fit <- icf_small_fit()
  old <- unclass(fit)
  old$cache <- NULL
  class(old) <- "icfrail"
  expect_identical(loglik_clusters(old), loglik_clusters(fit))
  expect_identical(loglik_clusters(fit, nodes = 2L), loglik_clusters(fit))
  # The log-normal law ignores 'nodes' (its integral adapts to each
  # cluster); the grid law's integral over each grid cell takes them: its
  # default, 2, read from the kept results, and 4 computed afresh, near
  # them but not the same numbers.
  grid <- icf_small_fit("grid")
  kept <- loglik_clusters(grid)
  expect_identical(loglik_clusters(grid, nodes = 2L), kept)
  four <- loglik_clusters(grid, nodes = 4L)
  expect_false(identical(unclass(four), unclass(kept)))
  expect_equal(unclass(four), unclass(kept), tolerance = 1e-3)
})

test_that("a changed copy sharing the cache gets its own results, the original keeps its", {
  fit <- icfrail(icf_formula, data = icf_sim(), chains = 2, iter = 300, seed = 8,
                 quiet = TRUE)
  ll <- loglik_clusters(fit)
  doubled <- fit
  doubled$chains <- c(fit$chains, fit$chains)
  expect_identical(nrow(loglik_clusters(doubled)), 2L * nrow(ll))
  expect_identical(loglik_clusters(fit), ll)
  edited <- fit
  edited$chains[[1]]$sigma <- edited$chains[[1]]$sigma * 2
  expect_false(identical(loglik_clusters(edited), ll))
  expect_identical(loglik_clusters(fit), ll)
})
