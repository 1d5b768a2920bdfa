# The default sampler's move of the Weibull anchor (src/common/anchor_move.h):
# its target against a posterior known without a sampler, and the outputs
# that evaluate the baseline with each draw's own anchor.

anchor_opts <- function(prior, start, logtime, ...)
  list(anchor_move = TRUE, anchor_prior = prior, anchor_start = start,
       anchor_logtime = logtime, ...)

test_that("without data each anchor keeps its prior", {
  prior <- c(0.3, 0.7, log(0.8), 0.4)
  for (sampler in c("mhfrln_", "mhfr_")) {
    v <- sp_no_data(sampler, niter = 30000L)
    res <- sp_run(sampler, v, anchor_opts(prior, c(0.3, 0.8), double(0)), 1)
    a <- matrix(res$anchorchain, 2L)
    expect_gt(res$anchoracc[2], 0)
    expect_gt(res$anchoracc[4], 0)
    # The move of mu against the frailties is tried once an iteration and
    # taken often.
    expect_equal(res$anchoracc[5], v$niter - 1L)
    expect_gt(res$anchoracc[6], res$anchoracc[5] / 10)
    expect_marginal(a[1, ], function(x) pnorm(x, prior[1], prior[2]),
                    paste(sampler, "mu"))
    expect_marginal(log(a[2, ]), function(x) pnorm(x, prior[3], prior[4]),
                    paste(sampler, "log scale"))
    # The move shifts the frailties with mu: their prior is kept only with
    # its density in the test right; the log-normal frailty over sigma is
    # standard normal whatever sigma.
    fr <- matrix(res$frailchain, v$nclus)
    if (sampler == "mhfrln_")
      expect_marginal(fr[1, ] / res$sigmachain, pnorm,
                      paste(sampler, "frailty / sigma"))
  }
})


# Forty intervals of Weibull times (shape 2, scale 1.5) and a baseline of two
# components: exp(-t), fixed, and the anchor, mixed by ksi; no covariates,
# no frailty.  With no weights to estimate, the posterior of (logit ksi, mu,
# log scale) of each stratum is three-dimensional, written out here on a
# grid: ksi (1 - ksi) (the kernel of ksi's prior on the logit scale) times
# the likelihood prod (S0(l) - S0(r)) / S0(e) times the anchor's normal
# priors.  The strata share nothing, so each has its own such posterior.
anchor_case <- function(entry, strata, niter = 30000L) {
  set.seed(11)
  n <- 40L
  t <- 1.5 * rexp(n)^(1 / 2)
  left <- floor(2 * t) / 2
  right <- ifelse(left >= 2.5, Inf, left + 0.5)
  e <- if (entry) ifelse(seq_len(n) %% 2L == 1L, left / 2, 0)
  st <- if (strata) rep(1:2, each = n / 2) else rep(1L, n)
  start <- c(0.2, 0.6)
  comp <- function(x) cbind(exp(-x), exp(-exp((log(x) - start[1]) / start[2])))
  isave <- seq.int(niter %/% 3L + 1L, niter, by = 2L)
  v <- list(niter = niter, isave = c(isave, 0L), nsave = length(isave),
            phiraw = double(0), phitrans = double(0), ncoef = 0L,
            phimean = double(0), wbasis = double(0), nweight = 1L, ncomp = 2L,
            ksilogit = 0, logsigma = 0, nclus = n, frail = rep(0, n),
            clussize = rep(1L, n), nobs = n, basleft = c(comp(left)),
            basright = c(comp(right)), xmat = double(0), ncov = 0L,
            beta = double(0), penmat = double(0), tau = 1)
  inputs <- icfrail:::icf_sampler_inputs("mhfrln_", v)
  if (entry) inputs$basentry <- c(comp(e))
  ns <- max(st)
  if (strata) {
    inputs$nstrata <- 2L
    inputs$stratum <- st
    inputs$ksilogit <- c(0, 0)
    inputs$tau <- c(1, 1)
  }
  prior <- c(0.2, 1, log(0.6), 0.5)
  list(inputs = inputs, left = left, right = right, e = e, st = st,
       prior = prior,
       options = anchor_opts(rep(prior, ns), rep(start, ns),
                             c(log(left), log(right), if (entry) log(e)),
                             no_frailty = TRUE, log_powers = TRUE))
}

