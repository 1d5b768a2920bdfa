# Priors a user can set: prior_control(), the priors in force, what they
# imply, and what reaches the sampler.

test_that("prior_control() refuses values that are no prior", {
  cases <- list(
    list(quote(prior_control(sigma2_shape = 0)), "'sigma2_shape': must be NULL .* one positive number"),
    list(quote(prior_control(sigma2_scale = -1)), "'sigma2_scale'"),
    list(quote(prior_control(tau_rate = c(1, 2))), "'tau_rate'"),
    list(quote(prior_control(taufr_shape = Inf)), "'taufr_shape'"),
    list(quote(prior_control(tau_shape = "1")), "'tau_shape'"),
    list(quote(prior_control(beta_sd = 0)), "'beta_sd': must be positive"),
    list(quote(prior_control(beta_sd = NA)), "'beta_sd'"),
    list(quote(prior_control(beta_mean = NaN)), "'beta_mean': must be finite"),
    list(quote(prior_control(sigma_family = "gamma")),
         "'sigma_family': must be one of \"half-normal\", \"half-t\", \"exponential\", \"inverse-gamma\""),
    list(quote(prior_control(sigma_family = c("half-t", "half-normal"))), "'sigma_family'"),
    list(quote(prior_control(sigma_scale = 0)), "'sigma_scale': must be NULL"),
    list(quote(prior_control(sigma_family = "half-normal", sigma2_scale = 0.1)),
         "'sigma2_shape': and sigma2_scale set the inverse-gamma prior"),
    list(quote(prior_control(sigma_family = "inverse-gamma", sigma_scale = 2)),
         "'sigma_scale': and sigma_df belong to the priors on sigma itself"),
    list(quote(prior_control(sigma2_shape = 2, sigma_scale = 2)), "'sigma_scale': and sigma_df belong"),
    list(quote(prior_control(sigma_df = 4)), "'sigma_df': belongs to sigma_family = \"half-t\""))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]])
})

test_that("the priors in force: the law's values unless the user set them", {
  names <- c("x1", "x2")
  d <- icf_resolve_prior(prior_control(), "lognormal", names)
  # sigma: the front end's default, a prior on sigma itself; the library's
  # sampler runs the library's own inverse-gamma prior.
  expect_identical(d$sigma[c("family", "par")],
                   list(family = "half-normal", par = c(scale = 1)))
  # harrier holds 0.001 in single precision, and uses it for both.
  lib <- icf_resolve_prior(prior_control(), "lognormal", names, sampler = "library")
  expect_identical(lib$sigma$par, c(shape = 1, scale = 0.0010000000474974513))
  expect_true(lib$sigma$library)
  expect_identical(unname(d$tau), c(1, 0.0010000000474974513))
  expect_null(d$taufr)
  expect_false(any(d$given))
  expect_identical(icf_prior_options(d, c(2, 3)),
                   list(prior_sigma_family = "half-normal", prior_sigma = c(1, 1)))
  expect_identical(icf_prior_options(lib, c(2, 3)), list())
  g <- icf_resolve_prior(prior_control(tau_rate = 2, taufr_shape = 3), "grid", names)
  expect_identical(unname(g$tau), c(1, 2))
  expect_identical(unname(g$taufr), c(3, 1))
  # Each law's own default of sigma: half-normal(1) and, for the grid law,
  # half-normal(0.6); naming the default family keeps the law's scale, and
  # another family takes its own defaults.
  sigma_cases <- list(
    list(prior_control(), "lognormal", "half-normal", c(scale = 1), FALSE),
    list(prior_control(), "grid", "half-normal", c(scale = 0.6), FALSE),
    list(prior_control(sigma_family = "half-normal"), "lognormal", "half-normal", c(scale = 1), TRUE),
    list(prior_control(sigma_family = "half-normal"), "grid", "half-normal", c(scale = 0.6), TRUE),
    list(prior_control(sigma_scale = 1), "grid", "half-normal", c(scale = 1), TRUE),
    list(prior_control(sigma_family = "half-t"), "grid", "half-t", c(scale = 1, df = 3), TRUE),
    list(prior_control(sigma_family = "exponential"), "grid", "exponential", c(scale = 1), TRUE))
  for (k in seq_along(sigma_cases)) {
    cs <- sigma_cases[[k]]
    sp <- icf_resolve_prior(cs[[1]], cs[[2]], names)$sigma
    expect_identical(sp[c("family", "par", "given")],
                     list(family = cs[[3]], par = cs[[4]], given = cs[[5]]), label = k)
  }
  expect_identical(icf_prior_options(icf_resolve_prior(prior_control(), "grid", names), c(2, 3)),
                   list(prior_sigma_family = "half-normal", prior_sigma = c(0.6, 1)))
  expect_identical(g$given, c(sigma = FALSE, tau = TRUE, taufr = TRUE))
  expect_error(icf_resolve_prior(prior_control(taufr_rate = 1), "lognormal", names),
               "taufr_shape and taufr_rate belong to the grid model")
  # The coefficients' prior: named, recycled or one per coefficient.
  b <- icf_resolve_prior(prior_control(beta_sd = c(x2 = 2.5)), "lognormal", names)$beta
  expect_identical(b$sd, c(Inf, 2.5))
  expect_identical(rownames(b), names)
  b <- icf_resolve_prior(prior_control(beta_mean = c(1, -1), beta_sd = 2), "lognormal", names)$beta
  expect_identical(b$mean, c(1, -1))
  expect_identical(b$sd, c(2, 2))
  expect_error(icf_resolve_prior(prior_control(beta_sd = c(x3 = 1)), "grid", names),
               "'beta_sd': names must be coefficients of the model \\(x1, x2\\); not x3")
  expect_error(icf_resolve_prior(prior_control(beta_sd = c(1, 2, 3)), "grid", names),
               "'beta_sd': has 3 values for 2 coefficients")
})

