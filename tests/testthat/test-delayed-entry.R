# Delayed entry (left truncation): a row observed from its entry time e on
# has the likelihood of its interval given survival to e,
#   (S(l)^r - S(r)^r) / S(e)^r,
# whose log is the untruncated term plus r H0(e).  The term is checked
# against R arithmetic written out here, at the front-end entries and in
# the cluster log likelihoods; then the ways of giving entry times and
# their refusals.

# Entry times of icf_sim() data: part of the way to each left end (0 where
# the left end is 0), on a grid of 0.25 so that some rows share them.
de_entry <- function(d, share = 0.6) {
  icf_with_seed(3, {
    e <- floor(d$left * runif(nrow(d), 0, share) * 4) / 4
    e[d$left == 0] <- 0
    e
  })
}
de_data <- local({
  d <- icf_sim(nclus = 20, size = 3)
  d$entry <- de_entry(d)
  # Two rows enter at their left end.
  at <- which(d$left > 0)[c(1, 4)]
  d$entry[at] <- d$left[at]
  d
})
de_fit <- function(frailty = "lognormal", data = de_data, ...)
  icfrail(icf_formula, data = data, frailty = frailty, chains = 2, iter = 200,
          seed = 5, quiet = TRUE, entry = "entry", ...)

# The start of a chain (niter = 1) through a front-end entry; returns the
# starting log posterior.
de_start_logpost <- function(sampler, inputs, options = list()) {
  inputs$niter <- 1L
  inputs$nsave <- 0L
  inputs$isave <- 0L
  call_entry(sampler, inputs, options)$logpost_start
}

# A fixture of each sampler at a start away from 0, entry times for its
# rows and the component curves at them (the fixture's own curves), and in
# R: the baseline at the entry times and each row's relative hazard at the
# start.
de_fixture <- function(sampler) {
  if (sampler == "mhfrln_") {
    fx <- mln_fixture(clussize = c(3L, 4L, 5L), ncov = 2L,
                      start = list(phiraw = c(0.2, -0.1, 0.3), ksilogit = 0.5,
                                   frail = c(0.3, -0.2, 0.5), beta = c(0.4, -0.3)))
    a <- fx$args
  } else {
    a <- mhfr_args(mhfr_fixture(clussize = c(5L, 3L, 4L), ncov = 2L), 1L,
                   beta = c(0.4, -0.3))
  }
  inputs <- entry_inputs(sampler, a)
  n <- inputs$nobs
  # Entry times below every positive left end of both fixtures' data (their
  # first visits come after 0.3), and 0 where the left end is 0 (every
  # component 1 there).
  at_zero <- rowSums(matrix(inputs$basleft, n) == 1) == inputs$ncomp
  entry <- icf_with_seed(9, ifelse(at_zero | runif(n) < 0.3, 0, runif(n, 0, 0.3)))
  comp <- if (sampler == "mhfrln_")
    mln_components(entry, entry, inputs$nweight)$basleft
  else {
    mu <- seq(log(0.7), log(9), length.out = inputs$nweight)
    sdl <- 1.5 * (mu[2] - mu[1])
    cbind(vapply(mu, function(m) plnorm(entry, m, sdl, lower.tail = FALSE), numeric(n)),
          exp(-(entry / 4)^1.5))
  }
  # R's own arithmetic: the mixture weights (de_gam), and the frailty terms
  # (the frailty itself in the log-normal model; sigma (frail - mean) / sd
  # of the grid distribution in the grid model).
  gam <- de_gam(inputs, inputs$phiraw, inputs$ksilogit)
  frail <- inputs$frail
  if (sampler == "mhfr_") {
    ng <- inputs$ngrid
    phifr <- inputs$phifrmean + matrix(inputs$phifrtrans, inputs$ncoeffr) %*% inputs$phifrraw
    w <- exp(drop(matrix(inputs$wbasisfr, ng) %*% phifr))
    w <- w / sum(w)
    m <- sum(w * inputs$frgrid)
    frail <- exp(inputs$logsigma) * (frail - m) / sqrt(sum(w * (inputs$frgrid - m)^2))
  }
  eta <- rep(frail, inputs$clussize) +
    drop(matrix(inputs$xmat, n) %*% inputs$beta)
  list(inputs = inputs, basentry = as.double(comp), comp = comp,
       s0e = drop(comp %*% gam), r = exp(eta))
}

