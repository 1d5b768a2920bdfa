# The default sampler's moves along the lines where the likelihood is flat:
# the interweaving move of a cluster-level coefficient against the
# frailties, and the grid model's scale move with the frailty terms held.
# The known answer: with observations that carry no information (every
# interval (0, Inf), so each likelihood term is log(1 - 0) = 0 whatever the
# linear predictor) the posterior is the prior, under which beta, sigma and
# the frailties are independent: beta normal(0.7, 0.4^2), sigma^2
# inverse-gamma(4, 1.5), the log-normal frailties normal(0, sigma^2).  A
# move that shifts beta against the frailties with a wrong conditional, or
# scales sigma with a wrong Jacobian, moves these moments or ties beta to
# the frailties.  Means are compared in units of their Monte Carlo standard
# error (sp_z, test-scale-priors.R's helpers).

iw_flat <- function(sampler, niter = 40000L, nclus = 6L) {
  clussize <- rep(2L, nclus)
  nobs <- sum(clussize)
  x <- rep_len(c(-1.3, -0.5, 0, 0.4, 0.8, 1.6), nclus)
  v <- sp_no_data(sampler, niter = niter, nclus = length(clussize))
  v$clussize <- clussize
  v$nobs <- nobs
  v$basleft <- matrix(1, nobs, 3L)
  v$basright <- matrix(0, nobs, 3L)
  # column 1 constant within each cluster, as the design would give it
  v$xmat <- matrix(rep(x, clussize), nobs, 1L)
  v
}

iw_prior <- list(prior_sigma2 = c(4, 1.5), beta_prior_mean = 0.7,
                 beta_prior_sd = 0.4)

test_that("without information in the data the interweaving and scale moves keep the prior", {
  cases <- list(
    lognormal_shift = list(sampler = "mhfrln_", moves = list(shift_columns = 1L)),
    lognormal_all = list(sampler = "mhfrln_",
                         moves = list(shift_columns = 1L, scale_move = TRUE,
                                      jump_move = TRUE, frail_limit = 20)),
    grid_shift = list(sampler = "mhfr_", moves = list(shift_columns = 1L)),
    grid_all = list(sampler = "mhfr_",
                    moves = list(shift_columns = 1L, scale_move = TRUE,
                                 shape_moves = 2L)))
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    v <- iw_flat(cs$sampler)
    runs <- lapply(1:2, function(s)
      sp_run(cs$sampler, v, c(iw_prior, cs$moves), s))
    col <- function(f) sapply(runs, f)
    expect_true(all(col(function(r) r$shiftacc) > 0.2 * v$niter), label = nm)
    beta <- col(function(r) r$betachain)
    expect_lt(abs(sp_z(beta, 0.7)), 4, label = nm)
    expect_lt(abs(sp_z((beta - 0.7)^2, 0.16)), 4, label = nm)
    expect_lt(abs(sp_z(col(function(r) 2 * log(r$sigmachain)),
                       log(1.5) - digamma(4))), 4, label = nm)
    # The frailty terms along the shifted column, sum_c x_c b_c, are
    # independent of beta: their product has mean 0.
    xc <- v$xmat[cumsum(v$clussize), 1L]
    terms <- function(r) {
      f <- matrix(r$frailchain, v$nclus)
      if (cs$sampler == "mhfr_") {
        # b_c = sigma (frail_c - frmean) / frsd; by the grid's symmetry the
        # posterior of frmean is centred on 0 and frsd near 1, so the
        # product's mean is 0 on the grid scale too.
        f <- sweep(f, 2L, r$sigmachain, `*`)
      }
      colSums(xc * f)
    }
    expect_lt(abs(sp_z(col(function(r) (r$betachain - 0.7) * terms(r)), 0)),
              4, label = nm)
    if (cs$sampler == "mhfrln_") {
      # E f^2 = E sigma^2 = 1.5 / 3.
      f2 <- col(function(r) colMeans(matrix(r$frailchain, v$nclus)^2))
      expect_lt(abs(sp_z(f2, 0.5)), 4, label = nm)
    }
    if (!is.null(cs$moves$shape_moves))
      expect_true(all(col(function(r) sum(r$shapeacc)) > 0.1 * v$niter), label = nm)
    if (isTRUE(cs$moves$scale_move))
      expect_true(all(col(function(r) r$scaleacc) > 0.1 * v$niter), label = nm)
  }
})

