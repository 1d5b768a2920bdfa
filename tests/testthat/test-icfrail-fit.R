# Fits: the model recovers a known truth, the same seed gives the same
# chains under every plan and every row order, and the pieces kept for
# prediction rebuild what the libraries compute.

test_that("the truth lies inside the 99% posterior intervals", {
  truth <- c(x1 = 0.5, x2 = -0.5, sigma = 0.6)
  d <- icf_sim(nclus = 150, size = 4, beta = truth[1:2], sigma = truth[["sigma"]],
               seed = 42)
  for (frailty in c("lognormal", "grid")) {
    fit <- icfrail(icf_formula, data = d, frailty = frailty, chains = 2,
                   iter = 3000, seed = 7, quiet = TRUE)
    draws <- cbind(icf_pooled(fit, "beta"), sigma = icf_pooled(fit, "sigma"))
    q <- apply(draws, 2, quantile, probs = c(0.005, 0.995))
    expect_true(all(q[1, names(truth)] < truth & truth < q[2, names(truth)]),
                label = paste(frailty, "99% intervals cover the truth"))
  }
})

test_that("the Weibull anchor is the frailty model's baseline, not the flatter marginal one", {
  # Weibull shape 1.5 (survreg scale 2/3) given the frailty; mixing over
  # frailties with sd 0.8 flattens the marginal hazard.
  d <- icf_sim(nclus = 300, size = 4, sigma = 0.8, visits = 30, seed = 8)
  right <- ifelse(is.na(d$right), Inf, d$right)
  xs <- scale(cbind(d$x1, d$x2))
  marginal <- icf_weibull_start(d$left, right, xs, d$id, "marginal")
  frailty <- icf_weibull_start(d$left, right, xs, d$id, "frailty")
  expect_gt(marginal$scale, 0.75)
  expect_equal(frailty$scale, 2 / 3, tolerance = 0.05)
  expect_equal(frailty$frailty_sd, 0.8, tolerance = 0.15)
  expect_equal(frailty$beta / attr(xs, "scaled:scale"), c(0.5, -0.5), tolerance = 0.15)
})

test_that("set.seed() before a fit with seed = NULL reproduces it; chains differ", {
  d <- icf_sim()
  run <- function() icfrail(icf_formula, data = d, chains = 2, iter = 200,
                            quiet = TRUE)
  set.seed(1)
  a <- run()
  set.seed(1)
  b <- run()
  expect_identical(icf_draws_of(a), icf_draws_of(b))
  expect_false(identical(a$chains[[1]]$beta, a$chains[[2]]$beta))
  expect_false(identical(a$chains[[1]]$uniform_seed, a$chains[[2]]$uniform_seed))
  set.seed(2)
  expect_false(identical(icf_draws_of(run()), icf_draws_of(a)))
})

test_that("a fit leaves the caller's generator as it was, but for the master seed", {
  d <- icf_sim()
  kind <- RNGkind()
  set.seed(5)
  expected <- runif(1)
  set.seed(5)
  icfrail(icf_formula, data = d, chains = 2, iter = 50, seed = 3, quiet = TRUE)
  expect_identical(runif(1), expected)
  expect_identical(RNGkind(), kind)
  set.seed(5)
  sample.int(.Machine$integer.max, 1L)
  expected <- runif(1)
  set.seed(5)
  icfrail(icf_formula, data = d, chains = 2, iter = 50, quiet = TRUE)
  expect_identical(runif(1), expected)
  # Without any seed in the session the kind stays the caller's as well.
  rm(".Random.seed", envir = globalenv())
  icfrail(icf_formula, data = d, chains = 1, iter = 50, seed = 1, quiet = TRUE)
  expect_identical(RNGkind(), kind)
  expect_false(exists(".Random.seed", envir = globalenv(), inherits = FALSE))
})

