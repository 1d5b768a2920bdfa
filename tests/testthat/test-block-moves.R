# The block moves of the baseline and the grid (options "baseline_block",
# "block_adapt", "phiraw_null", "phifrraw_null" of the entries): on a model
# whose likelihood ignores the baseline's weights, their posterior is the
# prior, whose marginals of
# tau and ksi are known; the grid's taufr must keep its gamma full
# conditional.  And the options reach the entries only for the default
# sampler, checked for their sizes.

# The fixture of the samplers' tests with every component curve equal at
# each interval end: the baseline, a mixture of them, is then the same
# whatever its weights, and the likelihood does not depend on phiraw or
# ksi.  Events in (0, t] with S0(t) = 0.5 alternate with observations
# right-censored there, so that the relative hazards stay bounded.
flat_fixture <- function() {
  fx <- model_fixture(seed = 3, nobs = 12L, nclus = 4L, ncoef = 6L,
                      nweight = 8L, ncov = 0L, ncoeffr = 8L)
  event <- seq_len(fx$nobs) %% 2L == 1L
  fx$basleft[] <- ifelse(event, 1, 0.5)
  fx$basright[] <- ifelse(event, 0.5, 0)
  fx
}

block_options <- function(fx, grid, adapt) {
  o <- list(baseline_block = TRUE, block_adapt = as.integer(adapt),
            prior_tau = c(2, 1),
            phiraw_null = icfrail:::icf_null_projection(fx$penmat, fx$phitrans),
            phiraw_flat = icfrail:::icf_flat_projection(fx$phitrans))
  if (grid) {
    o$grid_level <- TRUE
    o$phifrraw_null <- icfrail:::icf_null_projection(fx$penmatfr, fx$phifrtrans)
    o$phifrraw_flat <- icfrail:::icf_flat_projection(fx$phifrtrans)
  }
  o
}

run_flat <- function(sampler, niter = 30000L, thin = 5L, adapt = 5000L,
                     options = NULL) {
  fx <- flat_fixture()
  grid <- sampler == "mhfr_"
  isave <- seq(adapt + thin, niter, by = thin)
  args <- if (grid) kestrel_args(fx, niter, isave) else harrier_args(fx, niter, isave)
  if (is.null(options)) options <- block_options(fx, grid, adapt)
  entry_seed(if (grid) "kestrel" else "harrier", 11)
  res <- call_entry(sampler, entry_inputs(sampler, args), options)
  list(res = res, fx = fx, nsave = length(isave))
}

# The penalty's quadratic form of raw coefficients, as the samplers form
# it: phi = mean + trans raw (the constant of the standardisation is in the
# penalty's null space).
quad_of <- function(raw, trans, mean, pen) {
  u <- sweep(raw %*% t(trans), 2, mean, "+")
  rowSums((u %*% pen) * u)
}

# Whether draws x agree with the distribution function cdf: the fractions
# below three quantiles, within 4.5 Monte Carlo errors from their effective
# sample size.
expect_marginal <- function(x, cdf, label) {
  p <- cdf(x)
  for (q in c(0.1, 0.5, 0.9)) {
    below <- as.double(p < q)
    se <- sqrt(q * (1 - q) / posterior::ess_basic(below))
    expect_lt(abs(mean(below) - q) / se, 4.5, label = paste(label, "at", q))
  }
}

test_that("where the likelihood ignores the baseline's weights the block moves leave tau and ksi at their prior", {
  for (sampler in c("mhfrln_", "mhfr_")) {
    run <- run_flat(sampler)
    res <- run$res
    fx <- run$fx
    expect_gt(res$blockacc[2], 0)
    expect_gt(res$blockacc[4], 0)
    # tau's prior gamma(2, 1) and the penalty of rank ncoef - 2 leave tau
    # gamma(2 + 2/2, 1) once phi is integrated out; ksi is uniform.
    expect_marginal(res$tauchain, function(t) pgamma(t, 3, 1),
                    paste(sampler, "tau"))
    expect_marginal(res$ksichain, identity, paste(sampler, "ksi"))
    # Given tau, tau quad is chi-squared on the penalty's rank.
    raw <- t(matrix(res$phirawchain, fx$ncoef, run$nsave))
    tq <- res$tauchain * quad_of(raw, fx$phitrans, fx$phimean, fx$penmat)
    expect_marginal(tq, function(v) pchisq(v, fx$ncoef - 2L),
                    paste(sampler, "tau quad"))
  }
})

test_that("the baseline's block moves repeated within an iteration keep tau and ksi at their prior", {
  fx <- flat_fixture()
  opt <- c(block_options(fx, TRUE, 5000L), baseline_block_repeats = 3L)
  run <- run_flat("mhfr_", options = opt)
  res <- run$res
  # three tries of each move per iteration from iteration 101 on
  expect_identical(res$blockacc[1L], 3L * (30000L - 100L))
  expect_marginal(res$tauchain, function(t) pgamma(t, 3, 1), "tau")
  expect_marginal(res$ksichain, identity, "ksi")
})

