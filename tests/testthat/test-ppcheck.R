# pp_check(): the data's Turnbull estimate and the model's survival of the
# sample, each against arithmetic written out here.

skip_if_not_installed("bayesplot")
skip_if_not_installed("ggplot2")

# The two curves of the check: the model's (the plot's data) and the
# data's (the layer of steps).
ppc_curves <- function(g) {
  steps <- Filter(function(l) inherits(l$geom, "GeomStep"), g$layers)[[1]]
  list(model = g$data, data = steps$data)
}

test_that("the data's curve is the NPMLE: with common visits, the share still event-free", {
  # Every row seen at the visits 1, ..., 10: the NPMLE of S(k) is the
  # fraction of rows whose interval starts at k or later.
  fit <- icf_small_fit()
  set.seed(1)
  g <- bayesplot::pp_check(fit, ndraws = 20)
  expect_s3_class(g, "ggplot")
  data <- ppc_curves(g)$data
  d <- icf_sim()
  s <- stats::stepfun(data$time[-1], data$estimate)
  for (k in 1:10) expect_equal(s(k), mean(d$left >= k), tolerance = 1e-6, info = k)
  expect_true(all(data$lower <= data$estimate + 1e-12 & data$estimate <= data$upper + 1e-12))
  # Every event seen: the estimate ends at 0, where survfit's interval is
  # NA; the plot draws it at 0, and draws without a warning.
  all_seen <- icf_sim(visits = 60)
  expect_false(anyNA(all_seen$right))
  fit0 <- icfrail(icf_formula, data = all_seen, chains = 1, iter = 100, seed = 3, quiet = TRUE)
  g <- bayesplot::pp_check(fit0, ndraws = 20)
  data <- ppc_curves(g)$data
  expect_identical(data$estimate[nrow(data)], 0)
  expect_false(anyNA(data))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_no_warning(print(g))
})

test_that("the model's curve is the mean over draws of the sample's survival", {
  fit <- res_fit("lognormal")
  tt <- c(0, 0.5, 2, 5)
  nd <- nrow(res_draws(fit, "beta"))
  # Each draw's survival of the fit's observations with their clusters'
  # frailty draws, through the library's baseline.
  x0 <- sweep(fit$data$xmat, 2, fit$design$center)
  eta <- res_draws(fit, "beta") %*% t(x0) + res_draws(fit, "frail")[, fit$data$cluster]
  per_draw <- t(vapply(seq_len(nd), function(d) {
    s0 <- res_lib_baseline(fit, d, tt)$left
    colMeans(outer(exp(eta[d, ]), s0, function(r, s) s^r))
  }, tt))
  model <- ppc_curves(bayesplot::pp_check(fit, frailty = "fitted", times = tt,
                                          ndraws = nd))$model
  expect_equal(model$estimate, colMeans(per_draw), tolerance = 1e-10)
  expect_equal(model$upper, apply(per_draw, 2, quantile, 0.975, names = FALSE),
               tolerance = 1e-10)
  # New clusters from a frailty spread of nearly 0: the curve of frailty 0,
  # whatever the draws of the new clusters' frailties.
  flat <- res_with_sigma(fit, 1e-8)
  eta0 <- res_draws(fit, "beta") %*% t(x0)
  zero <- rowMeans(vapply(seq_len(nd), function(d) {
    s0 <- res_lib_baseline(fit, d, tt)$left
    colMeans(outer(exp(eta0[d, ]), s0, function(r, s) s^r))
  }, tt))
  model <- ppc_curves(bayesplot::pp_check(flat, times = tt, ndraws = nd))$model
  expect_equal(model$estimate, zero, tolerance = 1e-7)
})

test_that("new clusters' frailties are drawn from the fitted law, from R's seed", {
  for (m in c("lognormal", "grid")) {
    fit <- res_fit(m)
    tt <- c(1, 4)
    one <- function(seed, ndraws = 50) {
      set.seed(seed)
      ppc_curves(bayesplot::pp_check(fit, times = tt, ndraws = ndraws))$model
    }
    expect_identical(one(3), one(3))
    expect_false(identical(one(3)$estimate, one(4)$estimate))
    # Over many draws the sample's survival of new clusters approaches the
    # mean marginal survival predict() gives, row by row.
    marg <- predict(fit, res_data(), tt, frailty = "marginal", summary = FALSE)
    want <- colMeans(apply(marg, c(1, 3), mean))
    got <- one(5, ndraws = dim(marg)[1])$estimate
    expect_equal(got, want, tolerance = 0.02, info = m)
  }
  # The draws are spread over both chains.
  expect_identical(asNamespace("icfrail")$icf_spread_draws(10, 4), c(1, 4, 7, 10))
  expect_identical(asNamespace("icfrail")$icf_spread_draws(10, 40), 1:10)
})