# The mixture weights gam = (ksi theta, 1 - ksi) of raw coefficients phiraw
# and logit ksi, theta the softmax of wbasis phi, phi = phimean + phitrans
# phiraw.
de_gam <- function(inputs, phiraw, ksilogit) {
  phi <- inputs$phimean + matrix(inputs$phitrans, inputs$ncoef) %*% phiraw
  theta <- exp(matrix(inputs$wbasis, inputs$nweight) %*% phi)
  theta <- drop(theta / sum(theta))
  ksi <- plogis(ksilogit)
  c(ksi * theta, 1 - ksi)
}

test_that("the entry term at the start is sum r log S0(e), in both samplers and both arithmetics", {
  for (sampler in c("mhfrln_", "mhfr_")) {
    fx <- de_fixture(sampler)
    want <- -sum(fx$r * log(fx$s0e))
    expect_gt(abs(want), 0.05)
    for (opt in list(list(), list(log_powers = TRUE))) {
      plain <- de_start_logpost(sampler, fx$inputs, opt)
      truncated <- de_start_logpost(sampler, c(fx$inputs, list(basentry = fx$basentry)), opt)
      expect_equal(truncated - plain, want, tolerance = 1e-10,
                   label = paste(sampler, names(opt)))
    }
  }
})

test_that("with strata the entry term is each row's own stratum's, sum r log S0_k(e)", {
  for (sampler in c("mhfrln_", "mhfr_")) {
    fx <- de_fixture(sampler)
    a <- fx$inputs
    n <- a$nobs
    stratum <- rep_len(c(1L, 2L, 2L), n)
    p2 <- a$phiraw + c(0.4, -0.3, 0.2)[seq_along(a$phiraw)]
    k2 <- a$ksilogit - 0.7
    st <- c(a[setdiff(names(a), c("phiraw", "tau", "ksilogit"))],
            list(nstrata = 2L, stratum = stratum, phiraw = c(a$phiraw, p2),
                 tau = c(a$tau, a$tau), ksilogit = c(a$ksilogit, k2)))
    gam <- cbind(de_gam(a, a$phiraw, a$ksilogit), de_gam(a, p2, k2))
    s0e <- rowSums(fx$comp * t(gam[, stratum]))
    want <- -sum(fx$r * log(s0e))
    expect_gt(abs(want + sum(fx$r * log(fx$s0e))), 1e-3)  # the strata differ at entry
    for (opt in list(list(), list(log_powers = TRUE))) {
      plain <- de_start_logpost(sampler, st, opt)
      truncated <- de_start_logpost(sampler, c(st, list(basentry = fx$basentry)), opt)
      expect_equal(truncated - plain, want, tolerance = 1e-10,
                   label = paste(sampler, names(opt)))
    }
  }
})

test_that("the entries check the entry input's kind and length", {
  fx <- de_fixture("mhfrln_")
  bad <- list(list(fx$basentry[-1], "sampler input 'basentry' has length 47, not 48 \\(nobs \\* ncomp\\)"),
              list(as.integer(fx$basentry > 0.5), "sampler input 'basentry' must be double"))
  for (case in bad)
    expect_error(de_start_logpost("mhfrln_", c(fx$inputs, list(basentry = case[[1]]))),
                 case[[2]])
})

test_that("entry times of 0 in every row are the model without entry, bit for bit", {
  d <- de_data
  d$entry <- 0
  for (m in c("lognormal", "grid")) {
    a <- de_fit(m, data = d)
    b <- icfrail(icf_formula, data = d, frailty = m, chains = 2, iter = 200,
                 seed = 5, quiet = TRUE)
    expect_identical(icf_draws_of(a), icf_draws_of(b), label = m)
    expect_null(a$data$entry)
  }
})

