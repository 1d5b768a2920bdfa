# The frailty-law table against the libraries: the hyperparameters the
# front end reports and passes on are the ones the samplers use.

# The sampler's starting log posterior, from its start-up report (a label
# line followed by "[1] value"); the report prints getOption("digits")
# digits, so the calls below set 15.
law_start_logpost <- function(console) {
  at <- grep("Likelihood at the start", console, fixed = TRUE)[1L]
  text <- paste(console[at:min(at + 1L, length(console))], collapse = " ")
  as.numeric(sub(".*\\[1\\]\\s*(\\S+).*", "\\1", text))
}

# Log density of log(sigma) when sigma^2 ~ inverse-gamma(shape, scale):
# 1 / sigma^2 is gamma(shape, rate = scale), and the change of variables
# from 1 / sigma^2 to log(sigma) has Jacobian 2 / sigma^2.
law_lp_logsigma <- function(sigma, p)
  log(2) + stats::dgamma(1 / sigma^2, p[["shape"]], rate = p[["scale"]], log = TRUE) -
    log(sigma^2)

# Log density of a precision under its gamma prior, times the Gaussian
# penalty of k coefficients whose quadratic form is quad.
law_lp_precision <- function(tau, p, k, quad = 0)
  stats::dgamma(tau, p[["shape"]] + k / 2, rate = p[["rate"]] + quad / 2, log = TRUE)

test_that("every law names a library, a sampler and complete priors", {
  expect_identical(names(icf_laws), c("lognormal", "grid", "none"))
  for (law in icf_laws) {
    expect_true(file.exists(icfrail_library(law$library)))
    expect_true(is.loaded(law$sampler, PACKAGE = law$library))
    expect_named(law$priors$sigma2, c("shape", "scale"))
    expect_named(law$priors$tau, c("shape", "rate"))
    expect_true(all(unlist(law$priors[c("sigma2", "tau", "taufr")]) > 0))
    expect_false(grepl(law$library, law$label))
  }
  expect_error(icf_law("gamma"), "unknown frailty law 'gamma'")
})

test_that("the libraries' prior routines are the table's priors", {
  sigma <- c(0.05, 0.3, 1, 2.5)
  tau <- c(0.2, 1, 7)
  for (law in icf_laws) {
    p <- law$priors
    lib <- law$library
    # lpfrupdate_ with no clusters is the prior term of sigma alone; its
    # arguments differ between the libraries (kestrel adds the grid cells).
    lpfr <- vapply(sigma, function(s) {
      if (lib == "kestrel")
        .C("lpfrupdate_", 1, 0.1, 0L, p$sigma2[["shape"]],
           p$sigma2[["scale"]], s, lpfr = 0, PACKAGE = lib)$lpfr
      else
        .C("lpfrupdate_", 0L, p$sigma2[["shape"]], p$sigma2[["scale"]], s,
           lpfr = 0, PACKAGE = lib)$lpfr
    }, 0)
    ref <- law_lp_logsigma(sigma, p$sigma2)
    expect_equal(diff(lpfr), diff(ref), tolerance = 1e-12)
    for (k in c(3L, 8L)) for (quad in c(0, 2.5)) {
      lptau <- vapply(tau, function(t)
        .C("lptauupdate_", t, quad, p$tau[["shape"]], p$tau[["rate"]], k,
           lptau = 0, PACKAGE = lib)$lptau, 0)
      expect_equal(diff(lptau), diff(law_lp_precision(tau, p$tau, k, quad)),
                   tolerance = 1e-12)
    }
  }
})

# The samplers hold their hyperparameters as constants.  With every left
# end's survival 1 and every right end's 0 the likelihood is 1 whatever the
# state, and with zero penalty matrices the quadratic forms are 0; two starts
# that differ in sigma (or tau, or taufr) alone then differ in log posterior
# by the prior's log density ratio, computed here from the table.
test_that("kestrel's sampler starts from the table's priors", {
  p <- icf_law("grid")$priors
  fx <- mhfr_fixture()
  fx$basleft[] <- 1
  fx$basright[] <- 0
  fx$penmat[] <- 0
  fx$penmatfr[] <- 0
  start <- function(...) {
    withr::local_options(digits = 15)
    law_start_logpost(run_mhfr(fx, 1L, ...)$console)
  }
  s <- c(0.2, 1.5)
  d <- start(logsigma = log(s[2])) - start(logsigma = log(s[1]))
  expect_equal(d, diff(law_lp_logsigma(s, p$sigma2)), tolerance = 1e-9)
  t <- c(0.5, 4)
  d <- start(tau = t[2]) - start(tau = t[1])
  expect_equal(d, diff(law_lp_precision(t, p$tau, fx$ncoef)), tolerance = 1e-9)
  d <- start(taufr = t[2]) - start(taufr = t[1])
  expect_equal(d, diff(law_lp_precision(t, p$taufr, fx$ncoeffr)), tolerance = 1e-9)
})

