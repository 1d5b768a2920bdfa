# The methods users of survival and coda reach for.

test_that("print and summary show the posterior, hazard ratios and acceptance", {
  for (frailty in c("lognormal", "grid")) {
    fit <- icf_small_fit(frailty)
    monitored <- c("x1", "x2", "sigma", "ksi", "tau",
                   if (frailty == "grid") "taufr")
    out <- capture.output(expect_identical(print(fit), fit))
    expect_match(out, icf_law(frailty)$label, fixed = TRUE, all = FALSE)
    # User output names the model, never the library that samples it.
    expect_false(any(grepl("harrier|kestrel", out)))
    s <- suppressWarnings(summary(fit))
    expect_s3_class(s, "summary.icfrail")
    expect_identical(rownames(s$table), monitored)
    expect_identical(colnames(s$table),
                     c("mean", "sd", "2.5%", "50%", "97.5%", "Rhat", "ESS"))
    beta <- icf_pooled(fit, "beta")
    expect_equal(s$table[c("x1", "x2"), "mean"], unname(colMeans(beta)))
    expect_equal(unname(s$hazard_ratios[, "2.5%"]),
                 unname(apply(exp(beta), 2, quantile, 0.025)))
    expect_true(all(s$table$Rhat > 0.9 & s$table$ESS > 0))
    expect_true(all(s$acceptance$mean > 0 & s$acceptance$max <= 1))
    expect_output(print(s), "Hazard ratios .*Acceptance rates")
  }
})

test_that("coef, vcov and nobs agree with the draws on the user's scale", {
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
  expect_identical(nobs(fit), 120L)
  expect_identical(nobs(fit), nrow(icf_sim()))
})

test_that("as.mcmc.list and as.data.frame hold every draw once", {
  fit <- icf_small_fit("grid")
  s <- fit$settings
  m <- as.mcmc.list(fit)
  expect_s3_class(m, "mcmc.list")
  expect_equal(coda::nchain(m), 2L)
  expect_identical(coda::varnames(m), c("x1", "x2", "sigma", "ksi", "tau", "taufr"))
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
  expect_equal(df$.iteration[df$.chain == 1], s$isave)
})

test_that("summary warns when the frailty spread is the prior's", {
  flat <- icfrail(icf_formula, data = icf_sim(nclus = 30, size = 2, sigma = 0),
                  chains = 1, iter = 600, seed = 3, quiet = TRUE)
  expect_warning(summary(flat), "lies below 0.1, where its inverse-gamma\\(1, 0.001\\)")
  s <- suppressWarnings(summary(flat))
  expect_true(is.na(s$table["sigma", "Rhat"]))
  expect_output(print(s), "Warnings:")
})

test_that("summary warns about poor convergence and says nothing when it is fine", {
  fit <- icf_small_fit()
  expect_warning(summary(fit), "effective sample size below 400")
  table <- data.frame(Rhat = c(1.001, 1.002), ESS = c(900, 1200),
                      row.names = c("a", "b"))
  good <- list(frailty = "grid", priors = icf_priors("grid"),
               chains = list(list(sigma = exp(rnorm(1000, 0, 0.05)))))
  expect_identical(icf_diagnostics(good, table), character(0))
  table$Rhat[2] <- 1.05
  expect_match(icf_diagnostics(good, table), "R-hat above 1.01 for b")
})