test_that("under entry a fit does not depend on the row order or on the unit of time", {
  a <- de_fit("grid")
  b <- de_fit("grid", data = de_data[rev(seq_len(nrow(de_data))), ])
  expect_identical(icf_draws_of(b), icf_draws_of(a))
  k <- 2^-64
  c <- de_fit("grid", data = transform(de_data, left = left * k, right = right * k,
                                       entry = entry * k))
  expect_identical(icf_draws_of(c), icf_draws_of(a))
})

test_that("fits under entry run with both laws and both samplers, and entry moves the baseline", {
  for (m in c("lognormal", "grid")) for (s in c("default", "library")) {
    fit <- de_fit(m, sampler = s)
    expect_identical(fit$data$entry[order(fit$data$row_index)], de_data$entry)
    expect_true(all(is.finite(icf_pooled(fit, "sigma"))), label = paste(m, s))
  }
  expect_output(print(fit), sprintf("60 observations in 20 clusters; delayed entry: %d rows observed from a time after 0",
                                    sum(de_data$entry > 0)))
  # Conditioning on entry raises the hazard the data show before the left
  # ends: the baseline survival falls against the fit that ignores entry.
  a <- de_fit("lognormal", data = transform(de_data, entry = de_entry(de_data, 1)))
  b <- icfrail(icf_formula, data = de_data, chains = 2, iter = 200, seed = 5, quiet = TRUE)
  at <- function(fit) predict(fit, data.frame(x1 = 0, x2 = 0), times = 4,
                              frailty = "zero")$estimate
  expect_lt(at(a), at(b))
})

test_that("cluster log likelihoods under entry are the integral of the truncated likelihood", {
  fit <- de_fit("lognormal")
  ll <- loglik_clusters(fit)
  d <- 7L
  sigma <- res_draws(fit, "sigma")[d]
  for (c in which(vapply(split(fit$data$entry, fit$data$cluster), max, 0) > 0)[1:2]) {
    j <- which(fit$data$cluster == c)
    s0e <- res_lib_baseline(fit, d, fit$data$entry[j])$left
    eta <- drop(fit$data$xs[j, , drop = FALSE] %*% res_draws(fit, "beta_scaled")[d, ])
    lik <- function(b) vapply(b, function(v)
      exp(sum(lib_loglik(fit, d, j, v)) - sum(exp(eta + v) * log(s0e))), 0)
    want <- integrate(function(b) lik(b) * dnorm(b, 0, sigma), -12 * sigma, 12 * sigma,
                      rel.tol = 1e-12, subdivisions = 500L)$value
    expect_equal(unname(ll[d, c]), log(want), tolerance = 1e-7, label = paste("cluster", c))
  }
})

test_that("Surv(start, stop, status) is entry at start with right censoring or an event at stop", {
  d <- de_data
  d$t <- ifelse(is.na(d$right), d$left, d$right)
  d$ev <- as.integer(!is.na(d$right))
  # Events entered 0.3 after their last visit (later than t - resolution),
  # censored rows at their entry.
  d$start <- ifelse(d$ev == 1 & d$left > 0, d$left + 0.3, d$entry)
  # The same rows written as intervals with entry: an event at t with
  # resolution 1 is (max(t - 1, start), t], a censored row (t, Inf).
  d$l <- ifelse(d$ev == 1, pmax(d$t - 1, d$start), d$t)
  d$r <- ifelse(d$ev == 1, d$t, NA)
  for (m in c("lognormal", "grid")) {
    a <- icfrail(Surv(start, t, ev) ~ x1 + x2 + cluster(id), data = d, frailty = m,
                 resolution = 1, chains = 1, iter = 100, seed = 2, quiet = TRUE)
    b <- icfrail(Surv(l, r, type = "interval2") ~ x1 + x2 + cluster(id), data = d,
                 frailty = m, entry = d$start, chains = 1, iter = 100, seed = 2, quiet = TRUE)
    expect_identical(a$data[c("left", "right", "entry")], b$data[c("left", "right", "entry")])
    expect_identical(icf_draws_of(a), icf_draws_of(b), label = m)
  }
  events <- is.finite(a$data$right)
  expect_true(any(events & a$data$left == a$data$entry & a$data$right - a$data$left < 1))
})

