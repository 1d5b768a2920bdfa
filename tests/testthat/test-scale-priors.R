# The joint scale move of sigma and the frailties, and the priors of the
# sampler entries, on problems whose posterior is known without a sampler:
#   - with no observations the posterior is the prior, so sigma^2 is
#     inverse-gamma(shape, scale), beta normal(mean, sd), and each precision
#     draw given its quadratic form is gamma(ncoef/2 + shape, rate + quad/2);
#   - with a fixed baseline (one component curve, no baseline coefficients,
#     no covariates) the posterior of sigma and the frailties of a few
#     clusters is a two-dimensional quadrature.
# Each mean is compared with its known value in units of its Monte Carlo
# standard error (posterior::mcse_mean over the chains).

# The helpers sp_run, sp_z, sp_no_data, ...: helper-posterior.R.

test_that("without data each prior is the posterior, and the precisions follow their full conditionals", {
  prior <- list(prior_sigma2 = c(4, 1.5), prior_tau = c(3, 2),
                prior_taufr = c(2.5, 0.7), beta_prior_mean = 0.7,
                beta_prior_sd = 0.4)
  cases <- list(
    lognormal = list(sampler = "mhfrln_", options = c(prior, scale_move = FALSE)),
    lognormal_scale_move = list(sampler = "mhfrln_",
                                options = c(prior, scale_move = TRUE)),
    grid = list(sampler = "mhfr_", options = prior))
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    v <- sp_no_data(cs$sampler)
    opt <- cs$options
    if (cs$sampler == "mhfr_") opt$scale_move <- NULL
    if (cs$sampler == "mhfrln_") opt$prior_taufr <- NULL
    runs <- lapply(1:2, function(s) sp_run(cs$sampler, v, opt, s))
    col <- function(f) sapply(runs, f)
    ns <- v$nsave
    # sigma^2 ~ inverse-gamma(4, 1.5): E log sigma^2 = log 1.5 - digamma(4).
    expect_lt(abs(sp_z(col(function(r) 2 * log(r$sigmachain)),
                       log(1.5) - digamma(4))), 4, label = nm)
    # beta ~ normal(0.7, 0.4^2).
    beta <- col(function(r) r$betachain)
    expect_lt(abs(sp_z(beta, 0.7)), 4, label = nm)
    expect_lt(abs(sp_z((beta - 0.7)^2, 0.16)), 4, label = nm)
    # tau given quad: gamma(ncoef/2 + 3, rate 2 + quad/2), so tau times that
    # rate is gamma(4, 1).
    u <- col(function(r) {
      raw <- matrix(r$phirawchain, ncol = 2L, byrow = TRUE)
      r$tauchain * (2 + sp_quad(raw, diag(2)) / 2)
    })
    expect_lt(abs(sp_z(u, 4)), 4, label = nm)
    if (cs$sampler == "mhfrln_") {
      # The frailties are normal(0, sigma^2): E f^2 = E sigma^2 = 1.5 / 3.
      f2 <- col(function(r) colMeans(matrix(r$frailchain, 5L)^2))
      expect_lt(abs(sp_z(f2, 0.5)), 4, label = nm)
    } else {
      # taufr given quadfr: gamma(ncoeffr/2 + 2.5, rate 0.7 + quadfr/2).
      ufr <- col(function(r) {
        raw <- matrix(r$phifrrawchain, ncol = 3L, byrow = TRUE)
        r$taufrchain * (0.7 + sp_quad(raw, v$wbasisfr) / 2)
      })
      expect_lt(abs(sp_z(ufr, 4)), 4, label = nm)
    }
    if (nm == "lognormal_scale_move") {
      expect_true(all(col(function(r) r$scaleacc) > 0.2 * v$niter))
      expect_length(runs[[1]]$scalestep, v$niter)
    }
  }
})

# sp_fixed_baseline(): eight clusters of two with a fixed baseline
# (helper-posterior.R).

