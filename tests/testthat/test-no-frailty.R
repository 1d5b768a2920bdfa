# The model without frailty: independent observations with the baseline and
# coefficients of the frailty models and every frailty term exp(0) = 1.

# Independent Weibull times (the simulation of helper-icfrail.R with no
# frailty spread), one row per subject, and a fit of them without a
# grouping term.
nf_data <- function() icf_sim(nclus = 300, size = 1, sigma = 0, seed = 3)
nf_formula <- Surv(left, right, type = "interval2") ~ x1 + x2

nf_fit <- local({
  fit <- NULL
  function() {
    if (is.null(fit))
      # 3000 iterations: the Weibull anchor, sampled, widens the baseline's
      # posterior, and 2000 left beta's R-hat at the edge of 1.01.
      fit <<- icfrail(nf_formula, data = nf_data(), chains = 2, iter = 3000,
                      seed = 4, quiet = TRUE)
    fit
  }
})

test_that("without frailty the chain is the baseline and coefficient steps alone, bit for bit", {
  # Clusters of one and of several, covariates or none: the frailties stay
  # at 0 and sigma where it started, and nothing else changes.
  cases <- list(ones = mln_fixture(clussize = rep(1L, 9L), ncov = 2L, niter = 240L,
                                   seed = 3L),
                sizes = mln_fixture(clussize = c(3L, 1L, 4L), ncov = 0L, niter = 160L,
                                    seed = 5L))
  useed <- icf_with_seed(1, icf_draw_uniform_seed())
  for (nm in names(cases)) {
    fx <- cases[[nm]]
    n <- (fx$args$niter - 1L) * mln_per_iter(fx)
    src <- load_probe("harrier")
    probe_seed_put(src, useed)
    u <- probe_unif(src, n)
    unload_probe(src)
    set.seed(20)
    ref <- mln_reference(fx, u, no_frailty = TRUE)
    .C("uniformseed_", useed, PACKAGE = "harrier")
    set.seed(20)
    got <- call_entry("mhfrln_", entry_inputs("mhfrln_", fx$args),
                      list(no_frailty = TRUE))
    for (out in c("phirawchain", "phirawacc", "tauchain", "ksichain", "ksiacc",
                  "betachain", "betaacc"))
      expect_identical(got[[out]], as.vector(ref[[out]]), label = paste(nm, out))
    # Step traces from iteration 2 on (the sampler leaves column 1 as it is).
    for (out in c("phirawstep", "ksistep", "betastep")) {
      k <- length(got[[out]]) / fx$args$niter
      expect_identical(got[[out]][-seq_len(k)], as.vector(ref[[out]])[-seq_len(k)],
                       label = paste(nm, out))
    }
    for (out in c("sigmachain", "sigmastep", "frailchain", "frailstep"))
      expect_length(got[[out]], 0L)
    expect_identical(got$frailacc, integer(length(fx$args$clussize)), label = nm)
  }
})

test_that("the entry refuses frailties or their moves with the model without frailty", {
  fx <- mln_fixture(clussize = rep(1L, 4L), niter = 5L)
  inputs <- entry_inputs("mhfrln_", fx$args)
  moved <- inputs
  moved$frail <- c(0, 0.5, 0, 0)
  cases <- list(
    list(inputs = moved, options = list(no_frailty = TRUE),
         error = "needs every frailty at 0 .*cluster 2"),
    list(inputs = inputs, options = list(no_frailty = TRUE, scale_move = TRUE),
         error = "excludes the moves of sigma"),
    list(inputs = inputs, options = list(no_frailty = TRUE, shift_columns = 1L),
         error = "excludes the moves of sigma"),
    list(inputs = inputs, options = list(no_frailty = NA),
         error = "'no_frailty' must be TRUE or FALSE"))
  for (cs in cases)
    expect_error(call_entry("mhfrln_", cs$inputs, cs$options), cs$error)
  kx <- mhfr_args(mhfr_fixture(), 5L, 2:5)
  expect_error(call_entry("mhfr_", entry_inputs("mhfr_", kx), list(no_frailty = TRUE)),
               "not read by the grid library")
})

