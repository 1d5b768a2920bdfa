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
    list(quote(prior_control(beta_mean = NaN)), "'beta_mean': must be finite"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]])
})

test_that("the priors in force: the law's values unless the user set them", {
  names <- c("x1", "x2")
  d <- icf_resolve_prior(prior_control(), "lognormal", names)
  # harrier holds 0.001 in single precision, and uses it for both.
  expect_identical(unname(d$sigma2), c(1, 0.0010000000474974513))
  expect_identical(unname(d$tau), c(1, 0.0010000000474974513))
  expect_null(d$taufr)
  expect_false(any(d$given))
  expect_identical(icf_prior_options(d, c(2, 3)), list())
  g <- icf_resolve_prior(prior_control(tau_rate = 2, taufr_shape = 3), "grid", names)
  expect_identical(unname(g$tau), c(1, 2))
  expect_identical(unname(g$taufr), c(3, 1))
  expect_identical(unname(g$sigma2), c(1, 1))
  expect_identical(g$given, c(sigma2 = FALSE, tau = TRUE, taufr = TRUE))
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

test_that("the help page's claims about inverse-gamma priors hold by simulation", {
  draw_sigma <- function(n, shape, scale) sqrt(1 / rgamma(n, shape, rate = scale))
  s <- icf_with_seed(1, draw_sigma(2e5, 1, 0.001))
  # inverse-gamma(1, 0.001): about 90% below sigma = 0.1, median 0.038.
  expect_equal(mean(s < 0.1), 0.905, tolerance = 0.005)
  expect_equal(icf_prior_sigma_cdf(0.1, c(shape = 1, scale = 0.001)), mean(s < 0.1),
               tolerance = 0.005)
  expect_equal(icf_prior_sigma_quantile(0.5, c(shape = 1, scale = 0.001)), median(s),
               tolerance = 0.01)
  # The weakly informative alternative, inverse-gamma(1, 0.1): sigma
  # between 0.18 and 1.4 with 90% probability.
  s <- icf_with_seed(2, draw_sigma(2e5, 1, 0.1))
  expect_equal(unname(quantile(s, c(0.05, 0.95))),
               icf_prior_sigma_quantile(c(0.05, 0.95), c(shape = 1, scale = 0.1)),
               tolerance = 0.01)
  expect_equal(round(icf_prior_sigma_quantile(c(0.05, 0.95), c(shape = 1, scale = 0.1)), 2),
               c(0.18, 1.40))
})

test_that("prior_summary(), print and summary show the priors in force", {
  fit <- icf_small_fit("grid")
  expect_output(print(prior_summary(fit)),
                "Priors of the grid frailty model:\n  sigma\\^2 ~ inverse-gamma\\(1, 1\\), the library's default")
  expect_output(print(prior_summary(fit)), "taufr ~ gamma\\(1, rate 1\\)")
  expect_output(print(suppressWarnings(summary(fit))), "Priors:\n  sigma\\^2 ~ inverse-gamma")
  set <- icfrail(icf_formula, data = icf_sim(nclus = 15), chains = 1, iter = 50,
                 seed = 1, quiet = TRUE,
                 prior = prior_control(sigma2_shape = 2, beta_sd = c(x2 = 2.5)))
  lines <- prior_summary(set)$lines
  expect_match(lines[1], "inverse-gamma\\(2, 0.001\\), set by the user: P\\(sigma < 0.1\\) = 0.995")
  expect_identical(lines[3:4], c("x1 ~ flat", "x2 ~ normal(0, sd 2.5), set by the user"))
  expect_output(print(set), paste0("Priors set by the user: sigma\\^2 ~ inverse-gamma\\(2, 0.001\\); ",
                                   "x2 ~ normal\\(0, sd 2.5\\); the others the library's"))
  expect_output(print(fit), "Priors: the library's \\(see prior_summary\\(\\)\\)")
  expect_output(print(prior_control(sigma2_scale = 0.1, beta_sd = c(x2 = 2.5))),
                "sigma2_scale = 0.1 \n.*normal, mean 0, sd 2.5 \\(x2\\)")
  expect_error(icfrail(icf_formula, data = icf_sim(), prior = list()),
               "'prior': must come from prior_control\\(\\)")
  expect_error(icfrail(icf_formula, data = icf_sim(), sampler = "fast"),
               "'sampler': must be \"default\" or \"library\"")
})

test_that("sampler = \"library\" gives the .C sampler's chains; the default adds the scale move", {
  d <- icf_sim(nclus = 12, size = 2)
  for (frailty in c("lognormal", "grid")) {
    data <- icf_read_data(quote(icfrail(formula = icf_formula, data = d)), icf_formula,
                          d, stats::na.omit, NULL, environment())
    model <- icf_model(data, frailty, baseline_control(), TRUE)
    core <- icf_core(model, icf_schedule(300, NULL, NULL, frailty), TRUE)
    priors <- icf_resolve_prior(prior_control(), frailty, colnames(model$xmat))
    run <- function(sampler, through_c = FALSE) {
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
    expect_false(identical(default$sigma, lib$sigma))
    expect_gt(default$accepted$scale, 0)
  }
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