test_that("pp_check refuses what it cannot show, naming the argument", {
  fit <- res_fit("lognormal")
  for (type in c("survival", "pit"))
    expect_error(bayesplot::pp_check(res_fit("lognormal", keep_frailties = FALSE),
                                     type = type, frailty = "fitted"),
                 "frailty = \"fitted\" needs the clusters' frailty draws.*keep_frailties = FALSE")
  expect_error(bayesplot::pp_check(fit, type = "dens"),
               "pp_check(): 'type' must be one of \"survival\" or \"pit\", not \"dens\"",
               fixed = TRUE)
  expect_error(bayesplot::pp_check(fit, frailty = "zero"),
               "'frailty' must be one of \"new\" or \"fitted\"", fixed = TRUE)
  expect_error(bayesplot::pp_check(fit, ndraws = 0), "'ndraws'")
  expect_error(bayesplot::pp_check(fit, level = 95), "'level'")
})

test_that("each row's predictive distribution at its interval ends is the mean over draws", {
  ns <- asNamespace("icfrail")
  fit <- res_fit("lognormal")
  nd <- nrow(res_draws(fit, "beta"))
  x0 <- sweep(fit$data$xmat, 2, fit$design$center)
  eta <- res_draws(fit, "beta") %*% t(x0)
  b <- res_draws(fit, "frail")[, fit$data$cluster]
  right <- ifelse(is.finite(fit$data$right), fit$data$right, Inf)
  sl <- sr <- 0
  for (d in seq_len(nd)) {
    s0 <- res_lib_baseline(fit, d, fit$data$left, right)
    sl <- sl + s0$left^exp(eta[d, ] + b[d, ])
    sr <- sr + s0$right^exp(eta[d, ] + b[d, ])
  }
  f <- ns$icf_interval_cdf(fit, seq_len(nd), "fitted")
  expect_equal(f$left, 1 - sl / nd, tolerance = 1e-10)
  expect_equal(f$right, 1 - sr / nd, tolerance = 1e-10)
  # A new cluster's: one draw's integral over its normal frailty.
  d <- 9L
  one <- ns$icf_interval_cdf(fit, d, "new")
  sigma <- res_draws(fit, "sigma")[d]
  for (j in c(2L, which.max(fit$data$left))) {
    s0 <- res_lib_baseline(fit, d, fit$data$left[j])$left
    want <- 1 - integrate(function(v) s0^exp(eta[d, j] + v) * dnorm(v, 0, sigma),
                          -12 * sigma, 12 * sigma, rel.tol = 1e-11)$value
    expect_equal(one$left[j], want, tolerance = 1e-7, info = j)
  }
  # The randomised PIT: uniform between the two, R's uniforms in the user's
  # row order, and the names of the user's rows.
  o <- order(fit$data$row_index)
  set.seed(9)
  u <- ns$icf_interval_pit(fit, seq_len(nd), "fitted")
  set.seed(9)
  v <- runif(fit$nobs)
  hi <- ifelse(is.finite(right), 1 - sr / nd, 1)
  expect_equal(unname(u), unname((1 - sl / nd)[o] + v * (hi - (1 - sl / nd))[o]),
               tolerance = 1e-10)
  expect_identical(names(u), fit$data$rows[o])
})

test_that("the PIT of a fit to data from the model is close to uniform, and plots", {
  fit <- icf_small_fit()
  set.seed(2)
  u <- asNamespace("icfrail")$icf_interval_pit(fit, seq_len(2 * 300), "new")
  expect_gt(ks.test(u, "punif")$p.value, 0.05)
  set.seed(2)
  expect_no_message(g <- bayesplot::pp_check(fit, type = "pit"))
  expect_s3_class(g, "ggplot")
  # 300 rows, where bayesplot's band at K = N rows fails.
  big <- icfrail(icf_formula, data = icf_sim(nclus = 100), chains = 1, iter = 100,
                 seed = 4, quiet = TRUE)
  expect_s3_class(bayesplot::pp_check(big, type = "pit"), "ggplot")
  expect_s3_class(bayesplot::pp_check(big, type = "pit", K = 50, plot_diff = TRUE), "ggplot")
})