test_that("a formula without a grouping term fits the model without frailty and says so", {
  fit <- nf_fit()
  expect_identical(fit$frailty, "none")
  expect_identical(fit$nclus, fit$nobs)
  out <- capture.output(print(fit))
  expect_true("Proportional hazards, no frailty" %in% out)
  expect_true("300 observations, independent (no grouping term)" %in% out)
  expect_false(any(grepl("sigma", out)))
  vars <- posterior::variables(posterior::as_draws(fit))
  expect_identical(vars, c("x1", "x2", "ksi", "tau", "anchor_mu", "anchor_scale"))
  expect_null(fit$chains[[1L]]$sigma)
  expect_null(fit$chains[[1L]]$frail)
  # The same fit asked for by name.
  named <- icfrail(nf_formula, data = nf_data(), frailty = "none", chains = 1,
                   iter = 50, seed = 4, quiet = TRUE)
  unnamed <- icfrail(nf_formula, data = nf_data(), chains = 1, iter = 50, seed = 4,
                     quiet = TRUE)
  expect_identical(icf_draws_of(named), icf_draws_of(unnamed))
  # and the same draws on two threads.
  threaded <- icfrail(nf_formula, data = nf_data(), chains = 1, iter = 50, seed = 4,
                      quiet = TRUE, threads = 2)
  expect_identical(icf_draws_of(threaded), icf_draws_of(unnamed))
})

test_that("the coefficients of independent Weibull data are found", {
  fit <- nf_fit()
  b <- icf_pooled(fit, "beta")
  truth <- c(x1 = 0.5, x2 = -0.5)
  z <- (colMeans(b) - truth) / apply(b, 2L, sd)
  expect_true(all(abs(z) < 3), label = paste(format(z), collapse = " "))
  tab <- summary(fit, lpml = FALSE)$table
  expect_true(all(tab$Rhat < 1.01))
  expect_identical(fixef(fit)[, "mean"], colMeans(b))
})

test_that("the observations' log-likelihoods are the model's, from the component curves", {
  fit <- nf_fit()
  ll <- log_lik(fit)
  expect_identical(dim(ll), c(3000L, 300L))
  expect_identical(attr(ll, "unit"), "observation")
  beta <- icf_pooled(fit, "beta")
  eta_x <- sweep(fit$data$xmat, 2L, fit$design$center)
  for (d in c(1L, 1233L, 3000L)) {
    gam <- res_lib_baseline(fit, d, 1)$gam
    s0 <- function(t) drop(res_components(fit, t, d) %*% gam)
    r <- exp(drop(eta_x %*% beta[d, ]))
    want <- log(s0(fit$data$left)^r - ifelse(is.finite(fit$data$right),
                                             s0(fit$data$right)^r, 0))
    expect_equal(unname(ll[d, ]), want, tolerance = 1e-10)
  }
  # The marginal prediction has nothing to integrate: it is the one at
  # frailty zero, S0(t)^exp(eta) of the new rows.
  nd <- data.frame(x1 = c(-1, 0.5), x2 = c(0, 1))
  times <- c(1, 4)
  # (The marginal hazard is a ratio of two sums over the one node, equal to
  # the hazard at zero up to rounding.)
  for (type in c("survival", "cumhaz", "hazard"))
    expect_equal(predict(fit, nd, times = times, type = type, summary = FALSE),
                 predict(fit, nd, times = times, type = type, frailty = "zero",
                         summary = FALSE), tolerance = 1e-14, label = type)
  surv <- predict(fit, nd, times = times, summary = FALSE)
  x_new <- sweep(as.matrix(nd), 2L, fit$design$center)
  for (d in c(7L, 1500L)) {
    s0 <- drop(res_components(fit, times, d) %*% res_lib_baseline(fit, d, 1)$gam)
    r <- exp(drop(x_new %*% beta[d, ]))
    expect_equal(surv[d, , ], outer(r, s0, function(r, s) s^r), tolerance = 1e-12,
                 ignore_attr = TRUE)
  }
  out <- capture.output(print(fit, lpml = TRUE))
  expect_true(any(grepl("^LPML \\(sum of log CPO over 300 observations\\): -", out)))
})