test_that("options carry only the user's priors, the coefficients' on the sampler's scale", {
  p <- icf_resolve_prior(prior_control(sigma2_scale = 0.1, beta_mean = c(x1 = 1),
                                       beta_sd = c(x1 = 0.5)), "lognormal", c("x1", "x2"))
  o <- icf_prior_options(p, scale = c(4, 0.25))
  expect_identical(o$prior_sigma2, c(1, 0.1))
  expect_null(o$prior_tau)
  # x1 / 4 is the sampled column, so its coefficient is 4 beta_1: a prior
  # N(1, 0.5^2) on beta_1 is N(4, 2^2) there; x2 stays flat.
  expect_identical(o$beta_prior_mean, c(4, 0))
  expect_identical(o$beta_prior_sd, c(2, Inf))
})

test_that("each family's probabilities, quantiles and log-scale sd hold by simulation", {
  # Draws of sigma by arithmetic of its own: 1 / sqrt(gamma) for the
  # inverse-gamma prior of sigma^2, |normal|, |t| and exponential draws.
  cases <- list(
    list(family = "inverse-gamma", par = c(shape = 1, scale = 0.001),
         draw = function(n) sqrt(1 / rgamma(n, 1, rate = 0.001))),
    list(family = "inverse-gamma", par = c(shape = 3, scale = 0.5),
         draw = function(n) sqrt(1 / rgamma(n, 3, rate = 0.5))),
    list(family = "half-normal", par = c(scale = 1), draw = function(n) abs(rnorm(n))),
    list(family = "half-normal", par = c(scale = 0.3), draw = function(n) abs(rnorm(n, 0, 0.3))),
    list(family = "half-t", par = c(scale = 2, df = 3), draw = function(n) 2 * abs(rt(n, 3))),
    list(family = "exponential", par = c(scale = 0.5), draw = function(n) rexp(n, 2)))
  for (k in seq_along(cases)) {
    cs <- cases[[k]]
    sp <- cs[c("family", "par")]
    s <- icf_with_seed(k, cs$draw(2e5))
    lab <- paste(cs$family, paste(cs$par, collapse = ","))
    for (at in c(0.1, 1))
      expect_equal(icf_sigma_fn("cdf", sp, at), mean(s < at), tolerance = 0.01, label = lab)
    expect_equal(icf_sigma_fn("quantile", sp, c(0.025, 0.5, 0.975)),
                 unname(quantile(s, c(0.025, 0.5, 0.975))), tolerance = 0.02, label = lab)
    expect_equal(icf_sigma_fn("logsd", sp), sd(log(s)), tolerance = 0.02, label = lab)
  }
  # The help page's figures: the libraries' inverse-gamma(1, 0.001) puts
  # 90.5% below sigma = 0.1 (median 0.038); the default half-normal(1) 8.0%,
  # median 0.674, 95% range 0.031 to 2.24.
  ig <- list(family = "inverse-gamma", par = c(shape = 1, scale = 0.001))
  hn <- list(family = "half-normal", par = c(scale = 1))
  expect_identical(round(c(icf_sigma_fn("cdf", ig, 0.1), icf_sigma_fn("quantile", ig, 0.5)), 3),
                   c(0.905, 0.038))
  expect_identical(round(c(icf_sigma_fn("cdf", hn, 0.1), icf_sigma_fn("quantile", hn, c(0.5, 0.025, 0.975))), 3),
                   c(0.080, 0.674, 0.031, 2.241))
})

