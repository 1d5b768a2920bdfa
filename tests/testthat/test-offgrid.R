# The grid model's frailty steps: a proposal off the grid [-6, 6], which the
# library replaces by the current frailty and tests (its acceptance
# probability 1 but for rounding), is read by the default sampler's step
# adaptation as the rejection it is.  The fixture is eight clusters of two
# with a fixed baseline survival exp(-t) (sp_fixed_baseline) and the grid
# law's hat basis (sp_no_data); both observations of cluster 1 fall in
# (0, 0.02], so that the data bound its frailty from below only and its
# posterior sits against the grid's upper end.  The library's rule drives
# that cluster's step far beyond the grid's width; the reference posterior
# is the library's chain with every step held near its start (adaptation
# ended at iteration 101), a fixed Metropolis kernel that mixes on it.

edge_values <- function(niter) {
  v <- sp_fixed_baseline(niter)
  g <- sp_no_data("mhfr_", niter = 10L, nclus = v$nclus)
  own <- c("taufr", "ncoeffr", "phifrtrans", "phifrraw", "phifrmean",
           "wbasisfr", "ngrid", "frgrid", "penmatfr")
  v[own] <- g[own]
  early <- c(1L, 2L, v$nobs + 1L, v$nobs + 2L)
  v$basleft[early] <- 1
  v$basright[early] <- exp(-0.02)
  v
}

edge_prior <- list(prior_sigma2 = c(4, 1.5))

edge_runs <- function(v, opt, seeds) lapply(seeds, function(s) {
  r <- sp_run("mhfr_", v, c(edge_prior, opt), s)
  f <- matrix(r$frailchain, v$nclus)
  step <- matrix(r$frailstep, v$nclus)
  structure(cbind(logsigma = log(r$sigmachain), f1 = f[1L, ],
                  f2 = colMeans(f^2), term1 = r$sigmachain * f[1L, ]),
            step = step[, ncol(step)], acc = r$frailacc / v$niter)
})

test_that("a frailty proposal off the grid adapts as a rejection; the posterior is the library's", {
  v <- edge_values(40000L)
  width <- diff(range(v$frgrid))
  lib <- edge_runs(v, list(), 1:2)
  on <- edge_runs(v, list(offgrid_rejects = TRUE), 1:4)
  ref <- edge_runs(v, list(nadapt = 101L), 5:8)
  # The fault: the library's step of cluster 1 outgrows the grid and moves
  # it in a few per cent of its proposals.
  for (x in lib) {
    expect_gt(attr(x, "step")[1L], width)
    expect_lt(attr(x, "acc")[1L], 0.1)
  }
  for (x in on) {
    expect_true(all(attr(x, "step") < width / 2))
    expect_true(all(attr(x, "acc") > 0.3 & attr(x, "acc") < 0.6))
  }
  z <- sp_chain_z(on, ref)
  for (m in names(z)) expect_lt(abs(z[[m]]), 4, label = m)
  expect_gt(posterior::ess_bulk(sapply(on, function(x) x[, "f1"])),
            10 * posterior::ess_bulk(sapply(lib, function(x) x[, "f1"])))
  expect_error(sp_run("mhfr_", v, list(offgrid_rejects = 1), 1), "offgrid_rejects")
})

test_that("the default sampler of the grid law reads off-grid proposals as rejections", {
  d <- icf_sim(nclus = 12, size = 2)
  data <- icf_read_data(quote(icfrail(formula = icf_formula, data = d)), icf_formula,
                        d, stats::na.omit, NULL, environment())
  for (frailty in c("grid", "lognormal")) for (sampler in c("default", "library")) {
    model <- icf_model(data, frailty, baseline_control(), TRUE)
    pr <- icf_resolve_prior(prior_control(), frailty, colnames(model$xmat), sampler)
    expect_identical(isTRUE(icf_sampler_options(pr, sampler, model)$offgrid_rejects),
                     frailty == "grid" && sampler == "default",
                     label = paste(frailty, sampler))
  }
})