test_that("the grid's moves keep taufr's gamma full conditional", {
  run <- run_flat("mhfr_")
  res <- run$res
  fx <- run$fx
  expect_gt(res$frblockacc[2], 0)
  expect_gt(res$frblockacc[4], 0)
  raw <- t(matrix(res$phifrrawchain, fx$ncoeffr, run$nsave))
  rate <- quad_of(raw, fx$phifrtrans, fx$phifrmean, fx$penmatfr) / 2 + 1
  # taufr | phifr ~ gamma(ncoeffr/2 + 1, rate): its probability integral
  # transform is uniform.
  expect_marginal(pgamma(res$taufrchain, fx$ncoeffr / 2 + 1, rate), identity,
                  "taufr given phifr")
  # Along the flat direction nu only the bounds [-20, 20] of phifrraw act,
  # so given the rest the level nu' phifrraw is uniform where they allow.
  nu <- solve(fx$phifrtrans, rep(1, fx$ncoeffr))
  nu <- nu / sqrt(sum(nu^2))
  t <- drop(raw %*% nu)
  w <- raw - outer(t, nu)
  ends <- cbind((-20 - w) / rep(nu, each = nrow(w)), (20 - w) / rep(nu, each = nrow(w)))
  k <- fx$ncoeffr
  lo <- apply(pmin(ends[, 1:k], ends[, k + 1:k]), 1, max)
  hi <- apply(pmax(ends[, 1:k], ends[, k + 1:k]), 1, min)
  expect_marginal((t - lo) / (hi - lo), identity, "level of phifrraw")
})

test_that("the block moves are the default sampler's, checked for their sizes", {
  data(caries, package = "icfrail", envir = environment())
  f <- Surv(left, right, type = "interval2") ~ sex + cluster(id)
  for (law in c("lognormal", "grid")) {
    fit <- icfrail(f, data = caries, frailty = law, chains = 1, iter = 600,
                   seed = 3, quiet = TRUE)
    rate <- fit$chains[[1]]$acceptance
    moves <- c("tau_scale", "phiraw_block",
               if (law == "grid") c("taufr_scale", "phifrraw_block"))
    expect_true(all(moves %in% names(rate)), label = law)
    expect_true(all(unlist(rate[moves]) > 0.05 & unlist(rate[moves]) < 0.9),
                label = law)
    expect_true(all(moves %in% summary(fit)$acceptance$block), label = law)
    lib <- icfrail(f, data = caries, frailty = law, chains = 1, iter = 600,
                   seed = 3, quiet = TRUE, sampler = "library")
    expect_false(any(grepl("_scale$|_block$", names(lib$chains[[1]]$acceptance))))
  }
  fx <- flat_fixture()
  bad <- list(
    list(opt = list(phiraw_null = diag(3)), what = "phiraw_null"),
    list(opt = list(phiraw_null = NULL), what = "phiraw_null"),
    list(opt = list(phifrraw_null = diag(2)), what = "phifrraw_null"),
    list(opt = list(phiraw_flat = diag(c(1, NA, 1, 1, 1, 1))), what = "phiraw_flat"),
    list(opt = list(block_adapt = -1L), what = "block_adapt"),
    list(opt = list(baseline_block_repeats = 0L), what = "baseline_block_repeats"))
  for (b in bad) {
    o <- modifyList(block_options(fx, TRUE, 50L), b$opt)
    if ("phiraw_null" %in% names(b$opt) && is.null(b$opt$phiraw_null))
      o["phiraw_null"] <- list(NULL)
    args <- kestrel_args(fx, 60L, 60L)
    expect_error(call_entry("mhfr_", entry_inputs("mhfr_", args), o),
                 b$what, label = b$what)
  }
})

test_that("the projections onto a penalty's free directions are those of its null space", {
  n <- 7L
  proj <- function(b) b %*% solve(crossprod(b), t(b))
  x <- seq_len(n)
  trans <- diag(n) + outer(x, x, function(i, j) 0.05 * sin(i + 2 * j))
  cases <- list(
    list(pen = crossprod(diff(diag(n))), trans = diag(n),
         free = proj(matrix(1, n, 1))),
    list(pen = crossprod(diff(diag(n), differences = 2)), trans = diag(n),
         free = proj(cbind(1, x))),
    # On coefficients mapped by trans, the free directions are those that
    # trans maps into the null space.
    list(pen = crossprod(diff(diag(n), differences = 2)), trans = trans,
         free = proj(solve(trans, cbind(1, x)))))
  for (k in seq_along(cases)) {
    cs <- cases[[k]]
    expect_equal(icfrail:::icf_null_projection(cs$pen, cs$trans), cs$free,
                 tolerance = 1e-10, label = paste("case", k))
  }
})

test_that("along the flat projection's range the baseline's weights do not change", {
  fx <- model_fixture(seed = 5, ncoef = 6L, nweight = 8L)
  flat <- icfrail:::icf_flat_projection(fx$phitrans)
  expect_equal(qr(flat)$rank, 1L)
  v <- flat %*% rnorm(fx$ncoef)
  weights <- function(raw)
    icfrail:::icf_softmax_weights(matrix(raw, 1), fx$phitrans, fx$phimean,
                                  fx$wbasis)
  expect_equal(weights(fx$phiraw + 3 * v), weights(fx$phiraw), tolerance = 1e-12)
  # and a direction outside it does change them
  w <- (diag(fx$ncoef) - flat) %*% rnorm(fx$ncoef)
  expect_gt(max(abs(weights(fx$phiraw + w) - weights(fx$phiraw))), 1e-3)
})