test_that("entry times are refused with the argument, the reason and the rows", {
  d <- de_data
  late_rows <- which(d$left > 0)[c(2, 5)]
  d$late <- d$entry
  d$late[late_rows] <- d$left[late_rows] + 0.5
  d$word <- as.character(d$entry)
  d$gap <- d$entry
  d$gap[4] <- NA
  d$t <- ifelse(is.na(d$right), d$left, d$right)
  d$ev <- as.integer(!is.na(d$right))
  fit <- function(entry, formula = icf_formula, ...)
    icfrail(formula, data = d, entry = entry, chains = 1, iter = 20, quiet = TRUE, ...)
  cases <- list(
    list(quote(fit("late")), paste0("'entry': entry times after the left end of the interval .* in rows ",
                                    late_rows[1], ", ", late_rows[2], "$")),
    list(quote(fit("nothere")), "'entry': \"nothere\" is not a column of 'data'"),
    list(quote(fit("word")), "'entry': the column \"word\" is of class character; entry times must be numeric"),
    list(quote(fit(factor(d$entry))), "'entry': the vector is of class factor"),
    list(quote(fit(d$entry[-1])), "'entry': has 59 values; it needs one per row of 'data' \\(60\\)"),
    list(quote(fit(c("entry", "late"))), "'entry': must be the name of a column"),
    list(quote(fit("gap")), "'entry': missing entry times in row 4$"),
    list(quote(fit(replace(d$entry, 6, -1))), "'entry': negative entry times in row 6$"),
    list(quote(fit(replace(d$entry, 6, Inf))), "'entry': infinite entry times in row 6$"),
    list(quote(fit(ifelse(d$ev == 1, d$t, 0), Surv(t, ev) ~ x1 + cluster(id), resolution = 1)),
         "'entry': entry times at or after the exact event time in rows"),
    list(quote(fit(d$entry, Surv(entry, t + 1, ev) ~ x1 + cluster(id))),
         "'entry': give the entry times either as 'entry' or as the start of Surv\\(start, stop, status\\), not both"),
    list(quote(icfrail(Surv(t, entry, ev) ~ x1 + cluster(id), data = d, iter = 20, quiet = TRUE)),
         "'formula': entry \\(start\\) times not before the stop times .* in rows"))
  for (case in cases)
    expect_error(eval(case[[1]]), paste0("^icfrail\\(\\): ", case[[2]]),
                 label = paste(deparse(case[[1]]), collapse = ""))
  # A subset keeps the entry times of its rows.
  d$keep <- !seq_len(nrow(d)) %in% late_rows
  s <- icfrail(icf_formula, data = d, entry = "late", subset = keep, chains = 1,
               iter = 20, quiet = TRUE)
  expect_identical(sort(s$data$entry), sort(d$late[-late_rows]))
})

test_that("pp_check under entry: the PIT is of the truncated law, the curve check refuses", {
  skip_if_not_installed("ggplot2")
  skip_if_not_installed("bayesplot")
  fit <- de_fit("lognormal")
  expect_error(bayesplot::pp_check(fit), "under delayed entry .* use type = \"pit\"")
  # Given the cluster's frailty, F(L) = 1 - S(L) / S(e): 0 for a row whose
  # entry is its left end.
  f <- icfrail:::icf_interval_cdf(fit, 1:20, "fitted")
  at_entry <- fit$data$entry == fit$data$left
  expect_true(any(at_entry & fit$data$left > 0))
  expect_identical(unname(f$left[at_entry]), rep(0, sum(at_entry)))
  g <- icfrail:::icf_interval_cdf(fit, 1:20, "new")
  expect_identical(unname(g$left[at_entry]), rep(0, sum(at_entry)))
  expect_true(all(g$right >= g$left & g$right <= 1))
  expect_s3_class(bayesplot::pp_check(fit, type = "pit"), "ggplot")
  # Cox-Snell residuals accumulate the hazard from entry: 0 at the lower
  # end of a row that enters at its left end.
  res <- residuals(fit)[order(order(fit$data$row_index))]
  expect_identical(unname(res[at_entry, 1]), rep(0, sum(at_entry)))
  expect_true(all(res[!at_entry & fit$data$left > 0, 1] > 0))
})
