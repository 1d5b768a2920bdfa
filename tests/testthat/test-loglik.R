# The cluster log likelihoods behind loo, waic and LPML: each entry must be
# the cluster's probability with its frailty integrated out, evaluated here
# by integrate() over an integrand built from the libraries' own routines.

test_that("a cluster's log likelihood is the integral of the library's likelihood over its frailty", {
  for (m in c("lognormal", "grid")) {
    fit <- res_fit(m)
    ll <- loglik_clusters(fit)
    sizes <- fit$clusters$clussize
    for (d in c(3L, nrow(ll))) for (c in c(which.max(sizes), which.min(sizes))) {
      j <- which(fit$data$cluster == c)
      lik <- function(b) vapply(b, function(v) exp(sum(lib_loglik(fit, d, j, v))), 0)
      sigma <- res_draws(fit, "sigma")[d]
      if (m == "lognormal") {
        want <- integrate(function(b) lik(b) * dnorm(b, 0, sigma),
                          -12 * sigma, 12 * sigma, rel.tol = 1e-12,
                          subdivisions = 500L)$value
      } else {
        gr <- res_lib_grid(fit, d)
        g <- fit$grid$frgrid
        term <- function(f)
          .C("fthetxupdate_", as.double(f), gr$frmean, gr$frsd, sigma,
             length(f), rep(1L, length(f)), length(f), t = double(length(f)),
             PACKAGE = "kestrel")$t
        cells <- vapply(1:120, function(k) integrate(function(f)
          lik(term(f)) * res_lib_frdens(fit, gr, f),
          g[k] + 1e-9, g[k] + 0.1 - 1e-9, rel.tol = 1e-12)$value, 0)
        want <- sum(cells) / sum(gr$thetafr[1:120])
      }
      expect_equal(unname(ll[d, c]), log(want), tolerance = 1e-7,
                   info = sprintf("%s draw %d cluster %d", m, d, c))
    }
  }
})

test_that("the conditional interval probabilities are the library's lpostfthet_, to 1e-12", {
  ns <- asNamespace("icfrail")
  for (m in c("lognormal", "grid")) {
    fit <- res_fit(m)
    e <- ns$icf_hazard_ends(fit)
    d <- 11L
    for (b in c(-1.7, 0, 0.9)) {
      j <- seq_len(fit$nobs)
      ours <- ns$icf_log_interval(e$hl[d, ], e$dh[d, ], exp(b))
      expect_equal(ours, lib_loglik(fit, d, j, b), tolerance = 1e-12,
                   info = paste(m, b))
    }
  }
})

test_that("the normal-frailty integral holds for narrow likelihoods, wide spreads and every kind of censoring", {
  integral <- asNamespace("icfrail")$icf_cluster_loglik_normal
  set.seed(2)
  # Cumulative hazards at the ends: interval, right-censored (dh = Inf) and
  # left-censored (hl = 0) observations.
  cluster <- function(n, kind) {
    hl <- switch(kind, interval = runif(n, 0.05, 2), right = runif(n, 0.05, 2),
                 left = rep(0, n), mixed = c(0, runif(n - 1, 0.05, 2)))
    dh <- switch(kind, interval = runif(n, 0.05, 1), right = rep(Inf, n),
                 left = runif(n, 0.05, 1), mixed = c(runif(n - 1, 0.05, 1), Inf))
    list(hl = hl, dh = dh)
  }
  kinds <- expand.grid(n = c(1, 6, 60), kind = c("interval", "right", "left", "mixed"),
                       stringsAsFactors = FALSE)
  kinds <- kinds[!(kinds$n == 1 & kinds$kind == "mixed"), ]
  # One call per sigma with all clusters together: the rule is shared by
  # clusters of very different widths.
  for (sigma in c(0.03, 1, 3)) {
    obs <- lapply(seq_len(nrow(kinds)), function(k) cluster(kinds$n[k], kinds$kind[k]))
    cl <- rep(seq_along(obs), kinds$n)
    got <- integral(unlist(lapply(obs, `[[`, "hl")), unlist(lapply(obs, `[[`, "dh")),
                    cl, sigma)
    for (k in seq_along(obs)) {
      o <- obs[[k]]
      f <- function(b) vapply(b, function(v) {
        e <- exp(v)
        sum(log(exp(-o$hl * e) - exp(-(o$hl + o$dh) * e))) + dnorm(v, 0, sigma, log = TRUE)
      }, 0)
      # The integrand relative to its peak, split at the peak.
      grid <- seq(-10 * sigma, 10 * sigma, length.out = 4001)
      top <- max(f(grid))
      at <- grid[which.max(f(grid))]
      part <- function(lo, hi) integrate(function(b) exp(f(b) - top), lo, hi,
                                         rel.tol = 1e-12, subdivisions = 2000L)$value
      want <- top + log(part(-10 * sigma, at) + part(at, 10 * sigma))
      expect_equal(got[k], want, tolerance = 1e-9,
                   info = paste(sigma, kinds$n[k], kinds$kind[k]))
    }
  }
})