# Posterior means of sigma, log sigma and the first frailty by quadrature:
# each cluster's likelihood integrated against its normal frailty density on
# [-6, 6] (the frailties' range in the sampler), then log sigma on a grid,
# with sigma^2 inverse-gamma(shape, scale) or the prior of log sigma whose
# log density is lp(s).
sp_quadrature <- function(v, shape, scale,
                          lp = function(s) -2 * shape * s - scale / exp(2 * s)) {
  fg <- seq(-6, 6, length.out = 2401L)
  sl <- matrix(v$basleft[seq_len(v$nobs)], 2L)
  sr <- matrix(v$basright[seq_len(v$nobs)], 2L)
  lik <- sapply(seq_len(v$nclus), function(c)
    apply(sapply(1:2, function(j)
      sl[j, c]^exp(fg) - sr[j, c]^exp(fg)), 1L, prod))       # grid x cluster
  s <- seq(-5, 2, length.out = 1401L)
  per_s <- sapply(exp(s), function(sig) {
    dens <- stats::dnorm(fg, 0, sig)
    m <- colSums(dens * lik)
    c(logm = sum(log(m)), f1 = sum(fg * dens * lik[, 1L]) / m[1L])
  })
  lw <- lp(s) + per_s["logm", ]
  w <- exp(lw - max(lw))
  w <- w / sum(w)
  c(sigma = sum(w * exp(s)), logsigma = sum(w * s), f1 = sum(w * per_s["f1", ]))
}

test_that("the scale and jump moves leave the posterior of sigma and the frailties as quadrature gives it", {
  v <- sp_fixed_baseline(30000L)
  truth <- sp_quadrature(v, 2, 0.5)
  moves <- list(none = list(), scale = list(scale_move = TRUE),
                scale_jump = list(scale_move = TRUE, jump_move = TRUE),
                jump = list(jump_move = TRUE))
  for (label in names(moves)) {
    opt <- c(list(prior_sigma2 = c(2, 0.5)), moves[[label]])
    runs <- lapply(1:2, function(s) sp_run("mhfrln_", v, opt, s))
    if (isTRUE(opt$jump_move))
      expect_true(all(sapply(runs, `[[`, "jumpacc") > 0.05 * v$niter))
    sig <- sapply(runs, `[[`, "sigmachain")
    f1 <- sapply(runs, function(r) matrix(r$frailchain, v$nclus)[1L, ])
    expect_lt(abs(sp_z(sig, truth[["sigma"]])), 4, label = label)
    expect_lt(abs(sp_z(log(sig), truth[["logsigma"]])), 4, label = label)
    expect_lt(abs(sp_z(f1, truth[["f1"]])), 4, label = label)
  }
})

# The log density of log sigma, s, under a prior on sigma itself, from R's
# own densities: that of sigma at exp(s) plus the Jacobian s.
sp_lp_logsigma <- function(family, scale, df = NA) function(s) {
  sigma <- exp(s)
  s + switch(family,
             "half-normal" = stats::dnorm(sigma, 0, scale, log = TRUE),
             "half-t" = stats::dt(sigma / scale, df, log = TRUE),
             "exponential" = stats::dexp(sigma, 1 / scale, log = TRUE))
}

sp_sigma_priors <- list(
  "half-normal" = list(option = list(prior_sigma_family = "half-normal", prior_sigma = c(0.7, 1)),
                       lp = sp_lp_logsigma("half-normal", 0.7)),
  "half-t" = list(option = list(prior_sigma_family = "half-t", prior_sigma = c(0.5, 3)),
                  lp = sp_lp_logsigma("half-t", 0.5, 3)),
  "exponential" = list(option = list(prior_sigma_family = "exponential", prior_sigma = c(0.6, 1)),
                       lp = sp_lp_logsigma("exponential", 0.6)))