test_that("the same seed gives the same chains sequentially and in parallel", {
  d <- icf_sim()
  old <- future::plan()
  on.exit(future::plan(old), add = TRUE)
  for (frailty in c("grid", "lognormal")) {
    future::plan(future::sequential)
    seq_fit <- icfrail(icf_formula, data = d, frailty = frailty, chains = 3,
                       iter = 200, seed = 99, quiet = TRUE)
    future::plan(future::multisession, workers = 2)
    par_fit <- icfrail(icf_formula, data = d, frailty = frailty, chains = 3,
                       iter = 200, seed = 99, quiet = TRUE)
    expect_identical(icf_draws_of(seq_fit), icf_draws_of(par_fit))
    expect_identical(par_fit$settings$plan, "multisession")
  }
  # A chain's stream depends on the seed and its index only (seq_fit is the
  # log-normal fit of the last round).
  future::plan(future::sequential)
  one <- icfrail(icf_formula, data = d, chains = 1, iter = 200, seed = 99,
                 quiet = TRUE)
  expect_identical(icf_draws_of(one)[[1]], icf_draws_of(seq_fit)[[1]])
})

test_that("shuffled rows give the identical fit, mapped back to the same rows", {
  d <- icf_sim(nclus = 15, size = 3)
  d$id <- paste0("c", d$id)
  shuffled <- icf_with_seed(3, d[sample(nrow(d)), ])
  for (frailty in c("lognormal", "grid")) {
    a <- icfrail(icf_formula, data = d, frailty = frailty, chains = 2,
                 iter = 200, seed = 5, quiet = TRUE)
    b <- icfrail(icf_formula, data = shuffled, frailty = frailty, chains = 2,
                 iter = 200, seed = 5, quiet = TRUE)
    expect_identical(icf_draws_of(a), icf_draws_of(b))
    expect_identical(a$data$rows, b$data$rows)
    expect_identical(colnames(a$chains[[1]]$frail), sort(unique(d$id)))
  }
  # The mapping leads from the sorted data back to the user's rows.
  rows <- shuffled[b$data$row_index, ]
  expect_identical(rownames(rows), b$data$rows)
  expect_equal(rows$left, b$data$left)
  expect_equal(unname(as.matrix(rows[c("x1", "x2")])), unname(b$data$xmat))
  expect_identical(rows$id, b$clusters$labels[b$data$cluster])
})

test_that("the seed interleave gives the generator state the library documents", {
  seed <- 1000L + 37L * (0:11)
  expect_equal(icf_seed_state(seed),
               c(5898367, 1048629, 12976363, 8126625, 3276887, 15204365,
                 327685, 327685, 262148, 262148, 262148, 196612))
  s <- icf_with_seed(1, icf_draw_uniform_seed())
  expect_type(s, "integer")
  expect_length(s, 12L)
  expect_true(all(icf_seed_state(s)[1:8] != 0))
})

test_that("mixture weights rebuilt in R match the libraries' routines", {
  fit <- icf_small_fit("grid")
  comp <- fit$components
  gam <- icf_mixture_weights(fit)
  expect_equal(dim(gam), c(2 * length(fit$settings$isave), comp$ncomp))
  expect_equal(rowSums(gam), rep(1, nrow(gam)), tolerance = 1e-12)
  for (k in c(1, nrow(gam))) {
    phi <- .C(K_phiupdate_, icf_pooled(fit, "phiraw")[k, ], comp$phitrans,
              comp$wbasis, comp$phimean, comp$ncoef, comp$nweight,
              phi = double(comp$ncoef))$phi
    theta <- .C(K_thetaupdate_, phi, comp$wbasis, comp$ncoef, comp$nweight,
                theta = double(comp$nweight))$theta
    ksi <- icf_pooled(fit, "ksi")[k]
    expect_equal(gam[k, ], c(ksi * theta, 1 - ksi), tolerance = 1e-12)
  }
  g <- fit$grid
  masses <- icf_grid_masses(fit)
  k <- nrow(gam)
  phifr <- .C(K_phifrupdate_, icf_pooled(fit, "phifrraw")[k, ], g$phifrtrans,
              g$wbasisfr, g$phifrmean, g$ncoeffr, g$ngrid,
              phifr = double(g$ncoeffr))$phifr
  thetafr <- .C(K_thetafrupdate_, phifr, g$wbasisfr, g$ncoeffr, g$ngrid,
                thetafr = double(g$ngrid))$thetafr
  expect_equal(masses$thetafr[k, ], thetafr, tolerance = 1e-12)
})