test_that("harrier's sampler starts from the table's priors", {
  p <- icf_law("lognormal")$priors
  fx <- mln_fixture(niter = 1L, save = integer(0))
  fx$args$basleft[] <- 1
  fx$args$basright[] <- 0
  fx$args$penmat[] <- 0
  start <- function(...) {
    f <- fx
    over <- list(...)
    f$args[names(over)] <- over
    withr::local_options(digits = 15)
    law_start_logpost(utils::capture.output(mln_run(f)))
  }
  # The frailties start at 0: besides the prior of sigma, their normal
  # density changes with sigma.
  nclus <- fx$args$nclus
  lp <- function(s) law_lp_logsigma(s, p$sigma2) + nclus * stats::dnorm(0, 0, s, log = TRUE)
  s <- c(0.05, 0.4)
  d <- start(logsigma = log(s[2])) - start(logsigma = log(s[1]))
  expect_equal(d, lp(s[2]) - lp(s[1]), tolerance = 1e-9)
  t <- c(0.5, 4)
  d <- start(tau = t[2]) - start(tau = t[1])
  expect_equal(d, diff(law_lp_precision(t, p$tau, fx$args$ncoef)), tolerance = 1e-9)
})

test_that("the table's priors given as the entry's options leave the library's chain as it is", {
  # Chains long enough for the tau and taufr draws (from iteration 101) and
  # the adaptation of the sigma step, whose tests the sigma prior enters.
  cases <- list(
    grid = list(args = mhfr_args(mhfr_fixture(), 240L, seq(2L, 240L, by = 2L)), seed = 5),
    lognormal = list(args = mln_fixture(niter = 240L, save = seq(2L, 240L, by = 2L))$args,
                     seed = 6),
    none = list(args = mln_fixture(niter = 240L, save = seq(2L, 240L, by = 2L))$args,
                seed = 7))
  for (frailty in names(icf_laws)) {
    law <- icf_law(frailty)
    tab <- icf_sampler_args[[law$sampler]]
    args <- cases[[frailty]]$args
    names(args) <- tab$name
    args$nsave <- length(args$isave) - 1L      # the save list ends in a 0
    inputs <- icf_sampler_inputs(law$sampler, args)
    p <- law$priors
    given <- list(prior_sigma2 = unname(p$sigma2), prior_tau = unname(p$tau))
    if (!is.null(p$taufr)) given$prior_taufr <- unname(p$taufr)
    run <- function(options) {
      set.seed(cases[[frailty]]$seed)
      law$seed(icf_draw_uniform_seed())
      law$entry(inputs, options)
    }
    expect_identical(run(given), run(list()), label = frailty)
  }
})

test_that("fits report the table's priors and monitored parameters", {
  for (frailty in names(icf_laws)) {
    fit <- icf_small_fit(frailty)
    p <- icf_law(frailty)$priors
    same <- intersect(c("tau", "taufr", "tau_held"), names(p))
    expect_identical(fit$priors[same], p[same])
    # sigma: the table's front-end default; the library's prior under
    # sampler = "library".
    expect_identical(fit$priors$sigma[c("family", "par")], p$sigma)
    lib <- icf_resolve_prior(prior_control(), frailty, character(0), "library")
    if (icf_law(frailty)$frailties) expect_identical(lib$sigma$par, p$sigma2)
    else expect_null(lib$sigma)
    # with the Weibull anchor's parameters where the law's default sampler
    # moves them.
    expect_identical(icf_default_pars(fit),
                     c(icf_law(frailty)$pars, icf_anchor_pars(frailty)))
  }
})

# A law's own parameters (the grid's phifrraw and taufr) are named once in
# the table; the sampler's argument table must hold the arrays the front
# end reads for them, and every law's own inputs must be sampler inputs, so
# that a parameter added to a library without its entry (or the reverse)
# fails here.
test_that("each law's own parameters are arrays of its sampler", {
  for (law in icf_laws) {
    tab <- icf_sampler_args[[law$sampler]]
    own <- law$own
    for (p in names(own$draws)) {
      chain <- tab[tab$name == paste0(p, "chain"), ]
      expect_identical(nrow(chain), 1L, label = paste(law$name, p))
      want <- if (own$draws[[p]] == "1") "nsave" else paste(own$draws[[p]], "* nsave")
      expect_identical(chain$length, want, label = paste(law$name, p))
    }
    for (p in own$stepped)
      expect_true(all(paste0(p, c("acc", "step")) %in% tab$name[tab$dir == "out"]),
                  label = paste(law$name, p))
    expect_true(all(own$stepped %in% names(own$draws)))
    expect_true(all(own$priors %in% names(own$draws)))
    expect_true(all(own$priors %in% names(law$priors)))
  }
  # The inputs: every own input is the sampler's, and with the shared ones
  # of a real model they are all of the sampler's inputs.
  d <- icf_sim(nclus = 6, size = 2)
  data <- icf_read_data(quote(icfrail(formula = icf_formula, data = d)), icf_formula,
                        d, stats::na.omit, NULL, environment())
  for (fr in names(icf_laws)) {
    law <- icf_laws[[fr]]
    model <- icf_model(data, fr, baseline_control(), TRUE)
    core <- icf_chain_values(icf_core(model, icf_schedule(20, NULL, NULL, fr), TRUE))
    ins <- icf_sampler_args[[law$sampler]]
    ins <- ins$name[ins$dir == "in"]
    expect_true(all(names(law$own$inputs(model$grid, model$start)) %in% c(ins, "ncoeffr")),
                label = fr)
    expect_setequal(intersect(names(core), ins), ins)
    expect_silent(icf_sampler_inputs(law$sampler, core))
  }
  expect_identical(names(icf_laws$grid$own$draws), c("phifrraw", "taufr"))
  expect_length(icf_laws$lognormal$own$draws, 0L)
})