test_that("the entries' log prior of a prior on sigma itself is R's density of log sigma", {
  # With no observations the starting log posterior changes with the start
  # of sigma only through its prior (and, in the log-normal model, the
  # frailties' normal density at their start 0, -nclus log sigma).
  s <- log(c(0.05, 0.4, 1.3, 6))
  for (sampler in c("mhfrln_", "mhfr_")) {
    v <- sp_no_data(sampler, niter = 1L)
    v$isave <- 0L
    v$nsave <- 0L
    for (fam in names(sp_sigma_priors)) {
      pr <- sp_sigma_priors[[fam]]
      start <- vapply(s, function(ls) {
        v$logsigma <- ls
        sp_run(sampler, v, pr$option, 1)$logpost_start
      }, 0)
      ref <- pr$lp(s)
      if (sampler == "mhfrln_") ref <- ref + v$nclus * stats::dnorm(0, 0, exp(s), log = TRUE)
      expect_equal(diff(start), diff(ref), tolerance = 1e-10, label = paste(sampler, fam))
    }
  }
  expect_error(sp_run("mhfrln_", sp_no_data("mhfrln_", 10L), list(prior_sigma_family = "half-t"), 1),
               "options 'prior_sigma_family' and 'prior_sigma' go together")
  expect_error(sp_run("mhfr_", sp_no_data("mhfr_", 10L),
                      list(prior_sigma_family = "gamma", prior_sigma = c(1, 1)), 1),
               "option 'prior_sigma_family' must be \"half-normal\", \"half-t\" or \"exponential\", not \"gamma\"")
  expect_error(sp_run("mhfr_", sp_no_data("mhfr_", 10L),
                      list(prior_sigma_family = "half-t", prior_sigma = c(1, 0)), 1),
               "option 'prior_sigma' must be two positive finite numbers")
})

test_that("without data sigma's draws follow a prior on sigma itself", {
  # The mean of sigma and the probability of lying below the prior median,
  # by quadrature of R's density of sigma.  The log-normal sampler keeps
  # every frailty in [-6, 6], so there sigma's density is the prior's times
  # P(|f| <= 6 | sigma)^nclus, which matters in the half-t prior's tail.
  truth <- function(fam, sampler, nclus) {
    dens <- function(x) exp(sp_sigma_priors[[fam]]$lp(log(x))) / x *
      if (sampler == "mhfrln_") (2 * stats::pnorm(6 / x) - 1)^nclus else 1
    int <- function(f) stats::integrate(f, 0, Inf, rel.tol = 1e-10)$value
    med <- switch(fam, "half-normal" = 0.7 * stats::qnorm(0.75),
                  "half-t" = 0.5 * stats::qt(0.75, 3), "exponential" = 0.6 * log(2))
    z <- int(dens)
    c(mean = int(function(x) x * dens(x)) / z,
      below = stats::integrate(dens, 0, med, rel.tol = 1e-10)$value / z, median = med)
  }
  runs <- list(list(sampler = "mhfrln_", moves = list(scale_move = FALSE)),
               list(sampler = "mhfrln_", moves = list(scale_move = TRUE, jump_move = TRUE)),
               list(sampler = "mhfr_", moves = list()),
               list(sampler = "mhfr_", moves = list(scale_move = TRUE, shape_moves = 2L)))
  for (fam in names(sp_sigma_priors)) for (r in runs) {
    v <- sp_no_data(r$sampler, niter = 30000L)
    tr <- truth(fam, r$sampler, v$nclus)
    sig <- sp_chains(r$sampler, v, c(sp_sigma_priors[[fam]]$option, r$moves),
                     function(x) x$sigmachain)
    lab <- paste(fam, r$sampler, length(r$moves))
    expect_lt(abs(sp_z(sig, tr[["mean"]])), 4, label = lab)
    expect_lt(abs(sp_z(sig < tr[["median"]], tr[["below"]])), 4, label = lab)
  }
})

