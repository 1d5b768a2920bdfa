# Chains that disagree: rank-normalised R-hat and ESS, chains that sit
# apart, and the warnings of the methods that pool chains.

# A fit of four agreeing chains (the small fit's first, four times: its two
# chains of 300 draws need not agree in every parameter) with 'change'
# applied.
four_chains <- function(change = identity, frailty = "lognormal") {
  fit <- icf_small_fit(frailty)
  fit$chains <- rep(fit$chains[1], 4L)
  change(fit)
}

# The same fit read as if made under the libraries' inverse-gamma(1, 0.001)
# prior of sigma^2, which puts 90.5% of its mass below sigma = 0.1.
spike_prior <- function(fit) {
  fit$priors$sigma <- list(family = "inverse-gamma",
                           par = c(shape = 1, scale = 0.001), given = FALSE,
                           library = TRUE)
  fit
}

test_that("R-hat and ESS are posterior's rank-normalised ones", {
  fit <- four_chains()
  conv <- icf_convergence(fit)
  expect_identical(rownames(conv), c("x1", "x2", "sigma", "ksi", "tau"))
  sigma <- sapply(fit$chains, `[[`, "sigma")
  expect_equal(conv["sigma", "Rhat"], posterior::rhat(sigma))
  expect_equal(conv["sigma", "ESS_tail"], posterior::ess_tail(sigma))
  # Independent draws: R-hat near 1 and ESS near the number of draws; a
  # shifted chain drives R-hat up.
  iid <- four_chains(function(f) {
    for (k in 1:4) f$chains[[k]]$sigma <- icf_with_seed(k, rnorm(length(f$chains[[k]]$sigma), 1, 0.1))
    f
  })
  c1 <- icf_convergence(iid)["sigma", ]
  n <- 4 * length(iid$chains[[1]]$sigma)
  expect_lt(abs(c1$Rhat - 1), 0.02)
  expect_gt(c1$ESS_bulk, 0.7 * n)
  iid$chains[[4]]$sigma <- iid$chains[[4]]$sigma + 1
  expect_gt(icf_convergence(iid)["sigma", "Rhat"], 1.3)
})

test_that("a chain that sits apart is named with where it sits, its likely cause and a remedy", {
  stuck <- function(f) { f$chains[[3]]$sigma <- f$chains[[3]]$sigma * 0.005; f }
  stuck_spike <- function(f) spike_prior(stuck(f))
  cases <- list(
    list(stuck_spike, "default", "sigma",
         "the mode that the sigma\\^2 ~ inverse-gamma\\(1, 0.001\\) prior makes \\(it puts 90%",
         "^a prior on sigma itself has no such mode, e.g. prior = prior_control\\(sigma_family = \"half-normal\""),
    list(stuck_spike, "library", "sigma", "sigma near 0",
         "^refit with sampler = \"default\""),
    # Under a prior without a spike near 0 there is no such mode to blame.
    list(stuck, "default", "sigma", "a second mode", "a longer chain does not cure"),
    list(function(f) { f$chains[[2]]$beta[, "x1"] <- f$chains[[2]]$beta[, "x1"] + 5; f },
         "default", "x1", "a second mode", "a longer chain does not cure"))
  for (case in cases) {
    fit <- four_chains(case[[1]])
    fit$settings$sampler <- case[[2]]
    apart <- icf_chains_apart(fit)
    expect_identical(apart$parameter, case[[3]])
    k <- if (case[[3]] == "sigma") 3L else 2L
    expect_identical(apart$chain, k)
    draws <- fit$chains[[k]][[if (case[[3]] == "sigma") "sigma" else "beta"]]
    draws <- if (is.matrix(draws)) draws[, "x1"] else draws
    expect_equal(apart$median, median(draws))
    expect_equal(c(apart$lower, apart$upper), unname(quantile(draws, c(0.05, 0.95))))
    expect_identical(apart$others_chains, paste(setdiff(1:4, k), collapse = ","))
    expect_match(apart$cause, case[[4]])
    expect_match(apart$remedy, case[[5]])
    expect_no_match(apart$remedy, "run longer")
    line <- icf_agreement_lines(fit)
    expect_match(line, sprintf("^chain %d sits apart in %s: median", k, case[[3]]))
    expect_match(suppressWarnings(summary(fit, lpml = FALSE))$diagnostics,
                 sprintf("chain %d sits apart", k), all = FALSE)
  }
  # Agreeing chains, and a single chain, give no rows.
  expect_identical(nrow(icf_chains_apart(four_chains())), 0L)
  one <- icf_small_fit(); one$chains <- one$chains[1]
  expect_identical(nrow(icf_chains_apart(one)), 0L)
})

test_that("two groups of chains: the larger one is the reference, a tie goes to chain 1's", {
  q <- rbind(c(0, 0.5, 5, 5.5, 0.4), c(1, 1.5, 6, 6.5, 1.2))
  expect_identical(icf_main_group(q), c(1L, 2L, 5L))
  expect_identical(icf_main_group(q[, 1:4]), c(1L, 2L))
  # Overlap is transitive through a chain in between.
  expect_identical(icf_main_group(rbind(c(0, 0.9, 1.8), c(1, 1.9, 2.8))), 1:3)
})