test_that("prior_summary(), print and summary show the priors in force", {
  fit <- icf_small_fit("grid")
  # The default prior of sigma, and what it implies: half-normal(s) has
  # median s qnorm(0.75) and 95% range s qnorm(0.5125) to s qnorm(0.9875),
  # and P(sigma < 0.1) = 2 pnorm(0.1 / s) - 1; exp() of the quantiles for
  # the hazard ratio between clusters one sd apart.  The log-normal law's
  # s = 1: 0.674, 0.0313 to 2.24, 0.0797; the grid law's s = 0.6: 0.405,
  # 0.0188 to 1.34, 0.132.
  defaults <- list(
    list(fit = icf_small_fit("lognormal"), lines = paste0(
      "Priors of the log-normal frailty model:\n",
      "  sigma ~ half-normal\\(scale 1\\), the default: P\\(sigma < 0.1\\) = 0.0797, median sigma 0.674\n",
      "    implies sigma: median 0.674, 95% range 0.0313 to 2.24\n",
      "    hazard ratio between clusters one sd apart: median 1.96, 95% range 1.03 to 9.41\n")),
    list(fit = fit, lines = paste0(
      "Priors of the grid frailty model:\n",
      "  sigma ~ half-normal\\(scale 0.6\\), the default: P\\(sigma < 0.1\\) = 0.132, median sigma 0.405\n",
      "    implies sigma: median 0.405, 95% range 0.0188 to 1.34\n",
      "    hazard ratio between clusters one sd apart: median 1.5, 95% range 1.02 to 3.84\n")))
  for (cs in defaults) expect_output(print(prior_summary(cs$fit)), cs$lines)
  expect_output(print(prior_summary(fit)), "taufr ~ gamma\\(1, rate 1\\)")
  expect_output(print(suppressWarnings(summary(fit))), "Priors:\n  sigma ~ half-normal")
  set <- icfrail(icf_formula, data = icf_sim(nclus = 15), chains = 1, iter = 50,
                 seed = 1, quiet = TRUE,
                 prior = prior_control(sigma2_shape = 2, beta_sd = c(x2 = 2.5)))
  lines <- prior_summary(set)$lines
  expect_match(lines[1], "inverse-gamma\\(2, 0.001\\), set by the user: P\\(sigma < 0.1\\) = 0.995")
  expect_match(lines[5], paste0("^Weibull anchor: mu ~ normal\\(", signif(set$priors$anchor$mu_mean, 3),
                                ", sd 0.25\\), log\\(scale\\) ~ normal\\(.*, sd 0.125\\).*the default$"))
  expect_identical(lines[6:7], c("x1 ~ flat", "x2 ~ normal(0, sd 2.5), set by the user"))
  # print(fit) prints the summary, with its lines of the priors.
  expect_output(print(set), paste0("Priors:\n  sigma\\^2 ~ inverse-gamma\\(2, 0.001\\), set by ",
                                   "the user.*\n  x2 ~ normal\\(0, sd 2.5\\), set by the user"))
  expect_output(print(fit), paste0("Priors:\n  ", prior_summary(fit)$lines[1], "\n"),
                fixed = TRUE)
  lib <- icfrail(icf_formula, data = icf_sim(nclus = 15), chains = 1, iter = 50,
                 seed = 1, quiet = TRUE, sampler = "library")
  expect_match(prior_summary(lib)$lines[1],
               "^sigma\\^2 ~ inverse-gamma\\(1, 0.001\\), the library's default: P\\(sigma < 0.1\\) = 0.905")
  expect_output(print(prior_control(sigma2_scale = 0.1, beta_sd = c(x2 = 2.5))),
                "sigma_family = \"inverse-gamma\", sigma2_scale = 0.1 \n.*normal, mean 0, sd 2.5 \\(x2\\)")
  expect_output(print(prior_control(sigma_family = "half-t", sigma_df = 5)),
                "sigma_family = \"half-t\", sigma_df = 5 \n")
  expect_error(icfrail(icf_formula, data = icf_sim(), prior = list()),
               "'prior': must come from prior_control\\(\\)")
  expect_error(icfrail(icf_formula, data = icf_sim(), sampler = "fast"),
               "'sampler': must be \"default\" or \"library\"")
})