# Posterior means of mu, log scale and ksi of the rows 'rows' by quadrature.
anchor_quadrature <- function(cs, rows) {
  kl <- seq(-8, 8, by = 0.2)
  g <- expand.grid(mu = seq(-4.5, 4.5, by = 0.04), ls = seq(-3.5, 2.5, by = 0.04))
  surv <- function(x) {
    a <- exp(-exp(outer(g$mu, log(x[rows]), function(m, u) u - m) / exp(g$ls)))
    list(a = a, c = exp(-x[rows]))
  }
  l <- surv(cs$left)
  r <- surv(cs$right)
  en <- if (!is.null(cs$e)) surv(cs$e)
  p <- cs$prior
  lpost <- matrix(0, length(kl), nrow(g))
  for (i in seq_along(kl)) {
    ksi <- 1 / (1 + exp(-kl[i]))
    mix <- function(s) sweep((1 - ksi) * s$a, 2L, ksi * s$c, "+")
    ll <- log(mix(l) - mix(r))
    if (!is.null(en)) ll <- ll - log(mix(en))
    lpost[i, ] <- rowSums(ll) + log(ksi) + log(1 - ksi) -
      0.5 * ((g$mu - p[1]) / p[2])^2 - 0.5 * ((g$ls - p[3]) / p[4])^2
  }
  w <- exp(lpost - max(lpost))
  w <- w / sum(w)
  # The grid holds the posterior: next to no mass on its edges (what lies
  # beyond moves a mean by less than a tenth of its Monte Carlo error).
  edge <- g$mu %in% range(g$mu) | g$ls %in% range(g$ls)
  expect_lt(sum(colSums(w)[edge]) + sum(w[c(1, length(kl)), ]), 1e-3)
  c(mu = sum(colSums(w) * g$mu), ls = sum(colSums(w) * g$ls),
    ksi = sum(rowSums(w) / (1 + exp(-kl))))
}

test_that("the anchor's posterior with the weights known is the quadrature's", {
  cases <- list(plain = c(entry = FALSE, strata = FALSE),
                entry = c(entry = TRUE, strata = FALSE),
                strata_entry = c(entry = TRUE, strata = TRUE))
  for (nm in names(cases)) {
    cs <- anchor_case(cases[[nm]][["entry"]], cases[[nm]][["strata"]])
    res <- lapply(1:2, function(s) {
      sp_seed("harrier", s)
      .Call(icfrail:::H_icf_mhfrln_entry$address, cs$inputs, cs$options)
    })
    ns <- max(cs$st)
    for (k in seq_len(ns)) {
      m <- anchor_quadrature(cs, which(cs$st == k))
      draws <- lapply(res, function(r) {
        a <- matrix(r$anchorchain, 2L * ns)
        cbind(mu = a[2L * k - 1L, ], ls = log(a[2L * k, ]),
              ksi = matrix(r$ksichain, ns)[k, ])
      })
      for (p in names(m)) {
        x <- sapply(draws, function(d) d[, p])
        expect_lt(abs(sp_z(x, m[[p]])), 4.5, label = paste(nm, "stratum", k, p))
      }
    }
  }
})

# Clustered data for the chains of the moves below: clusters of two with
# normal frailty terms (sd 0.8), a Weibull(2) time (a covariate of log hazard
# ratio 0.5 with with_x), inspected every half unit up to 2.5, and the
# components exp(-t) and the anchor at start = (mu, scale); the sampler's
# arguments for 20,000 iterations, the last two thirds saved every other one.
anchor_chain_data <- function(seed, nclus, with_x) {
  set.seed(seed)
  n <- 2L * nclus
  x <- if (with_x) rnorm(n) else numeric(n)
  f <- rep(rnorm(nclus, 0, 0.8), each = 2L)
  t <- 1.5 * (rexp(n) / exp(f + 0.5 * x))^(1 / 2)
  left <- floor(2 * t) / 2
  right <- ifelse(left >= 2.5, Inf, left + 0.5)
  start <- c(0.2, 0.6)
  comp <- function(x) cbind(exp(-x), exp(-exp((log(x) - start[1]) / start[2])))
  niter <- 20000L
  isave <- seq.int(niter %/% 3L + 1L, niter, by = 2L)
  v <- list(niter = niter, isave = c(isave, 0L), nsave = length(isave),
            phiraw = double(0), phitrans = double(0), ncoef = 0L,
            phimean = double(0), wbasis = double(0), nweight = 1L,
            ncomp = 2L, ksilogit = 0, logsigma = 0, nclus = nclus,
            frail = rep(0, nclus), clussize = rep(2L, nclus), nobs = n,
            basleft = c(comp(left)), basright = c(comp(right)),
            xmat = if (with_x) x else double(0), ncov = as.integer(with_x),
            beta = if (with_x) 0 else double(0), penmat = double(0), tau = 1)
  list(v = v, start = start, n = n, x = x, left = left, right = right)
}