test_that("what needs frailties or sigma is refused with a sentence naming the model", {
  fit <- nf_fit()
  why <- "the model without frailty \\(frailty = \"none\"\\) has no frailties"
  cases <- list(
    quote(ranef(fit)), quote(VarCorr(fit)), quote(plot(fit, type = "frailty")),
    quote(tidy(fit, effects = "ran_pars")), quote(tidy(fit, effects = "ran_vals")),
    quote(as_draws_array(fit, pars = "sigma")),
    quote(predict(fit, data.frame(x1 = 0, x2 = 0), times = 1, cluster = "3")))
  for (e in cases) expect_error(eval(e), why, info = deparse(e))
  d <- nf_data()
  grouped <- Surv(left, right, type = "interval2") ~ x1 + x2 + cluster(id)
  calls <- list(
    list(quote(icfrail(nf_formula, data = d, frailty = "lognormal", iter = 20, quiet = TRUE)),
         "'frailty': \"lognormal\" is a frailty shared .* no grouping term: add cluster\\(id\\)"),
    list(quote(icfrail(nf_formula, data = d, frailty = "grid", iter = 20, quiet = TRUE)),
         "'frailty': \"grid\" is a frailty shared"),
    list(quote(icfrail(grouped, data = d, frailty = "none", iter = 20, quiet = TRUE)),
         "'frailty': \"none\" fits independent observations, and the formula has a grouping term"),
    list(quote(icfrail(nf_formula, data = d, iter = 20, quiet = TRUE,
                       prior = prior_control(sigma_scale = 2))),
         "'prior': .*sigma_scale set a prior of sigma; the model without frailty"))
  for (cs in calls) expect_error(eval(cs[[1L]]), cs[[2L]], info = deparse(cs[[1L]]))
})

# loo's warnings about Pareto k of these short chains say nothing here.
nf_quiet_loo <- function(expr)
  withCallingHandlers(expr, warning = function(w)
    if (grepl("Pareto k", conditionMessage(w))) invokeRestart("muffleWarning"))

test_that("loo_compare pairs a fit without frailty with a frailty fit cluster by cluster", {
  nf_quiet_loo({
  d <- icf_sim(nclus = 30, size = 3, sigma = 1, seed = 8)
  grouped <- Surv(left, right, type = "interval2") ~ x1 + x2 + cluster(id)
  f1 <- icfrail(grouped, data = d, chains = 2, iter = 600, seed = 2, quiet = TRUE)
  f0 <- icfrail(nf_formula, data = d, chains = 2, iter = 600, seed = 2, quiet = TRUE)
  cmp <- loo::loo_compare(f1, without = f0)
  expect_setequal(rownames(cmp), c("f1", "without"))
  # The observations' terms summed by child, in the frailty fit's order of
  # clusters, by hand.
  ll0 <- log_lik(f0)
  child <- d$id[match(colnames(ll0), rownames(d))]
  by_child <- t(rowsum(t(unclass(ll0)), child))[, f1$clusters$labels]
  r_eff <- loo::relative_eff(exp(by_child), chain_id = attr(ll0, "chain_id"))
  l0 <- loo::loo(by_child, r_eff = r_eff)
  l1 <- loo::loo(f1)
  expect_equal(loo::loo(f0, groups = f1)$pointwise, l0$pointwise)
  diff <- l0$pointwise[, "elpd_loo"] - l1$pointwise[, "elpd_loo"]
  expect_equal(abs(cmp["without", "elpd_diff"]), abs(sum(diff)))
  expect_equal(cmp["without", "se_diff"], sqrt(length(diff)) * sd(diff))
  # The same labels given as a vector in the data's order.
  expect_equal(loo::loo(f0, groups = d$id)$pointwise, l0$pointwise)
  # loo results whose terms pair up compare as the fits do; others are
  # refused, even when their counts agree.
  expect_equal(loo::loo_compare(loo::loo(f1), loo::loo(f0, groups = f1)),
               loo::loo_compare(f1, f0), ignore_attr = TRUE)
  expect_error(loo::loo_compare(loo::loo(f1), loo::loo(f0)),
               "'loo::loo\\(f0\\)' and 'loo::loo\\(f1\\)' leave out different units \\(90 and 30")
  # Two fits without frailty compare observation by observation, though
  # each sorts the rows by its own design: the pointwise differences are
  # those of the rows matched by name.
  f0b <- icfrail(Surv(left, right, type = "interval2") ~ x2, data = d, chains = 2,
                 iter = 600, seed = 2, quiet = TRUE)
  cmp0 <- loo::loo_compare(f0, f0b)
  la <- loo::loo(f0)$pointwise[, "elpd_loo"]
  lb <- loo::loo(f0b)$pointwise[, "elpd_loo"]
  names(la) <- f0$data$rows
  names(lb) <- f0b$data$rows
  expect_false(identical(f0$data$rows, f0b$data$rows))
  diff0 <- la - lb[names(la)]
  expect_equal(max(abs(cmp0[, "elpd_diff"])), abs(sum(diff0)))
  expect_equal(max(cmp0[, "se_diff"]), sqrt(length(diff0)) * sd(diff0))
  expect_error(loo::loo_compare(loo::loo(f0), loo::loo(f0b)), "leave out different units")
  # Refusals: other observations, other clusters, a frailty fit regrouped.
  other <- icfrail(nf_formula, data = d[-1, ], chains = 1, iter = 50, seed = 2, quiet = TRUE)
  d2 <- d
  d2$id <- (d$id %% 7) + 1
  f2 <- icfrail(grouped, data = d2, chains = 1, iter = 50, seed = 2, quiet = TRUE)
  expect_error(loo::loo_compare(f0, other), "not of the same observations")
  expect_error(loo::loo_compare(f1, f2, f0), "'f2' and 'f1' have different clusters")
  expect_error(loo::loo(f1, groups = f0), "'groups': the log-normal frailty model's")
  expect_error(loo::loo(f0, groups = d$id[-1]), "'groups' must be a fit of the same data")
  })
})

