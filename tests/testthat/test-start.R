# Over-dispersed starts: one point per chain, drawn from the chain's
# stream around the Weibull model with a normal frailty.

test_that("each chain starts from its own point, with frailties that are not all 0", {
  for (frailty in c("lognormal", "grid")) {
    fit <- icf_small_fit(frailty)
    st <- fit$start$chains
    expect_length(st, 2L)
    expect_false(identical(st[[1]]$beta, st[[2]]$beta))
    expect_false(st[[1]]$logsigma == st[[2]]$logsigma)
    for (s in st) {
      expect_true(all(s$frail != 0) && all(abs(s$frail) <= 6))
      expect_equal(s$beta_user, s$beta / fit$design$scale, ignore_attr = TRUE)
      expect_identical(names(s$beta_user), c("x1", "x2"))
    }
    # The start reaches the sampler: its starting log posterior differs.
    lp <- vapply(fit$chains, `[[`, 0, "logpost_start")
    expect_true(all(is.finite(lp)) && lp[1] != lp[2])
  }
})

test_that("the starts spread around the anchor, and their frailties follow the chain's sigma", {
  d <- icf_sim(nclus = 40, size = 3, sigma = 0.8)
  fit <- icfrail(icf_formula, data = d, chains = 12, iter = 4, seed = 4, quiet = TRUE)
  centre <- fit$start$centre
  st <- fit$start$chains
  sigma <- exp(vapply(st, `[[`, 0, "logsigma"))
  # log sigma_k = log(sigma_hat) + 0.5 z: spread sd 0.5 about the centre.
  expect_lt(abs(mean(log(sigma)) - centre$logsigma), 3.5 * 0.5 / sqrt(12))
  expect_gt(sd(log(sigma)), 0.25)
  beta <- t(vapply(st, `[[`, c(0, 0), "beta_user"))
  expect_true(all(apply(beta, 2, sd) > 0))
  # The frailties of each start are the centre's scaled by sigma_k /
  # sigma_hat, plus noise: their sd follows sigma_k.
  spread <- vapply(st, function(s) sd(s$frail), 0)
  expect_gt(cor(spread, sigma), 0.8)
  # The centre's frailties are the empirical-Bayes means of the anchor
  # model, which follow the clusters' own frailties.
  truth <- icf_with_seed(1, {                 # the frailties icf_sim drew
    id <- rep(1:40, each = 3); rnorm(120); rbinom(120, 1, 0.5); rnorm(40, 0, 0.8)
  })
  expect_gt(cor(centre$frail, truth[match(fit$clusters$labels, 1:40)]), 0.5)
})

test_that("empirical-Bayes frailties are the posterior means of the anchor model, by quadrature", {
  d <- icf_sim(nclus = 8, size = 3, sigma = 1)
  fit <- icfrail(icf_formula, data = d, chains = 1, iter = 4, seed = 1, quiet = TRUE)
  model <- list(left = fit$data$left, right = fit$data$right, xs = fit$data$xs,
                clusters = list(membership = fit$data$cluster))
  a <- fit$components$weibull
  # Rebuild the anchor from the fitted Weibull curve and the coefficients of
  # the anchor fit; integrate b's posterior with integrate().
  anchor <- icf_weibull_start(model$left, model$right, model$xs, model$clusters$membership,
                              "frailty")
  eb <- icf_eb_frailties(anchor, model)
  sd_b <- anchor$frailty_sd
  eta <- drop(model$xs %*% anchor$beta)
  surv <- function(t, b) exp(-exp((log(t) - anchor$mu) / anchor$scale + eta_i + b))
  for (i in c(1, 5, 8)) {
    rows <- model$clusters$membership == i
    eta_i <- eta[rows]
    lik <- function(b) vapply(b, function(bb)
      prod(surv(model$left[rows], bb) - surv(model$right[rows], bb)), 0) * dnorm(b, 0, sd_b)
    z <- integrate(lik, -8, 8)$value
    m <- integrate(function(b) b * lik(b), -8, 8)$value / z
    v <- integrate(function(b) (b - m)^2 * lik(b), -8, 8)$value / z
    expect_equal(eb$mean[i], m, tolerance = 1e-3)
    expect_equal(eb$sd[i], sqrt(v), tolerance = 1e-3)
  }
  expect_equal(unname(a[["mu"]]), anchor$mu)
})

test_that("the seed fixes the starts under every plan", {
  d <- icf_sim(nclus = 10, size = 2)
  old <- future::plan()
  on.exit(future::plan(old), add = TRUE)
  future::plan(future::sequential)
  a <- icfrail(icf_formula, data = d, chains = 2, iter = 20, seed = 8, quiet = TRUE)
  future::plan(future::multisession, workers = 2)
  b <- icfrail(icf_formula, data = d, chains = 2, iter = 20, seed = 8, quiet = TRUE)
  expect_identical(a$start, b$start)
  expect_identical(icf_draws_of(a), icf_draws_of(b))
})