# Twenty clusters of two Weibull times with frailties of sd 0.8 (log-normal
# frailty terms) on the baseline of anchor_case, fitted by both samplers:
# the chains with the move of mu against the frailties and without it have
# the same means (mu, log scale, ksi, sigma and the mean frailty) within
# their Monte Carlo errors.  The kernel without the move is the one checked
# against quadrature above and against the prior.
test_that("the move of mu against the frailties keeps the posterior", {
  d <- anchor_chain_data(5, 20L, FALSE)
  v <- d$v; start <- d$start; left <- d$left; right <- d$right; nclus <- 20L
  opts <- anchor_opts(c(0.2, 1, log(0.6), 0.5), start,
                      c(log(left), log(right)), log_powers = TRUE)
  for (sampler in c("mhfrln_", "mhfr_")) {
    vs <- v
    if (sampler == "mhfr_") {
      grid <- sp_no_data("mhfr_")
      vs <- c(v, grid[c("taufr", "ncoeffr", "phifrtrans", "phifrraw",
                        "phifrmean", "wbasisfr", "ngrid", "frgrid",
                        "penmatfr")])
    }
    draws <- function(shift) lapply(1:4, function(s) {
      r <- sp_run(sampler, vs, c(opts, list(anchor_shift = shift)), s)
      expect_equal(r$anchoracc[6] > 0, shift)
      a <- matrix(r$anchorchain, 2L)
      cbind(mu = a[1, ], ls = log(a[2, ]), ksi = r$ksichain,
            sigma = r$sigmachain,
            frail = colMeans(matrix(r$frailchain, nclus)))
    })
    z <- sp_chain_z(draws(TRUE), draws(FALSE))
    for (p in names(z))
      expect_lt(abs(z[[p]]), 4.5, label = paste(sampler, p))
  }
})

# The curve move of ksi with the anchor (anchor_curve_move) keeps the
# baseline at two reference log times and moves (logit ksi, mu, log scale)
# by a deterministic map whose Jacobian enters the test: with the single
# steps off and three curve moves an iteration it does most of the moving,
# so a wrong Jacobian or a map that is not its own reverse shows as a wrong
# prior without data (ksi uniform, each anchor coordinate normal) and as
# the wrong posterior against the quadrature above.
curve_ref <- function(left, right, st) {
  unlist(lapply(seq_len(max(st)), function(k) {
    u <- c(log(left[st == k]), log(right[st == k]))
    u <- quantile(u[is.finite(u)], c(0.25, 0.75), names = FALSE, type = 1)
    c(u, exp(-exp(u)))
  }))
}