test_that("sampler = \"library\" gives the .C sampler's chains; the default adds its own moves", {
  d <- icf_sim(nclus = 12, size = 2)
  for (frailty in c("lognormal", "grid")) {
    data <- icf_read_data(quote(icfrail(formula = icf_formula, data = d)), icf_formula,
                          d, stats::na.omit, NULL, environment())
    model <- icf_model(data, frailty, baseline_control(), TRUE)
    core <- icf_core(model, icf_schedule(300, NULL, NULL, frailty), TRUE)
    # The library's sampler runs under the library's prior by default.
    run <- function(sampler, through_c = FALSE, prior_of = sampler) {
      priors <- icf_resolve_prior(prior_control(), frailty, colnames(model$xmat), prior_of)
      core$options <- icf_sampler_options(priors, sampler, model)
      icf_with_seed(7, if (!through_c) icf_run_chain(1, core, FALSE) else {
        icf_law(frailty)$seed(icf_draw_uniform_seed())
        started <- icf_chain_start(core)
        # The .C sampler keeps every iteration's step; read at the saves.
        icf_chain_output(icf_call_library(started), started, thin = FALSE)
      })
    }
    lib <- run("library")
    dotc <- run("library", through_c = TRUE)
    for (name in setdiff(names(dotc), c("accepted", "steps")))
      expect_identical(lib[[name]], dotc[[name]], label = paste(frailty, name))
    expect_identical(lib$accepted[names(dotc$accepted)], dotc$accepted)
    expect_identical(lib$steps[names(dotc$steps)], dotc$steps)
    default <- run("default")
    for (sampler in c("default", "library")) {
      priors <- icf_resolve_prior(prior_control(), frailty, colnames(model$xmat), sampler)
      expect_identical(isTRUE(icf_sampler_options(priors, sampler, model)$log_powers),
                       sampler == "default")
    }
    # The default adds its moves in both laws, the baseline's block moves
    # among them.
    expect_false(identical(default$tau, lib$tau))
    expect_gt(default$accepted$tau_scale, 0)
    expect_false(identical(default$sigma, lib$sigma))
    expect_gt(default$accepted$scale, 0)
    # The log-normal model's jump move runs under the library's prior, with
    # its spike near 0, and not under the default.
    if (frailty == "lognormal") {
      expect_null(default$accepted$jump)
      expect_gte(run("default", prior_of = "library")$accepted$jump, 0)
    }
  }
})

test_that("the jump move runs only under a prior with most of its mass below sigma = 0.1", {
  d <- icf_sim(nclus = 12, size = 2)
  data <- icf_read_data(quote(icfrail(formula = icf_formula, data = d)), icf_formula,
                        d, stats::na.omit, NULL, environment())
  model_of <- function(frailty) icf_model(data, frailty, baseline_control(), TRUE)
  model <- model_of("lognormal")
  cases <- list(
    list(prior_control(), "default", FALSE),
    list(prior_control(sigma_family = "inverse-gamma"), "default", TRUE),
    list(prior_control(sigma2_shape = 1, sigma2_scale = 0.001), "default", TRUE),
    list(prior_control(sigma2_scale = 0.1), "default", FALSE),
    list(prior_control(sigma_family = "half-normal", sigma_scale = 0.05), "default", TRUE),
    list(prior_control(sigma_family = "exponential"), "default", FALSE),
    list(prior_control(), "library", FALSE),
    list(prior_control(sigma_family = "inverse-gamma"), "library", FALSE))
  for (k in seq_along(cases)) {
    cs <- cases[[k]]
    pr <- icf_resolve_prior(cs[[1]], "lognormal", character(0), cs[[2]])
    opt <- icf_sampler_options(pr, cs[[2]], model)
    expect_identical(isTRUE(opt$jump_move), cs[[3]], label = k)
    expect_identical(isTRUE(opt$scale_move), cs[[2]] == "default", label = k)
  }
  # The grid model has neither move.
  pr <- icf_resolve_prior(prior_control(sigma_family = "inverse-gamma"), "grid", character(0))
  expect_null(icf_sampler_options(pr, "default", model_of("grid"))$jump_move)
})