test_that("the grid model's frailties and shape keep their distribution under the scale, interweaving and shape moves", {
  # No closed form for the grid frailties' spread or the grid's shape: the
  # library's chain, with none of the moves, is the reference, in units of
  # the two chains' joint Monte Carlo error.  Thirty clusters, so that the
  # frailties weigh on the shape.
  v <- iw_flat("mhfr_", nclus = 30L)
  moments <- function(opt) lapply(1:2, function(s) {
    r <- sp_run("mhfr_", v, c(iw_prior, opt), s)
    raw <- matrix(r$phifrrawchain, 3L)
    cbind(f2 = colMeans(matrix(r$frailchain, v$nclus)^2),
          tail = raw[1L, ] - raw[2L, ])
  })
  with_moves <- moments(list(shift_columns = 1L, scale_move = TRUE,
                             shape_moves = 2L))
  without <- moments(list())
  for (m in c("f2", "tail")) {
    a <- sapply(with_moves, function(x) x[, m])
    b <- sapply(without, function(x) x[, m])
    z <- (mean(a) - mean(b)) /
      sqrt(posterior::mcse_mean(a)^2 + posterior::mcse_mean(b)^2)
    expect_lt(abs(z), 4, label = m)
  }
})

test_that("the joint interweaving move of collinear cluster-level coefficients keeps the prior", {
  # Two cluster-level columns correlated at about 0.96 across the thirty
  # clusters; the prior makes the coefficients independent normals, and
  # the frailties keep their grid distribution, which the library's chain
  # gives.  A wrong ratio of the joint move (the frailties shifted by the
  # wrong sum, a coefficient's prior left out) moves the coefficients'
  # moments, ties them together or to the frailties.
  v <- iw_flat("mhfr_", nclus = 30L)
  x1 <- v$xmat[, 1L]
  x2 <- 0.8 * x1 + rep(rep_len(c(0.3, -0.2, 0.1), v$nclus), v$clussize)
  v$xmat <- cbind(x1, x2)
  v$ncov <- 2L
  v$beta <- c(0, 0)
  prior <- list(prior_sigma2 = c(4, 1.5), beta_prior_mean = c(0.7, -0.3),
                beta_prior_sd = c(0.4, 0.6))
  joint <- list(shift_columns = 1:2, shift_block_moves = 3L,
                block_adapt = as.integer(v$niter %/% 3L))
  f2 <- function(r) colMeans(matrix(r$frailchain, v$nclus)^2)
  runs <- lapply(1:2, function(s) sp_run("mhfr_", v, c(prior, joint), s))
  for (r in runs) {
    expect_length(r$shiftblockmade, 1L)
    expect_gt(r$shiftblockacc, 0.1 * r$shiftblockmade)
    expect_gt(r$shiftblockmade, v$niter)
  }
  beta <- lapply(1:2, function(k) sapply(runs, function(r) matrix(r$betachain, 2L)[k, ]))
  expect_lt(abs(sp_z(beta[[1]], 0.7)), 4)
  expect_lt(abs(sp_z(beta[[2]], -0.3)), 4)
  expect_lt(abs(sp_z((beta[[1]] - 0.7)^2, 0.16)), 4)
  expect_lt(abs(sp_z((beta[[2]] + 0.3)^2, 0.36)), 4)
  expect_lt(abs(sp_z((beta[[1]] - 0.7) * (beta[[2]] + 0.3), 0)), 4)
  expect_lt(abs(sp_z(sapply(runs, function(r) 2 * log(r$sigmachain)),
                     log(1.5) - digamma(4))), 4)
  lib <- lapply(3:4, function(s) sp_run("mhfr_", v, prior, s))
  a <- sapply(runs, f2)
  b <- sapply(lib, f2)
  expect_lt(abs((mean(a) - mean(b)) /
                  sqrt(posterior::mcse_mean(a)^2 + posterior::mcse_mean(b)^2)), 4)
  # with one shifted column, or without the option, the joint move is idle
  expect_length(sp_run("mhfr_", v, c(prior, joint[-1L], shift_columns = 1L), 1)$shiftblockacc, 0L)
  expect_length(sp_run("mhfr_", v, c(prior, joint[-2L]), 1)$shiftblockacc, 0L)
  expect_error(sp_run("mhfr_", v, list(shift_block_moves = -1L), 1), "shift_block_moves")
})

