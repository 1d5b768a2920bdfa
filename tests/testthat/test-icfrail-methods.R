# The methods users of survival, coda and posterior reach for.

# The sampling time is the one line of the printed summary that changes
# from run to run.
icf_mask_time <- function(lines)
  sub("^(Sampling time per chain \\(s\\):).*$", "\\1 <masked>", lines)

test_that("print and summary of a small seeded fit keep their layout", {
  for (frailty in c("lognormal", "grid")) {
    fit <- icf_small_fit(frailty)
    expect_snapshot(print(fit), variant = frailty, transform = icf_mask_time)
    expect_snapshot(print(summary(fit)), variant = frailty,
                    transform = icf_mask_time)
  }
})

test_that("summary's table is posterior's summary of the pooled and per-chain draws", {
  for (frailty in c("lognormal", "grid")) {
    fit <- icf_small_fit(frailty)
    s <- summary(fit, lpml = FALSE)
    expect_s3_class(s, "summary.icfrail")
    expect_identical(rownames(s$table), c("x1", "x2", "sigma", "ksi", "tau",
                                          if (frailty == "grid") "taufr",
                                          icf_anchor_pars(frailty)))
    expect_identical(colnames(s$table),
                     c("mean", "sd", "2.5%", "50%", "97.5%", "MCSE", "Rhat",
                       "Bulk_ESS", "Tail_ESS"))
    df <- as.data.frame(fit)
    # draws x chains matrices rebuilt from the data frame
    per_chain <- function(v) matrix(df[[v]], ncol = 2)
    for (v in rownames(s$table)) {
      expect_equal(s$table[v, "mean"], mean(df[[v]]))
      expect_equal(s$table[v, "97.5%"], unname(quantile(df[[v]], 0.975)))
      expect_equal(s$table[v, "Rhat"], posterior::rhat(per_chain(v)))
      expect_equal(s$table[v, "Tail_ESS"], posterior::ess_tail(per_chain(v)))
      expect_equal(s$table[v, "MCSE"], posterior::mcse_mean(per_chain(v)))
    }
    beta <- as.matrix(df[c("x1", "x2")])
    expect_equal(unname(s$hazard_ratios[, "2.5%"]),
                 unname(apply(exp(beta), 2, quantile, 0.025)))
    expect_true(all(s$acceptance$mean > 0 & s$acceptance$max <= 1))
  }
})

test_that("each row of the posterior table has the decimals of its sd, ESS whole numbers", {
  table <- data.frame(mean = c(1530, 0.123, 2, NA), sd = c(1210, 0.0739, 0, NA),
                      `2.5%` = c(156, -0.0226, 2, NA), `50%` = c(1200, 0.124, 2, NA),
                      `97.5%` = c(4730, 0.271, 2, NA), MCSE = c(40.2, 0.0024, NA, NA),
                      Rhat = c(1.0031, 0.9996, NA, NA), Bulk_ESS = c(826.4, 893.6, NA, NA),
                      Tail_ESS = c(912.5, 1001, NA, NA), check.names = FALSE,
                      row.names = c("tau", "age", "const", "none"))
  out <- icf_format_table(table, digits = 2)
  expect_identical(out["tau", ], c(mean = "1530", sd = "1210", `2.5%` = "156",
    `50%` = "1200", `97.5%` = "4730", MCSE = "40.2", Rhat = "1.003",
    Bulk_ESS = "826", Tail_ESS = "912"))
  expect_identical(unname(out["age", c("mean", "sd", "2.5%", "MCSE", "Bulk_ESS")]),
                   c("0.123", "0.074", "-0.023", "0.0024", "894"))
  expect_identical(unname(out["const", c("mean", "sd", "Rhat")]), c("2.0", "0.0", "NA"))
  expect_identical(unname(out["none", ]), rep("NA", 9))
  expect_identical(icf_count_noun(1, "chain"), "1 chain")
  expect_identical(icf_count_noun(4, "chain"), "4 chains")
})

test_that("summary gives each warning once, in its printout, and names the law", {
  flat <- icfrail(icf_formula, data = icf_sim(nclus = 30, size = 2, sigma = 0),
                  chains = 1, iter = 600, seed = 3, quiet = TRUE)
  expect_no_warning(s <- summary(flat))
  # Data without frailty, under the default half-normal prior of sigma:
  # the note that the data say little about the spread, once.
  expect_match(s$diagnostics, "keeps more than half the variance of its sigma ~ half-normal\\(scale 1\\) prior's",
               all = FALSE)
  out <- capture.output(expect_no_warning(print(s)))
  expect_identical(sum(grepl("the data say little about the frailty spread", out)), 1L)
  expect_identical(sum(out == "Warnings:"), 1L)
  expect_match(out, "^1 chain of 600 iterations", all = FALSE)
  expect_false(any(grepl("harrier|kestrel", out)))
  # A fit prints its summary (without the LPML unless asked), and returns
  # itself.
  expect_identical(capture.output(shown <- print(flat)),
                   capture.output(print(summary(flat, lpml = FALSE))))
  expect_identical(shown, flat)
  expect_identical(capture.output(print(flat, lpml = TRUE)), out)
  expect_false(any(grepl("^LPML", capture.output(print(flat)))))
  expect_match(out, "^LPML \\(sum of log CPO over 30 clusters\\)", all = FALSE)
})