test_that("the compiled cluster log likelihoods are the R functions' to the last bit", {
  ns <- asNamespace("icfrail")
  set.seed(4)
  # Clusters of every kind of censoring (open right ends, left ends at 0,
  # both), one to 60 observations, in a shuffled order of the observations;
  # draws whose spreads differ by two orders of magnitude.
  sizes <- c(1, 6, 60, 2, 1, 9)
  cl <- sample(rep(seq_along(sizes), sizes))
  nobs <- length(cl)
  right_open <- runif(nobs) < 0.3
  left_zero <- runif(nobs) < 0.2
  lay <- ns$icf_cluster_layout(cl, ifelse(right_open, Inf, 1))
  sigma <- c(0.03, 0.4, 1, 3, 3.5, 8)  # the last past the compiled range
  hl <- t(vapply(sigma, function(s) ifelse(left_zero, 0, runif(nobs, 0.01, 3)), numeric(nobs)))
  dh <- t(vapply(sigma, function(s) ifelse(right_open, Inf, runif(nobs, 1e-6, 2)), numeric(nobs)))
  want <- t(vapply(seq_along(sigma), function(d)
    ns$icf_cluster_loglik_normal(hl[d, ], dh[d, ], cl, sigma[d], lay = lay),
    numeric(length(sizes))))
  # On one thread and shared between three (each draw on one of them).
  for (t in c(1L, 3L))
    expect_identical(ns$icf_cluster_loglik_normal_draws(hl, dh, lay, sigma, threads = t),
                     want, label = paste(t, "threads"))
  # The grid model's rule, with nodes where one observation's terms vanish.
  b <- t(vapply(sigma, function(s) sort(rnorm(7, 0, s)), numeric(7)))
  w <- t(vapply(sigma, function(s) { v <- runif(7); v / sum(v) }, numeric(7)))
  want <- t(vapply(seq_along(sigma), function(d)
    ns$icf_cluster_loglik_rule(hl[d, ], dh[d, ], lay, b[d, ], w[d, ]),
    numeric(length(sizes))))
  for (t in c(1L, 3L))
    expect_identical(ns$icf_cluster_loglik_rule_draws(hl, dh, lay, b, w, threads = t),
                     want, label = paste(t, "threads"))
  # And over a fit's draws, through loglik_clusters().
  for (m in c("lognormal", "grid")) {
    fit <- res_fit(m)
    ll <- loglik_clusters(fit)
    e <- ns$icf_hazard_ends(fit, 1:40)
    lay <- ns$icf_cluster_layout(fit$data$cluster, ifelse(is.finite(fit$data$right), 1, Inf))
    sig <- res_draws(fit, "sigma")
    rule <- ns$icf_law(m)$loglik_rule(fit, sig, NULL)
    want <- t(vapply(1:40, function(d) if (is.null(rule))
      ns$icf_cluster_loglik_normal(e$hl[d, ], e$dh[d, ], fit$data$cluster, sig[d], lay = lay)
      else ns$icf_cluster_loglik_rule(e$hl[d, ], e$dh[d, ], lay, rule$b[d, ], rule$w[d, ]),
      numeric(fit$nclus)))
    expect_identical(unname(ll[1:40, ]), want, label = m)
  }
})