test_that("on informative clusters the joint interweaving move gives the library's posterior", {
  # Eight clusters of two with the fixed baseline exp(-t) (sp_fixed_baseline)
  # and two cluster-level covariates whose coefficients correlate at -0.82;
  # the likelihood is unchanged only along the line of the true shift, so a
  # frailty moved by the wrong sum moves the coefficients and sigma.
  v <- sp_fixed_baseline(40000L)
  g <- sp_no_data("mhfr_", niter = 10L, nclus = v$nclus)
  own <- c("taufr", "ncoeffr", "phifrtrans", "phifrraw", "phifrmean",
           "wbasisfr", "ngrid", "frgrid", "penmatfr")
  v[own] <- g[own]
  x1 <- c(-1.2, -0.6, -0.2, 0, 0.3, 0.5, 0.9, 1.4)
  x2 <- 0.9 * x1 + c(0.2, -0.1, 0.15, -0.2, 0.1, -0.15, 0.05, 0)
  v$xmat <- cbind(rep(x1, each = 2L), rep(x2, each = 2L))
  v$ncov <- 2L
  v$beta <- c(0, 0)
  prior <- list(prior_sigma2 = c(4, 1.5), beta_prior_mean = c(0, 0),
                beta_prior_sd = c(1, 1))
  joint <- list(shift_columns = 1:2, shift_block_moves = 3L,
                block_adapt = as.integer(v$niter %/% 3L))
  summ <- function(opt, seeds) lapply(seeds, function(s) {
    r <- sp_run("mhfr_", v, c(prior, opt), s)
    b <- matrix(r$betachain, 2L)
    f <- matrix(r$frailchain, v$nclus)
    structure(cbind(b1 = b[1L, ], b2 = b[2L, ], logsigma = log(r$sigmachain),
                    term1 = r$sigmachain * f[1L, ], f2 = colMeans(f^2)),
              acc = r$shiftblockacc / r$shiftblockmade)
  })
  on <- summ(joint, 1:4)
  z <- sp_chain_z(on, summ(list(), 5:8))
  for (m in names(z)) expect_lt(abs(z[[m]]), 4, label = m)
  for (x in on) expect_gt(attr(x, "acc"), 0.1)
})

test_that("shifted columns must be cluster-level columns of xmat", {
  v <- iw_flat("mhfrln_", niter = 20L)
  inputs <- icfrail:::icf_sampler_inputs("mhfrln_", v)
  call <- function(opt) .Call(icfrail:::H_icf_mhfrln_entry$address, inputs, opt)
  cases <- list(
    list(list(shift_columns = 1), "'shift_columns' must be an integer vector"),
    list(list(shift_columns = 2L), "2 is not a column of xmat (1 to 1)"),
    list(list(shift_columns = NA_integer_), "is not a column of xmat"),
    list(list(shift_columns = c(1L, 1L)), "column 1 is given twice"),
    list(list(frail_limit = 0), "'frail_limit' must be one positive finite"))
  for (cs in cases) expect_error(call(cs[[1]]), cs[[2]], fixed = TRUE)
  # a column that varies within cluster 3
  inputs$xmat[6L] <- inputs$xmat[6L] + 1e-9
  expect_error(call(list(shift_columns = 1L)),
               "column 1 is not constant within cluster 3", fixed = TRUE)
  k <- icfrail:::icf_sampler_inputs("mhfr_", iw_flat("mhfr_", niter = 20L))
  k$xmat[2L] <- 5
  expect_error(.Call(icfrail:::K_icf_mhfr_entry, k, list(shift_columns = 1L)),
               "column 1 is not constant within cluster 1", fixed = TRUE)
})

test_that("the design's cluster-level columns are those constant within every cluster", {
  x <- cbind(a = c(1, 1, 2, 2, 2, 3), b = c(1, 2, 3, 3, 3, 4),
             c = c(0, 0, 5, 5, 5, 0), d = c(7, 7, 7, 8, 8, 8))
  cases <- list(
    list(clussize = c(2L, 3L, 1L), cols = c(1L, 3L)),
    list(clussize = c(3L, 3L), cols = 4L),      # only d is the clusters'
    list(clussize = rep(1L, 6L), cols = 1:4),   # every column, one row each
    list(clussize = 6L, cols = integer(0)))
  for (cs in cases)
    expect_identical(icfrail:::icf_cluster_level(x, cs$clussize), cs$cols,
                     label = paste(cs$clussize, collapse = ","))
  expect_identical(icfrail:::icf_cluster_level(x[, 0L, drop = FALSE], 6L),
                   integer(0))
})

test_that("default fits shift the cluster-level coefficients and the library's do not", {
  data("caries", package = "icfrail", envir = environment())
  f <- Surv(left, right, type = "interval2") ~ sex + age + sealant +
    cluster(id)
  for (law in c("lognormal", "grid")) {
    fit <- icfrail(f, data = caries, frailty = law, chains = 1, iter = 300,
                   seed = 3, quiet = TRUE)
    ch <- fit$chains[[1]]
    # sex and age are the child's, sealant the tooth's
    expect_length(ch$accepted$shift, 2L)
    expect_true(all(ch$accepted$shift > 0L))
    expect_false(is.null(ch$accepted$scale))
    lib <- icfrail(f, data = caries, frailty = law, chains = 1, iter = 300,
                   seed = 3, quiet = TRUE, sampler = "library")
    expect_null(lib$chains[[1]]$accepted$shift)
    expect_null(lib$chains[[1]]$accepted$scale)
  }
})