test_that("the coefficients agree with icenReg's Weibull proportional-hazards fit", {
  skip_if_not_installed("icenReg")
  # The data are Weibull, so the parametric maximum-likelihood fit and the
  # posterior of the flat-prior model with its flexible baseline should
  # lie within a posterior sd of each other.
  d <- nf_data()
  d$right_ic <- ifelse(is.na(d$right), Inf, d$right)
  mle <- icenReg::ic_par(cbind(left, right_ic) ~ x1 + x2, data = d, model = "ph",
                         dist = "weibull")
  b <- icf_pooled(nf_fit(), "beta")
  gap <- (colMeans(b) - stats::coef(mle)[c("x1", "x2")]) / apply(b, 2L, sd)
  expect_true(all(abs(gap) < 1), label = paste(format(gap), collapse = " "))
})

test_that("the methods that add each cluster's frailty add nothing without frailty", {
  fit <- nf_fit()
  expect_identical(fitted(fit, frailty = TRUE), fitted(fit, frailty = FALSE))
  # Cox-Snell residuals: the posterior means of the cumulative hazards at
  # the interval ends, from the observations' own log-likelihood pieces.
  r <- residuals(fit)
  o <- order(fit$data$row_index)
  expect_identical(names(r), fit$data$rows[o])
  beta <- icf_pooled(fit, "beta")
  eta_x <- sweep(fit$data$xmat, 2L, fit$design$center)
  left <- fit$data$left
  right <- fit$data$right
  h <- 0
  for (d in seq_len(nrow(beta))) {
    s0 <- res_lib_baseline(fit, d, pmax(left, 1e-300), ifelse(is.finite(right), right, 1))
    h <- h + cbind(-log(s0$left), -log(s0$right)) * exp(drop(eta_x %*% beta[d, ]))
  }
  h <- h / nrow(beta)
  h[left == 0, 1L] <- 0
  h[!is.finite(right), 2L] <- NA
  want <- survival::Surv(h[o, 1L], h[o, 2L], type = "interval2")
  expect_equal(unname(as.matrix(r)), unname(as.matrix(want)), tolerance = 1e-9)
  skip_if_not_installed("ggplot2")
  skip_if_not_installed("bayesplot")
  for (fr in c("new", "fitted"))
    expect_s3_class(bayesplot::pp_check(fit, frailty = fr, ndraws = 20), "ggplot")
})