test_that("with data, sigma and the frailties under a prior on sigma itself are as quadrature gives them", {
  v <- sp_fixed_baseline(30000L)
  moves <- list("half-normal" = list(), "half-t" = list(scale_move = TRUE),
                "exponential" = list(scale_move = TRUE, jump_move = TRUE))
  for (fam in names(moves)) {
    pr <- sp_sigma_priors[[fam]]
    truth <- sp_quadrature(v, lp = pr$lp)
    runs <- lapply(1:2, function(s) sp_run("mhfrln_", v, c(pr$option, moves[[fam]]), s))
    sig <- sapply(runs, `[[`, "sigmachain")
    f1 <- sapply(runs, function(r) matrix(r$frailchain, v$nclus)[1L, ])
    expect_lt(abs(sp_z(sig, truth[["sigma"]])), 4, label = fam)
    expect_lt(abs(sp_z(log(sig), truth[["logsigma"]])), 4, label = fam)
    expect_lt(abs(sp_z(f1, truth[["f1"]])), 4, label = fam)
  }
})

test_that("the scale move is off by default and takes one normal draw per iteration", {
  # 100 iterations: no gamma draw of tau yet, whose number of uniforms from
  # R's stream varies.
  v <- sp_fixed_baseline(100L)
  off <- sp_run("mhfrln_", v, list(), 5)
  after_off <- stats::rnorm(101L)
  expect_identical(sp_run("mhfrln_", v, list(scale_move = FALSE), 5), off)
  expect_length(off$scaleacc, 0L)
  on <- sp_run("mhfrln_", v, list(scale_move = TRUE), 5)
  # One normal more in each of iterations 2 to 100, so R's stream has run 99
  # normals further.
  expect_identical(stats::rnorm(2L), after_off[100:101])
  expect_false(identical(on$frailchain, off$frailchain))
  expect_gt(on$scaleacc, 0L)
  # The jump move: three jumps of 1 + nclus normals each per iteration.
  sp_run("mhfrln_", v, list(), 5)
  after_jump <- stats::rnorm(99L * 27L + 2L)
  jump <- sp_run("mhfrln_", v, list(jump_move = TRUE), 5)
  expect_identical(stats::rnorm(2L), after_jump[99L * 27L + 1:2])
  expect_length(jump$jumpacc, 1L)
  expect_length(off$jumpacc, 0L)
  # Thinned traces: its step at each save and at the end, like the others'.
  thin <- sp_run("mhfrln_", v, list(scale_move = TRUE, thin_traces = TRUE), 5)
  expect_identical(thin$scalestep[v$nsave + 1L], on$scalestep[v$niter])
  expect_identical(thin$scalestep[seq_len(v$nsave)],
                   on$scalestep[v$isave[seq_len(v$nsave)]])
})

# The jump move's proposal comes from the first two derivatives of each
# cluster's log likelihood in its frailty; against central differences of
# sum_j log(S_l^r_j - S_r^r_j), r_j = exp(b + xb_j), with the ends the data
# make common: an open interval (S_r = 0), a left end at 0 (S_l = 1), an
# exact event (a very short interval), a long interval.
test_that("the cluster log-likelihood derivatives match finite differences", {
  sl <- c(1, 0.8, 0.6, 0.6, 0.9, 1, 0.3, 0.95)
  sr <- c(0, 0, 0.6 * (1 - 1e-5), 0.2, 0.4, 0.5, 0, 0.95 * (1 - 1e-4))
  xb <- c(0.3, -0.4, 1.1, 0, -1.5, 0.2, 0.7, -0.2)
  size <- c(2L, 1L, 3L, 0L, 2L)
  cl <- rep(seq_along(size), size)
  lik <- function(b) vapply(seq_along(size), function(c) {
    j <- which(cl == c)
    r <- exp(b[c] + xb[j])
    sum(log(sl[j]^r - sr[j]^r))
  }, 0)
  for (b in list(rep(0, 5), c(1.3, -2, 0.4, 5, -0.7))) {
    d <- .Call(icfrail:::H_icf_cluster_derivs$address, b, size, xb, sl, sr)
    expect_equal(d[[1L]], (lik(b + 1e-5) - lik(b - 1e-5)) / 2e-5,
                 tolerance = 1e-6)
    expect_equal(d[[2L]], (lik(b + 1e-3) - 2 * lik(b) + lik(b - 1e-3)) / 1e-6,
                 tolerance = 1e-4)
    # each term is concave in the frailty
    expect_true(all(d[[2L]] <= 0))
  }
})