test_that("after an idle warm-up the jump move runs only in every jump_every-th iteration, with its draws", {
  # 100 iterations: no gamma draw of tau yet, whose number of uniforms from
  # R's stream varies.  Adaptation ends at iteration 33.
  v <- sp_fixed_baseline(100L)
  # frailties held in [-0.001, 0.001]: no jump can land inside
  idle <- list(jump_move = TRUE, jump_every = 10L, frail_limit = 0.001)
  sp_run("mhfrln_", v, idle[-1L], 5)
  runs <- 31L + 7L  # iterations 2 to 32, then 40, 50, ..., 100
  after_off <- stats::rnorm(runs * 27L + 2L)
  every <- sp_run("mhfrln_", v, idle, 5)
  # three jumps of 1 + nclus normals each in every run
  expect_identical(stats::rnorm(2L), after_off[runs * 27L + 1:2])
  expect_identical(every$jumpacc, 0L)
  expect_identical(every$jumpmade, 3L * runs)
  # where it accepts during warm-up it runs in every iteration
  all <- sp_run("mhfrln_", v, list(jump_move = TRUE, jump_every = 10L), 5)
  expect_gt(all$jumpacc, 0L)
  expect_identical(all$jumpmade, 3L * 99L)
  expect_error(sp_run("mhfrln_", v, list(jump_every = 0L), 5),
               "'jump_every' must be a whole number of at least 1", fixed = TRUE)
})

# Eight clusters of two with the fixed baseline exp(-t) of
# sp_fixed_baseline() but frailties of sd 3, so that the clusters with the
# earliest events hold frailties beyond 6 (intervals (0, 0.5] say only that
# the frailty is large): the log-normal library's clamp at [-6, 6] is felt
# there, the default sampler's bound of 20 is not.
iw_wide <- function(niter) {
  v <- sp_fixed_baseline(niter)
  set.seed(11)
  f <- c(7, 5, 2, 0, -1, -3, -5, 1)
  t <- rexp(16L) / exp(rep(f, each = 2L))
  left <- floor(2 * t) / 2
  right <- ifelse(left >= 2, Inf, left + 0.5)
  v$basleft <- rep(exp(-left), 2L)
  v$basright <- rep(exp(-right), 2L)
  v
}

# Posterior means of sigma and of cluster 1's frailty by quadrature over
# frailties in [-limit, limit] and log sigma on a grid, sigma^2
# inverse-gamma(shape, scale).
iw_quadrature <- function(v, shape, scale, limit) {
  fg <- seq(-limit, limit, length.out = 8001L)
  sl <- matrix(v$basleft[seq_len(v$nobs)], 2L)
  sr <- matrix(v$basright[seq_len(v$nobs)], 2L)
  lik <- sapply(seq_len(v$nclus), function(c)
    (sl[1L, c]^exp(fg) - sr[1L, c]^exp(fg)) *
      (sl[2L, c]^exp(fg) - sr[2L, c]^exp(fg)))
  s <- seq(log(0.2), log(40), length.out = 1201L)
  per_s <- sapply(exp(s), function(sig) {
    dens <- stats::dnorm(fg, 0, sig)
    m <- colSums(dens * lik)
    c(logm = sum(log(m)), f1 = sum(fg * dens * lik[, 1L]) / m[1L])
  })
  lw <- -2 * shape * s - scale / exp(2 * s) + per_s["logm", ]
  w <- exp(lw - max(lw))
  w <- w / sum(w)
  c(sigma = sum(w * exp(s)), f1 = sum(w * per_s["f1", ]))
}

test_that("with frailties beyond 6 the default sampler's moves and bound give the posterior of quadrature", {
  v <- iw_wide(30000L)
  truth <- iw_quadrature(v, 3, 20, 20)
  opt <- list(prior_sigma2 = c(3, 20), scale_move = TRUE, jump_move = TRUE,
              jump_every = 10L, frail_limit = 20)
  runs <- lapply(1:2, function(s) sp_run("mhfrln_", v, opt, s))
  sig <- sapply(runs, `[[`, "sigmachain")
  f1 <- sapply(runs, function(r) matrix(r$frailchain, v$nclus)[1L, ])
  expect_gt(max(f1), 8)
  expect_lt(abs(sp_z(sig, truth[["sigma"]])), 4)
  expect_lt(abs(sp_z(f1, truth[["f1"]])), 4)
  expect_true(all(sapply(runs, `[[`, "scaleacc") > 0.2 * v$niter))
})