test_that("summary's diagnostics: high R-hat, low bulk or tail ESS, and silence when fine", {
  fit <- icf_small_fit()
  expect_match(summary(fit, lpml = FALSE)$diagnostics,
               "effective sample size \\(bulk or tail\\) below 400", all = FALSE)
  table <- data.frame(Rhat = c(1.001, 1.002), Bulk_ESS = c(900, 1200),
                      Tail_ESS = c(800, 1000), row.names = c("a", "b"))
  good <- list(frailty = "grid", priors = icf_resolve_prior(prior_control(), "grid", character(0)),
               chains = list(list(sigma = exp(rnorm(1000, 0, 0.05)))))
  expect_identical(icf_diagnostics(good, table), character(0))
  table$Rhat[2] <- 1.05
  expect_match(icf_diagnostics(good, table), "R-hat above 1.01 for b")
  table$Rhat[2] <- 1.002
  table$Tail_ESS[1] <- 120
  expect_match(icf_diagnostics(good, table), "below 400 for a$")
})

test_that("coef and vcov are the mean and covariance of the draws' columns", {
  fit <- icf_small_fit()
  df <- as.data.frame(fit, pars = c("beta", "beta_scaled"))
  b <- as.matrix(df[c("x1", "x2")])
  n <- nrow(b)
  expect_identical(names(coef(fit)), c("x1", "x2"))
  # The posterior mean and covariance of the data frame's columns, written
  # out: sums over the draws of every chain.
  expect_equal(coef(fit), colSums(b) / n)
  centred <- sweep(b, 2, colSums(b) / n)
  expect_equal(vcov(fit), crossprod(centred) / (n - 1))
  expect_identical(dimnames(vcov(fit)), list(c("x1", "x2"), c("x1", "x2")))
  # The sampler's coefficients are those of the standardised columns.
  sd_x <- apply(fit$data$xmat, 2, sd)
  scaled <- as.matrix(df[c("x1[scaled]", "x2[scaled]")])
  expect_equal(coef(fit) * sd_x, colSums(scaled) / n, ignore_attr = TRUE)
  expect_equal(diag(vcov(fit)) * sd_x^2, apply(scaled, 2, var), ignore_attr = TRUE)
  expect_identical(nobs(fit), nrow(icf_sim()))
})

test_that("the draws in posterior's formats: chains, iterations 1..n, the fit's values", {
  for (frailty in c("lognormal", "grid")) {
    fit <- icf_small_fit(frailty)
    n <- length(fit$settings$isave)
    a <- posterior::as_draws(fit)
    expect_s3_class(a, "draws_array")
    expect_identical(posterior::nchains(a), 2L)
    expect_identical(posterior::niterations(a), n)
    expect_identical(posterior::variables(a), c("x1", "x2", "sigma", "ksi", "tau",
                                                if (frailty == "grid") "taufr",
                                                icf_anchor_pars(frailty)))
    expect_equal(unclass(a)[, 2, "sigma"], fit$chains[[2]]$sigma, ignore_attr = TRUE)
    d <- posterior::as_draws_df(fit)
    expect_identical(d$.iteration, rep(seq_len(n), 2))
    expect_identical(d$.chain, rep(1:2, each = n))
    expect_equal(d$x1[d$.chain == 2], fit$chains[[2]]$beta[, "x1"])
    l <- posterior::as_draws_list(fit, pars = c("beta", "frail"))
    expect_length(l, 2L)
    expect_equal(l[[1]][["frail[7]"]], unname(fit$chains[[1]]$frail[, "7"]))
    expect_identical(dim(posterior::as_draws_matrix(fit)),
                     c(2L * n, 5L + (frailty == "grid") + length(icf_anchor_pars(frailty))))
    rv <- posterior::as_draws_rvars(fit, pars = "frail")
    expect_equal(unname(posterior::draws_of(rv$frail)[, 7]),
                 unname(c(fit$chains[[1]]$frail[, "7"], fit$chains[[2]]$frail[, "7"])))
  }
  expect_error(posterior::as_draws(fit, pars = "gamma"), "unknown 'pars': gamma")
  skip_if_not_installed("bayesplot")
  expect_s3_class(bayesplot::mcmc_trace(posterior::as_draws(fit)), "ggplot")
})