test_that("component curves start at 1, fall, and end at 0; the baseline sums them", {
  fit <- icf_small_fit()
  times <- c(0, 0.5, 1, 2, 5, 10, Inf)
  comp <- icf_components(fit, times)
  expect_equal(dim(comp), c(length(times), fit$components$ncomp))
  expect_equal(comp[1, ], rep(1, ncol(comp)))
  expect_equal(comp[length(times), ], rep(0, ncol(comp)))
  expect_true(all(diff(comp) <= 0))
  # The libraries' inputs are these curves at the interval ends.
  base <- icf_components(fit, fit$data$left) %*% icf_mixture_weights(fit)[1, ]
  expect_true(all(base >= 0 & base <= 1))
  cure <- icfrail(icf_formula, data = icf_sim(), chains = 1, iter = 100,
                  seed = 1, quiet = TRUE, baseline = baseline_control(cure = TRUE))
  expect_equal(icf_components(cure, c(1, 100))[, cure$components$ncomp], c(1, 1))
})

test_that("new data get the fit's design columns, factor coding included", {
  d <- icf_sim(nclus = 20, size = 3)
  d$g <- factor(rep(c("a", "b", "c"), 20))
  fit <- icfrail(Surv(left, right, type = "interval2") ~ x1 * g + cluster(id),
                 data = d, chains = 1, iter = 100, seed = 1, quiet = TRUE)
  new <- data.frame(x1 = c(1, 2), g = c("c", "a"))
  x <- icf_newdata_design(fit, new)
  expect_identical(colnames(x), c("x1", "gb", "gc", "x1:gb", "x1:gc"))
  expect_equal(unname(x[1, ]), c(1, 0, 1, 0, 1))
  expect_equal(unname(x[2, ]), c(2, 0, 0, 0, 0))
  user <- d[fit$data$row_index, ]
  expect_equal(unname(icf_newdata_design(fit, user)), unname(fit$data$xmat))
  # The user's rows, coded by hand: treatment contrasts against "a".
  gb <- as.numeric(user$g == "b")
  gc <- as.numeric(user$g == "c")
  expect_equal(unname(icf_newdata_design(fit, user)),
               cbind(user$x1, gb, gc, user$x1 * gb, user$x1 * gc), ignore_attr = TRUE)
})

test_that("the beta draws are the sampler's draws divided by the column scales", {
  fit <- icf_small_fit()
  ch <- fit$chains[[1]]
  expect_equal(ch$beta, sweep(ch$beta_scaled, 2, fit$design$scale, "/"))
  expect_equal(unname(fit$design$center), unname(colMeans(fit$data$xmat)))
  raw <- icfrail(icf_formula, data = icf_sim(), chains = 1, iter = 100, seed = 1,
                 quiet = TRUE, standardize = FALSE)
  expect_identical(raw$chains[[1]]$beta, raw$chains[[1]]$beta_scaled)
  expect_equal(unname(raw$design$center), c(0, 0))
})

test_that("models without covariates or without clusters run", {
  d <- icf_sim(nclus = 20, size = 2)
  none <- icfrail(Surv(left, right, type = "interval2") ~ cluster(id), data = d,
                  chains = 1, iter = 100, seed = 1, quiet = TRUE)
  expect_equal(ncol(none$chains[[1]]$beta), 0L)
  expect_length(coef(none), 0L)
  expect_equal(rownames(suppressWarnings(summary(none))$table),
               c("sigma", "ksi", "tau", "anchor_mu", "anchor_scale"))
  single <- icfrail(Surv(left, right, type = "interval2") ~ x1, data = d,
                    chains = 1, iter = 100, seed = 1, quiet = TRUE)
  expect_equal(single$nclus, nrow(d))
  expect_true(all(single$clusters$clussize == 1L))
})