test_that("the normal-frailty integral holds at spreads far wider than the likelihood", {
  # With sigma large, a cluster whose intervals are all open on the right
  # (or all start at 0) has a likelihood that is level on one side: half
  # the normal's mass lies there, over a width of sigma.  The reference
  # integrates the likelihood's own scale, |b| <= 60, over b and the rest
  # over z = b / sigma, each side apart.
  integral <- asNamespace("icfrail")$icf_cluster_loglik_normal
  set.seed(5)
  kinds <- list(right = list(hl = c(0.3, 0.05), dh = c(Inf, Inf)),
                right1 = list(hl = 4, dh = Inf),
                left = list(hl = c(0, 0, 0), dh = c(0.2, 1.5, 0.05)),
                interval = list(hl = c(0.4, 1), dh = c(0.3, 0.1)),
                mixed = list(hl = c(0, 0.7), dh = c(0.5, Inf)))
  hl <- unlist(lapply(kinds, `[[`, "hl"))
  dh <- unlist(lapply(kinds, `[[`, "dh"))
  cl <- rep(seq_along(kinds), lengths(lapply(kinds, `[[`, "hl")))
  for (sigma in c(8, 60, 1e9)) {
    got <- integral(hl, dh, cl, sigma)
    for (k in seq_along(kinds)) {
      o <- kinds[[k]]
      # p_j = exp(-hl e^b) (1 - exp(-dh e^b)), with its limits at b = -+Inf.
      lik <- function(b) vapply(b, function(v) {
        e <- exp(v)
        a <- ifelse(o$hl == 0, 0, o$hl * e)
        prod(exp(-a) * ifelse(is.infinite(o$dh), 1, -expm1(-o$dh * e)))
      }, 0)
      inb <- function(lo, hi) integrate(function(b) lik(b) * dnorm(b, 0, sigma), lo, hi,
                                        rel.tol = 1e-12, abs.tol = 0, subdivisions = 2000L)$value
      inz <- function(lo, hi) integrate(function(z) lik(sigma * z) * dnorm(z), lo, hi,
                                        rel.tol = 1e-12, abs.tol = 0, subdivisions = 2000L)$value
      want <- log(inz(-Inf, -60 / sigma) + inb(-60, 0) + inb(0, 60) + inz(60 / sigma, Inf))
      expect_equal(got[k], want, tolerance = 1e-9, info = paste(sigma, names(kinds)[k]))
    }
  }
  # Every log-likelihood is finite, and the rule stays small: a whole fit's
  # draws at sigma near 1e9 are summarised (the LPML test below covers the
  # sum).
  expect_true(all(is.finite(integral(hl, dh, cl, 1e12))))
})

test_that("summary() holds at a sigma near 1e9, where a prior pushes it", {
  # caries has clusters whose every interval is open on the right.
  fit <- suppressWarnings(icfrail(Surv(left, right, type = "interval2") ~ sex + cluster(id),
                                  data = caries, chains = 2, iter = 300, seed = 1, quiet = TRUE,
                                  prior = prior_control(sigma2_scale = 1e20)))
  expect_gt(max(unlist(lapply(fit$chains, `[[`, "sigma"))), 1e8)
  s <- suppressWarnings(summary(fit))
  expect_true(is.finite(s$lpml))
  expect_true(all(is.finite(loglik_clusters(fit))))
})

test_that("LPML is the sum of log CPOs, computed without underflow", {
  fit <- res_fit("lognormal")
  ll <- loglik_clusters(fit)
  naive <- sum(log(1 / colMeans(exp(-ll))))
  expect_equal(as.numeric(lpml(fit)), naive, tolerance = 1e-12)
  expect_equal(as.numeric(lpml(ll)), naive, tolerance = 1e-12)
  expect_named(attr(lpml(ll), "log_cpo"), fit$clusters$labels)
  # Far below the range of exp(): a naive harmonic mean gives -Inf.
  shift <- -900
  expect_identical(sum(log(1 / colMeans(exp(-(ll + shift))))), -Inf)
  expect_equal(as.numeric(lpml(ll + shift)), naive + shift * ncol(ll),
               tolerance = 1e-12)
})

test_that("loo and waic take the matrix directly, and the fit", {
  skip_if_not_installed("loo")
  for (m in c("lognormal", "grid")) {
    fit <- res_fit(m)
    ll <- loglik_clusters(fit)
    expect_identical(dim(ll), c(length(res_draws(fit, "sigma")), fit$nclus))
    expect_identical(colnames(ll), fit$clusters$labels)
    chain <- attr(ll, "chain_id")
    expect_identical(as.vector(table(chain)), vapply(fit$chains, function(ch) length(ch$sigma), 1L))
    r_eff <- loo::relative_eff(exp(ll), chain_id = chain)
    direct <- suppressWarnings(loo::loo(ll, r_eff = r_eff))
    via_fit <- suppressWarnings(loo::loo(fit))
    expect_equal(via_fit$estimates, direct$estimates)
    w <- suppressWarnings(loo::waic(fit))
    expect_equal(w$estimates["elpd_waic", "Estimate"],
                 sum(log(colMeans(exp(ll)))) - sum(apply(ll, 2, var)))
  }
})

test_that("the frailty draws are not needed: a fit without them gives the same matrix", {
  for (m in c("lognormal", "grid"))
    expect_identical(loglik_clusters(res_fit(m, keep_frailties = FALSE)),
                     loglik_clusters(res_fit(m)))
})