test_that("the curve move of ksi and the anchor keeps prior and posterior", {
  prior <- c(0.3, 0.7, log(0.8), 0.4)
  curve <- list(anchor_ref = c(-0.5, 0.5, 0.8, 0.6, 0.4, 0.3),
                anchor_steps = 0L, anchor_curve_moves = 3L)
  for (sampler in c("mhfrln_", "mhfr_")) {
    v <- sp_no_data(sampler, niter = 30000L)
    res <- sp_run(sampler, v, c(anchor_opts(prior, c(0.3, 0.8), double(0)),
                                curve), 1)
    expect_equal(res$anchoracc[c(1, 7)], c(0L, 3L * (v$niter - 1L)))
    expect_gt(res$anchoracc[8], res$anchoracc[7] / 10)
    a <- matrix(res$anchorchain, 2L)
    expect_marginal(a[1, ], function(x) pnorm(x, prior[1], prior[2]),
                    paste(sampler, "curve: mu"))
    expect_marginal(log(a[2, ]), function(x) pnorm(x, prior[3], prior[4]),
                    paste(sampler, "curve: log scale"))
    expect_marginal(res$ksichain, punif, paste(sampler, "curve: ksi"))
  }
  for (strata in c(FALSE, TRUE)) {
    cs <- anchor_case(strata, strata)
    cs$options <- c(cs$options, curve)
    cs$options$anchor_ref <- curve_ref(cs$left, cs$right, cs$st)
    res <- lapply(1:2, function(s) {
      sp_seed("harrier", s)
      .Call(icfrail:::H_icf_mhfrln_entry$address, cs$inputs, cs$options)
    })
    ns <- max(cs$st)
    expect_gt(res[[1]]$anchoracc[8], res[[1]]$anchoracc[7] / 10)
    for (k in seq_len(ns)) {
      m <- anchor_quadrature(cs, which(cs$st == k))
      for (p in names(m)) {
        x <- sapply(res, function(r) {
          a <- matrix(r$anchorchain, 2L * ns)
          switch(p, mu = a[2L * k - 1L, ], ls = log(a[2L * k, ]),
                 ksi = matrix(r$ksichain, ns)[k, ])
        })
        expect_lt(abs(sp_z(x, m[[p]])), 4.5,
                  label = paste("curve, strata", strata, "stratum", k, p))
      }
    }
  }
})

# The move of sigma with the baseline and beta (anchor_sigma_move): a
# Gaussian proposal learnt in warm-up over (log sigma, logit ksi, mu, log
# scale, beta), the frailty terms following sigma (the log-normal model's
# frailties scaled, with their Jacobian).  Without data, with three such
# moves an iteration and no single steps of the anchor, each coordinate
# keeps its prior: sigma^2 inverse-gamma(3, 2), beta normal(0.5, 0.7^2), the
# anchor's normals, ksi uniform (and the log-normal frailties over sigma
# standard normal).
test_that("the move of sigma with the baseline and beta keeps the prior", {
  prior <- c(0.3, 0.7, log(0.8), 0.4)
  extra <- list(anchor_steps = 0L, anchor_sigma_moves = 3L,
                prior_sigma2 = c(3, 2), beta_prior_mean = 0.5,
                beta_prior_sd = 0.7)
  for (sampler in c("mhfrln_", "mhfr_")) {
    v <- sp_no_data(sampler, niter = 30000L)
    res <- sp_run(sampler, v, c(anchor_opts(prior, c(0.3, 0.8), double(0)),
                                extra), 1)
    expect_gt(res$anchoracc[9], 2 * v$niter)
    expect_gt(res$anchoracc[10], res$anchoracc[9] / 10)
    a <- matrix(res$anchorchain, 2L)
    lab <- function(p) paste(sampler, "sigma move:", p)
    expect_marginal(res$sigmachain, function(x)
      pgamma(1 / x^2, 3, rate = 2, lower.tail = FALSE), lab("sigma"))
    expect_marginal(res$betachain, function(x) pnorm(x, 0.5, 0.7), lab("beta"))
    expect_marginal(a[1, ], function(x) pnorm(x, prior[1], prior[2]), lab("mu"))
    expect_marginal(log(a[2, ]), function(x) pnorm(x, prior[3], prior[4]),
                    lab("log scale"))
    expect_marginal(res$ksichain, punif, lab("ksi"))
    if (sampler == "mhfrln_")
      expect_marginal(matrix(res$frailchain, v$nclus)[1, ] / res$sigmachain,
                      pnorm, lab("frailty / sigma"))
  }
})