test_that("exact times become intervals of one resolution unit", {
  d <- icf_sim(nclus = 20, size = 2)
  d$time <- ifelse(is.na(d$right), d$left, d$right)
  d$status <- as.integer(!is.na(d$right))
  fit <- icfrail(Surv(time, status) ~ x1 + cluster(id), data = d, chains = 1,
                 iter = 100, seed = 1, quiet = TRUE, resolution = 0.25)
  user <- d[fit$data$row_index, ]
  event <- user$status == 1
  expect_equal(fit$data$right[event], user$time[event])
  expect_equal(fit$data$left[event], pmax(user$time[event] - 0.25, 0))
  expect_equal(fit$data$left[!event], user$time[!event])
  expect_true(all(fit$data$right[!event] == Inf))
})

test_that("a start that gives some interval zero probability falls back to beta = 0", {
  fit <- icf_small_fit()
  ends <- list(basleft = icf_components(fit, fit$data$left),
               basright = icf_components(fit, fit$data$right))
  xs <- fit$data$xs
  expect_equal(icf_safe_beta_start(c(0.3, -0.2), xs, ends, fit$components),
               c(0.3, -0.2))
  expect_equal(icf_safe_beta_start(c(400, 0), xs, ends, fit$components), c(0, 0))
})

test_that("keep_frailties = FALSE drops the frailty draws only", {
  fit <- icfrail(icf_formula, data = icf_sim(), chains = 1, iter = 100, seed = 1,
                 quiet = TRUE, keep_frailties = FALSE)
  expect_null(fit$chains[[1]]$frail)
  expect_length(fit$chains[[1]]$accepted$frail, fit$nclus)
  expect_error(icf_frailty_terms(fit), "keep_frailties = FALSE")
})

test_that("the default schedule keeps adaptation out of the draws", {
  s <- icf_schedule(10000, NULL, NULL, "lognormal")
  expect_equal(c(s$warmup, s$thin, length(s$isave)), c(5000, 5, 1000))
  s <- icf_schedule(4000, NULL, NULL, "grid")
  expect_equal(c(s$warmup, s$thin, s$isave[1], max(s$isave)), c(2400, 1, 2401, 4000))
  expect_warning(s <- icf_schedule(10, 0, 1, "lognormal"), "ends before")
  expect_equal(s$isave, 2:10)
  # The grid model's default sampler adapts in the first half only, so its
  # default warm-up is the half; the library's keeps its 3/5.
  cases <- list(list(sampler = "default", iter = 10000, warmup = 5000, nadapt = 5000),
                list(sampler = "library", iter = 10000, warmup = 6000, nadapt = 6000),
                list(sampler = "default", iter = 999, warmup = 500, nadapt = 500))
  for (cs in cases) {
    s <- icf_schedule(cs$iter, NULL, NULL, "grid", cs$sampler)
    expect_equal(c(s$warmup, s$nadapt), c(cs$warmup, cs$nadapt), label = cs$sampler)
  }
  expect_warning(icf_schedule(10000, 4000, NULL, "grid", "default"), "ends before")
})

test_that("the grid model's default sampler ends its adaptation where the schedule says", {
  # The scale move's step, kept at every saved iteration, adapts below
  # nadapt = 250 and is fixed from there on (the library's 3/5 would be 300).
  d <- data.frame(id = rep(1:20, each = 2), left = rep(c(0.5, 1), 20),
                  right = rep(c(1.5, Inf), 20))
  expect_warning(fit <- icfrail(Surv(left, right, type = "interval2") ~ cluster(id),
                                data = d, frailty = "grid", chains = 1, iter = 500,
                                warmup = 200, thin = 1, seed = 3, quiet = TRUE),
                 "ends before")
  expect_equal(fit$settings$nadapt, 250)
  step <- fit$chains[[1]]$steps$scale
  it <- fit$settings$isave
  expect_length(unique(step[it >= 250]), 1L)
  expect_gt(length(unique(step[it < 250])), 10L)
})