test_that("log_lik gives the cluster log likelihoods, and loo(log_lik(fit)) is loo(fit)", {
  skip_if_not_installed("loo")
  fit <- res_fit("lognormal")
  ll <- log_lik(fit)
  n <- vapply(fit$chains, function(ch) length(ch$sigma), 1L)
  expect_identical(dim(ll), c(sum(n), fit$nclus))
  expect_identical(attr(ll, "chain_id"), rep(seq_along(n), n))
  # One entry against integrate() over the library's likelihood.
  d <- 5L
  c <- 2L
  j <- which(fit$data$cluster == c)
  sigma <- res_draws(fit, "sigma")[d]
  lik <- function(b) vapply(b, function(v) exp(sum(lib_loglik(fit, d, j, v))), 0)
  want <- integrate(function(b) lik(b) * dnorm(b, 0, sigma), -12 * sigma, 12 * sigma,
                    rel.tol = 1e-12, subdivisions = 500L)$value
  expect_equal(unname(ll[d, c]), log(want), tolerance = 1e-7)
  expect_output(print(ll), sprintf("Cluster log-likelihoods: %d draws \\(2 chains\\) x %d clusters",
                                   sum(n), fit$nclus))
  # The chains' relative efficiencies come with the matrix: the same result
  # as from the fit, and no warning that r_eff is missing.
  a <- suppressWarnings(loo::loo(fit))
  b <- withCallingHandlers(loo::loo(ll), warning = function(w) {
    expect_false(grepl("r_eff", conditionMessage(w)))
    invokeRestart("muffleWarning")
  })
  expect_equal(b$estimates, a$estimates)
  expect_equal(b$pointwise, a$pointwise)
  expect_equal(b$diagnostics, a$diagnostics)
  # and the r_eff of an array of draws built from the chains by hand
  arr <- array(exp(unclass(ll)), c(n[1], 2L, fit$nclus))
  expect_equal(a$diagnostics$n_eff,
               suppressWarnings(loo::loo(log(arr), r_eff = loo::relative_eff(arr)))$diagnostics$n_eff)
})

# The compiled cluster log likelihoods make their threads' working storage
# before the draws' loop, so a failure to allocate it is an R error that
# names the routine, and the session goes on.  A child R process whose
# address space is limited (ulimit -v, so no page is ever touched) asks for
# storage far beyond the limit: 5e6 clusters need 148 nodes each at sigma 3
# in the normal rule, 5e5 clusters 2,000 nodes in the grid law's.
test_that("the cluster log likelihoods turn a failure to allocate into an R error", {
  skip_on_cran()
  skip_if_not(.Platform$OS.type == "unix" && nzchar(Sys.which("sh")))
  # a sanitizer's runtime reserves more address space than the limit
  skip_if(nzchar(Sys.getenv("LD_PRELOAD")), "a runtime is preloaded")
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    'suppressPackageStartupMessages(library(icfrail))',
    'ns <- asNamespace("icfrail")',
    'hl <- matrix(c(0.1, 0.2), 1); dh <- matrix(c(0.5, 0.3), 1)',
    'b <- matrix(seq(-2, 2, length.out = 2000), 1); w <- matrix(1 / 2000, 1, 2000)',
    'for (t in 1:2) {',
    '  r <- tryCatch(.Call(ns$H_icf_normal_cluster_loglik$address, hl, dh, 1:2, 0:1,',
    '                      5000000L, 3, 36, t), error = conditionMessage)',
    '  cat("normal", t, ":", r, "\\n")',
    '  r <- tryCatch(.Call(ns$K_icf_rule_cluster_loglik, hl, dh, 1:2, 0:1, 500000L, b, w, t),',
    '                error = conditionMessage)',
    '  cat("rule", t, ":", r, "\\n")',
    '}',
    'ok <- .Call(ns$K_icf_rule_cluster_loglik, hl, dh, 1:2, 0:1, 2L, b, w, 1L)',
    'cat("after:", all(is.finite(ok)), "\\n")'), script)
  cmd <- sprintf("ulimit -v 3000000 && R_LIBS=%s exec %s %s",
                 shQuote(paste(.libPaths(), collapse = ":")),
                 shQuote(file.path(R.home("bin"), "Rscript")), shQuote(script))
  out <- suppressWarnings(system2("sh", c("-c", shQuote(cmd)), stdout = TRUE,
                                  stderr = TRUE, timeout = 120))
  info <- paste(out, collapse = "\n")
  for (t in 1:2) {
    expect_true(sprintf("normal %d : icf_normal_cluster_loglik: memory ran out ", t) %in% out,
                info = info)
    expect_true(sprintf("rule %d : icf_rule_cluster_loglik: memory ran out ", t) %in% out,
                info = info)
  }
  expect_true("after: TRUE " %in% out, info = info)
})