# Its likelihood side: thirty clusters of two Weibull times with frailties
# of sd 0.8 and a covariate of log hazard ratio 0.5, on the baseline of
# anchor_case; the chains with two such moves an iteration and without any
# have the same means (mu, log scale, ksi, sigma, beta) within their Monte
# Carlo errors, for both samplers.  The kernel without the move is the one
# checked against quadrature and the prior above.
test_that("the move of sigma with the baseline and beta keeps the posterior", {
  d <- anchor_chain_data(8, 30L, TRUE)
  v <- d$v; start <- d$start; left <- d$left; right <- d$right; x <- d$x; nclus <- 30L
  opts <- c(anchor_opts(c(0.2, 1, log(0.6), 0.5), start,
                        c(log(left), log(right)), log_powers = TRUE),
            list(prior_sigma2 = c(3, 2)))
  for (sampler in c("mhfrln_", "mhfr_")) {
    vs <- v
    if (sampler == "mhfr_") {
      grid <- sp_no_data("mhfr_")
      vs <- c(v, grid[c("taufr", "ncoeffr", "phifrtrans", "phifrraw",
                        "phifrmean", "wbasisfr", "ngrid", "frgrid",
                        "penmatfr")])
    }
    draws <- function(moves) lapply(1:4, function(s) {
      r <- sp_run(sampler, vs, c(opts, list(anchor_sigma_moves = moves)), s)
      expect_equal(r$anchoracc[10] > 0, moves > 0)
      a <- matrix(r$anchorchain, 2L)
      cbind(mu = a[1, ], ls = log(a[2, ]), ksi = r$ksichain,
            sigma = r$sigmachain, beta = r$betachain)
    })
    z <- sp_chain_z(draws(2L), draws(0L))
    for (p in names(z))
      expect_lt(abs(z[[p]]), 4.5, label = paste(sampler, "sigma move:", p))
  }
})

test_that("predict's baseline is the mixture with each draw's own anchor", {
  fit <- icf_small_fit()
  ch <- fit$chains[[1]]
  expect_true(all(c("anchor_mu", "anchor_scale") %in% names(ch)))
  expect_gt(sd(ch$anchor_mu), 0)
  times <- c(0, 0.5, 2, 6)
  nd <- as.data.frame(t(fit$design$center))
  s <- predict(fit, newdata = nd, times = times, frailty = "zero",
               summary = FALSE)[, 1, ]
  comp <- fit$components
  gam <- icfrail:::icf_mixture_weights(fit)
  mu <- icfrail:::icf_pooled(fit, "anchor_mu")
  sc <- icfrail:::icf_pooled(fit, "anchor_scale")
  u <- log(times / comp$time_scale)
  ln <- pnorm(outer(u, comp$mu, "-") / comp$s, lower.tail = FALSE)
  anchor <- exp(-exp(outer(-mu, u, "+") / sc))
  s0 <- gam[, seq_len(comp$nweight)] %*% t(ln) + gam[, comp$ncomp] * anchor
  expect_equal(s, pmin(s0, 1), tolerance = 1e-12, ignore_attr = TRUE)
  expect_equal(s[, 1], rep(1, nrow(s)))
  # The fixed anchor gives another curve, so the test can tell them apart.
  fixed <- icfrail:::icf_components(fit, times) %*% t(gam)
  expect_gt(max(abs(t(fixed) - s)), 1e-4)
  # The summary, tidy() and the draws carry the anchor.
  expect_true(all(c("anchor_mu", "anchor_scale") %in%
                    tidy(fit, effects = "baseline")$term))
  expect_true("anchor_scale" %in% posterior::variables(as_draws(fit)))
  expect_match(paste(capture.output(prior_summary(fit)), collapse = "\n"),
               "Weibull anchor: mu ~ normal")
})

test_that("the library's sampler keeps its anchor fixed and has no anchor draws", {
  fit <- icfrail(icf_formula, data = icf_sim(), chains = 1, iter = 100, seed = 1,
                 quiet = TRUE, sampler = "library")
  expect_null(fit$chains[[1]]$anchor_mu)
  expect_null(fit$priors$anchor)
  expect_false("anchor_mu" %in% rownames(summary(fit)$table))
})

test_that("the entry refuses anchor options that do not fit the model", {
  v <- sp_no_data("mhfrln_", niter = 10L)
  run <- function(...) sp_run("mhfrln_", v, anchor_opts(...), 1)
  expect_error(run(c(0, 1, 0), c(0, 1), double(0)), "'anchor_prior' must hold 4")
  expect_error(run(c(0, 1, 0, 0.5), c(0, 1, 2), double(0)),
               "'anchor_start' must hold 2")
  expect_error(run(c(0, 1, 0, 0.5), c(0, 1), 1), "'anchor_logtime' must hold 0")
  expect_error(run(c(0, -1, 0, 0.5), c(0, 1), double(0)), "sds positive")
  expect_error(run(c(0, 1, 0, 0.5), c(0, 0), double(0)), "scale positive")
})