test_that("coef, vcov and predict warn once when they pool chains that disagree", {
  fit <- four_chains(function(f) {
    f$chains[[3]]$sigma <- f$chains[[3]]$sigma * 0.005
    spike_prior(f)
  })
  nd <- data.frame(x1 = 0, x2 = 0)
  calls <- list(coef = quote(coef(fit)), vcov = quote(vcov(fit)),
                predict = quote(predict(fit, nd, times = 1, frailty = "zero")))
  for (what in names(calls)) {
    w <- capture_warnings(eval(calls[[what]]))
    expect_length(w, 1L)
    expect_match(w, sprintf("^%s\\(\\) pools chains that disagree: chain 3 sits apart in sigma", what))
    expect_match(w, "Remedy: a prior on sigma itself has no such mode")
  }
  good <- four_chains()
  expect_no_warning(coef(good))
  expect_no_warning(predict(good, nd, times = 1, frailty = "zero"))
})

test_that("the R-hat warning of sigma names the cure that fits the case", {
  # sigma's draws set to a level: 0.05 (in the spike of the libraries'
  # prior, when it is in force), 0.8 and 2.5 (large: slow mixing).
  at <- function(level, spike = FALSE, sampler = "default") {
    fit <- icf_small_fit()
    for (k in seq_along(fit$chains))
      fit$chains[[k]]$sigma <- icf_with_seed(k, level * exp(rnorm(length(fit$chains[[k]]$sigma), 0, 0.1)))
    fit$settings$sampler <- sampler
    if (spike) spike_prior(fit) else fit
  }
  cases <- list(
    list(at(0.05, spike = TRUE), "^sigma has 100% of its draws below 0.1, in the mode its sigma\\^2 ~ inverse-gamma\\(1, 0.001\\) prior makes there: a prior on sigma itself"),
    list(at(0.05, spike = TRUE, sampler = "library"), "makes there: refit with sampler = \"default\" \\(its jump move"),
    list(at(2.5), "^sigma is large \\(median 2.5\\), where it and the frailties trade off and mix slowly: run longer chains"),
    list(at(2.5, sampler = "library"), "mix slowly: refit with sampler = \"default\" \\(its scale move"),
    list(at(0.8, spike = TRUE), "^longer chains help only while"),
    # Near 0 under a prior without a spike there: no spike to blame.
    list(at(0.05), "^longer chains help only while"))
  for (k in seq_along(cases))
    expect_match(icf_rhat_remedy(cases[[k]][[1]], c("x1", "sigma"), character(0)),
                 cases[[k]][[2]], label = k)
  expect_identical(icf_rhat_remedy(at(0.05, TRUE), "sigma", "chain 2 sits apart"),
                   "see the chains that sit apart")
  expect_match(icf_rhat_remedy(at(0.05, TRUE), "x1", character(0)), "^longer chains help only while")
})

test_that("a chain that visited sigma's mode near 0 for a stretch is named too", {
  # sigma about 0.8 in every chain; the visiting chains spend their first
  # 30% of draws at a twentieth of that.
  visit <- function(chains) function(f) {
    for (k in 1:4)
      f$chains[[k]]$sigma <- icf_with_seed(k, exp(rnorm(length(f$chains[[k]]$sigma),
                                                        log(0.8), 0.1)))
    for (k in chains) {
      s <- f$chains[[k]]$sigma
      first <- seq_len(round(0.3 * length(s)))
      f$chains[[k]]$sigma[first] <- s[first] * 0.05
    }
    f
  }
  fit <- spike_prior(four_chains(visit(2)))
  apart <- icf_chains_apart(fit)
  expect_identical(apart$chain, 2L)
  expect_identical(apart$kind, "30% of its draws below 0.1 against 0%")
  expect_match(icf_agreement_lines(fit),
               "^chain 2 visited the mode of sigma near 0 \\(30% of its draws below 0.1 against 0%\\)")
  expect_match(capture_warnings(coef(fit)), "chain 2 visited the mode near 0 in sigma")
  # Every chain visiting it alike is mixing, not disagreement; and a prior
  # without a mode near 0 makes none to visit.
  expect_identical(nrow(icf_chains_apart(spike_prior(four_chains(visit(1:4))))), 0L)
  fit$priors$sigma <- list(family = "half-normal", par = c(scale = 1), given = FALSE,
                           library = FALSE)
  expect_identical(nrow(icf_chains_apart(fit)), 0L)
})

test_that("summary's notes on sigma's prior follow the prior in force", {
  at <- function(level, sd_log = 0.1) {
    fit <- icf_small_fit()
    for (k in seq_along(fit$chains))
      fit$chains[[k]]$sigma <- icf_with_seed(k, level * exp(rnorm(length(fit$chains[[k]]$sigma), 0, sd_log)))
    fit
  }
  notes <- function(fit) icf_sigma_prior_notes(icf_sigma_prior_check(fit))
  # In the spike of the libraries' prior: its median and mass are named.
  expect_match(notes(spike_prior(at(0.05))),
               "^the posterior median of sigma \\(0.0[45][0-9]*\\) lies below 0.1, where its sigma\\^2 ~ inverse-gamma\\(1, 0.001\\) prior puts 90% of its mass")
  # The same draws under the half-normal(1) default: no spike to be in.
  expect_length(notes(at(0.05)), 0L)
  expect_length(notes(at(0.8)), 0L)
  # A posterior of log(sigma) that keeps more than half the prior's
  # variance (sd 1.11 for the half-normal) says the data taught little;
  # one that keeps less does not (sd 0.72: contraction 0.58).
  expect_match(notes(at(0.5, sd_log = 0.9)),
               "^the posterior of log\\(sigma\\) \\(sd 0.9.\\) keeps more than half the variance of its sigma ~ half-normal\\(scale 1\\) prior's \\(sd 1.11; contraction 0.3.\\)")
  expect_length(notes(at(0.5, sd_log = 0.72)), 0L)
})