test_that("a normal prior on a coefficient acts on the user's scale", {
  # x1 in tenths: its column scale is about 10, so a prior given on the
  # sampler's scale by mistake would be ten times too wide or too narrow.
  d <- transform(icf_sim(nclus = 30, size = 2), x1 = x1 * 10)
  fit <- icfrail(icf_formula, data = d, chains = 1, iter = 1500, seed = 3, quiet = TRUE,
                 prior = prior_control(beta_mean = c(x1 = 0.3), beta_sd = c(x1 = 0.002)))
  x1 <- fit$chains[[1]]$beta[, "x1"]
  # The data put x1 near 0.05 with sd about 0.01, so the posterior is the
  # prior shifted by about (0.002 / 0.01)^2 of the way: mean about 0.29.
  expect_lt(abs(mean(x1) - 0.29), 0.012)
  expect_gt(sd(x1), 0.0013)
  expect_lt(sd(x1), 0.0028)
  # x2 kept its flat prior.
  expect_gt(sd(fit$chains[[1]]$beta[, "x2"]), 0.1)
})

test_that("coefficient priors the sampler cannot follow are refused with the range that works", {
  # x1 in tenths: its column sd is about 8.6, so the bounds on the user's
  # scale are those on the sampler's (sd 0.001, mean 709.8) divided by it.
  d <- transform(icf_sim(nclus = 30, size = 2), x1 = x1 * 10)
  sc <- sd(d$x1)
  fit <- function(prior, iter = 30)
    suppressWarnings(icfrail(icf_formula, data = d, chains = 1, iter = iter,
                             seed = 3, quiet = TRUE, prior = prior))
  cases <- list(
    list(prior_control(beta_sd = 1e-320), "'beta_sd': for x1 is .*narrower than 0.000117"),
    list(prior_control(beta_sd = c(x2 = 1e-4)), "'beta_sd': for x2 is 1e-04.*narrower than 0.00199"),
    list(prior_control(beta_mean = 1e200, beta_sd = 1), "'beta_mean': for x1 is 1e\\+200.*within \\+-83"),
    list(prior_control(beta_mean = c(x1 = 90), beta_sd = 1), "'beta_mean': for x1 is 90.*within \\+-83"))
  for (cs in cases) expect_error(fit(cs[[1]]), cs[[2]])
  # A flat prior has no centre to check.  Just inside the sd's bound the
  # prior is followed: the data (x1 near 0.05, sd 0.01) are far wider, so
  # the draws are the prior's.
  expect_s3_class(fit(prior_control(beta_mean = 1e200)), "icfrail")
  for (frailty in c("lognormal", "grid")) {
    f <- suppressWarnings(icfrail(icf_formula, data = d, chains = 1, iter = 1500, seed = 3,
                                  quiet = TRUE, frailty = frailty,
                                  prior = prior_control(beta_mean = c(x1 = 0.3),
                                                        beta_sd = c(x1 = 0.0015 / sc))))
    x1 <- f$chains[[1]]$beta[, "x1"]
    expect_lt(abs(mean(x1) - 0.3), 4 * 0.0015 / sc, label = frailty)
    expect_gt(sd(x1), 0.0015 / sc / 2)
    expect_lt(sd(x1), 0.0015 / sc * 2)
  }
  # Near the mean's bound (80 of 83) the prior acts as written: with a wide
  # sd it moves the coefficient by the normal update's amount,
  # se^2 / (se^2 + sd^2) (80 / sc - mean), from the flat fit's mean and se.
  # (Long chains put the shift at 1.05 to 1.14 times that amount; 6000
  # iterations keep the chains' Monte Carlo error of the ratio near 0.07.)
  flat <- fit(prior_control(), iter = 6000)$chains[[1]]$beta[, "x1"]
  wide <- fit(prior_control(beta_mean = c(x1 = 80 / sc), beta_sd = c(x1 = 3 / sc)),
              iter = 6000)$chains[[1]]$beta[, "x1"]
  shift <- var(flat) / (var(flat) + (3 / sc)^2) * (80 / sc - mean(flat))
  expect_gt(shift, 4 * sd(flat) / sqrt(200))
  expect_lt(abs(mean(wide) - mean(flat) - shift), 0.35 * shift)
})