test_that("a covariate named like a model parameter gets a b_ prefix in the draws", {
  expect_identical(icf_variable_names("beta", c("age", "sigma", ".chain", "tau2")),
                   c("age", "b_sigma", "b_.chain", "tau2"))
  expect_identical(icf_variable_names("frail", c("a", "12")), c("frail[a]", "frail[12]"))
})

test_that("as.mcmc.list and as.data.frame hold every draw once", {
  fit <- icf_small_fit("grid")
  s <- fit$settings
  m <- as.mcmc.list(fit)
  expect_s3_class(m, "mcmc.list")
  expect_equal(coda::nchain(m), 2L)
  expect_identical(coda::varnames(m), c("x1", "x2", "sigma", "ksi", "tau", "taufr",
                                        icf_anchor_pars("grid")))
  expect_equal(coda::niter(m), length(s$isave))
  expect_equal(stats::start(m), s$isave[1])
  expect_equal(coda::thin(m), s$thin)
  expect_equal(unclass(m[[2]])[, "sigma"], fit$chains[[2]]$sigma, ignore_attr = TRUE)
  fr <- as.mcmc.list(fit, pars = "frail")
  expect_equal(coda::nvar(fr), fit$nclus)
  expect_error(as.mcmc.list(fit, pars = "gamma"), "unknown 'pars': gamma")

  df <- as.data.frame(fit)
  expect_identical(names(df)[1:3], c(".chain", ".iteration", ".draw"))
  expect_equal(nrow(df), 2 * length(s$isave))
  expect_equal(df$.draw, seq_len(nrow(df)))
  expect_equal(df$x1[df$.chain == 2], fit$chains[[2]]$beta[, "x1"])
  expect_equal(df$.iteration[df$.chain == 2], seq_along(s$isave))
})

test_that("fixef, as.array and as.matrix give the chains' draws as brms and rstanarm do", {
  for (frailty in c("lognormal", "grid")) {
    fit <- icf_small_fit(frailty)
    n <- length(fit$settings$isave)
    beta <- rbind(fit$chains[[1]]$beta, fit$chains[[2]]$beta)
    f <- fixef(fit, level = 0.9)
    expect_identical(dimnames(f), list(c("x1", "x2"), c("mean", "sd", "lower", "upper")))
    expect_equal(f[, "mean"], colSums(beta) / nrow(beta))
    expect_equal(f[, "sd"], sqrt(colSums(sweep(beta, 2, colMeans(beta))^2) / (nrow(beta) - 1)))
    expect_equal(f[, "upper"], apply(beta, 2, quantile, 0.95, names = FALSE))
    expect_identical(attr(f, "level"), 0.9)
    expect_equal(fixef(fit, summary = FALSE), beta)

    a <- as.array(fit)
    vars <- c("x1", "x2", "sigma", "ksi", "tau", if (frailty == "grid") "taufr",
              icf_anchor_pars(frailty))
    expect_identical(dim(a), c(n, 2L, length(vars)))
    expect_identical(dimnames(a)$variable, vars)
    for (k in 1:2) {
      expect_identical(a[, k, "sigma"], fit$chains[[k]]$sigma)
      expect_identical(unname(a[, k, "x2"]), unname(fit$chains[[k]]$beta[, "x2"]))
    }
    m <- as.matrix(fit, pars = c("beta", "frail"))
    expect_identical(dim(m), c(2L * n, 2L + fit$nclus))
    expect_identical(unname(m[, "frail[7]"]),
                     unname(c(fit$chains[[1]]$frail[, "7"], fit$chains[[2]]$frail[, "7"])))
    expect_identical(unname(m[, "x1"]), unname(beta[, "x1"]))
  }
  expect_error(fixef(fit, level = 2), "'level'")
  expect_error(fixef(fit, summary = NA), "'summary' must be TRUE or FALSE")
  expect_error(as.array(fit, pars = "gamma"), "unknown 'pars': gamma")
})

test_that("bayesplot's mcmc_* functions take the fit itself", {
  skip_if_not_installed("bayesplot")
  fit <- icf_small_fit("grid")
  g <- bayesplot::mcmc_trace(fit, pars = c("sigma", "taufr"))
  expect_s3_class(g, "ggplot")
  # bayesplot's own long table holds the chains' draws.
  d <- g$data
  for (k in 1:2) {
    expect_identical(d$value[d$parameter == "taufr" & d$chain == k],
                     fit$chains[[k]]$taufr)
  }
  expect_s3_class(bayesplot::mcmc_intervals(fit), "ggplot")
  expect_s3_class(bayesplot::mcmc_dens_overlay(fit, pars = "x1"), "ggplot")
})
