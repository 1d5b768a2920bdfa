# Stratified baselines against simulated truth.
#
#   R_LIBS=<library> Rscript bench/strata.R [datasets] [clusters]
#
# Each data set: clusters of four rows (two per stratum, as teeth of two
# kinds in a mouth, so every cluster spans both strata), a log-normal
# frailty per cluster (sigma 0.6), two covariates (beta = 0.5 for a normal
# one, -0.5 for a binary one), and a Weibull baseline per stratum,
#     S0_a(t) = exp(-(t / 2)^0.8),  S0_b(t) = exp(-(t / 3)^1.6),
# seen at visits every 0.5 (jittered) up to time 8, right-censored after.
# Both laws are fitted at their default settings (4 chains, two at a time)
# with strata(kind) + cluster(id).  Reported, per law and data set: each
# stratum's baseline survival predicted at x = 0 with frailty term 0
# (predict(frailty = "zero")) against its truth at t = 0.5, 1, 2, 4 (within
# 0.05 passes), the coefficients' z-scores against the truth (within 3
# posterior sd passes), and R-hat, bulk and tail ESS of beta, sigma and the
# per-stratum ksi and tau; and the chains' time against the same fit
# without strata() (one pooled baseline), measured side by side.

args <- commandArgs(trailingOnly = TRUE)
ndata <- if (length(args) >= 1L) as.integer(args[1L]) else 1L
nclus <- if (length(args) >= 2L) as.integer(args[2L]) else 200L
suppressPackageStartupMessages(library(icfrail))
future::plan(future::multisession, workers = 2L)

shape <- c(a = 0.8, b = 1.6)
scale <- c(a = 2, b = 3)
beta <- c(x = 0.5, g = -0.5)
sigma <- 0.6
times <- c(0.5, 1, 2, 4)

simulate <- function(seed) {
  set.seed(seed)
  id <- rep(seq_len(nclus), each = 4L)
  kind <- rep(c("a", "a", "b", "b"), nclus)
  x <- rnorm(4L * nclus)
  g <- rep(rbinom(nclus, 1L, 0.5), each = 4L)
  b <- rnorm(nclus, 0, sigma)[id]
  eta <- beta[["x"]] * x + beta[["g"]] * g + b
  t <- scale[kind] * (-log(runif(4L * nclus)) / exp(eta))^(1 / shape[kind])
  left <- right <- numeric(length(t))
  for (i in seq_along(t)) {
    v <- cumsum(runif(16L, 0.35, 0.65))
    v <- v[v <= 8]
    left[i] <- max(c(0, v[v < t[i]]))
    after <- v[v >= t[i]]
    right[i] <- if (length(after)) after[1L] else Inf
  }
  data.frame(left, right, x, g, kind, id)
}

one_fit <- function(d, law, seed) {
  fit <- icfrail(Surv(left, right, type = "interval2") ~ x + g + strata(kind) +
                   cluster(id), data = d, frailty = law, seed = seed,
                 quiet = TRUE)
  nd <- data.frame(x = 0, g = 0, kind = c("a", "b"))
  p <- predict(fit, newdata = nd, times = times, frailty = "zero")
  truth <- exp(-(times / scale[p$row])^shape[p$row])
  surv <- data.frame(law = law, stratum = names(shape)[p$row], time = p$time,
                     truth = truth, estimate = p$estimate,
                     diff = p$estimate - truth,
                     pass = abs(p$estimate - truth) < 0.05)
  dr <- posterior::as_draws_array(fit)
  s <- posterior::summarise_draws(dr, "mean", "sd", "rhat", "ess_bulk",
                                  "ess_tail")
  s <- as.data.frame(s)
  coef <- s[s$variable %in% names(beta), ]
  coef$truth <- beta[coef$variable]
  coef$z <- (coef$mean - coef$truth) / coef$sd
  pooled <- icfrail(Surv(left, right, type = "interval2") ~ x + g + cluster(id),
                    data = d, frailty = law, seed = seed, quiet = TRUE)
  ps <- as.data.frame(posterior::summarise_draws(
    posterior::subset_draws(posterior::as_draws_array(pooled), "sigma"),
    "rhat", "ess_bulk", "ess_tail"))
  list(surv = surv, coef = cbind(law = law, coef), diag = cbind(law = law, s),
       seconds = fit$time$chains, ratio = fit$time$chains / pooled$time$chains,
       pooled_sigma = ps)
}

for (k in seq_len(ndata)) {
  d <- simulate(k)
  cat(sprintf("\n== data set %d: %d rows in %d clusters, events %s\n", k,
              nrow(d), nclus,
              paste(sprintf("%s %d", names(shape),
                            tapply(is.finite(d$right), d$kind, sum)),
                    collapse = ", ")))
  for (law in c("lognormal", "grid")) {
    r <- one_fit(d, law, 100L + k)
    cat(sprintf(paste0("\n-- %s (chains: %.0f s, %.2f times the fit without ",
                       "strata)\nbaseline survival at x = 0, frailty term 0:\n"),
                law, r$seconds, r$ratio))
    print(format(r$surv[-1L], digits = 3), row.names = FALSE)
    cat("coefficients:\n")
    print(format(r$coef[c("variable", "truth", "mean", "sd", "z")], digits = 3),
          row.names = FALSE)
    cat("diagnostics:\n")
    print(format(r$diag[c("variable", "rhat", "ess_bulk", "ess_tail")], digits = 3),
          row.names = FALSE)
    cat(sprintf("without strata, sigma: R-hat %.3f, bulk ESS %.0f, tail ESS %.0f\n",
                r$pooled_sigma$rhat, r$pooled_sigma$ess_bulk,
                r$pooled_sigma$ess_tail))
    cat(sprintf("survival within 0.05: %d of %d; |z| < 3: %d of %d; max R-hat %.3f; min ESS %.0f\n",
                sum(r$surv$pass), nrow(r$surv), sum(abs(r$coef$z) < 3),
                nrow(r$coef), max(r$diag$rhat),
                min(r$diag$ess_bulk, r$diag$ess_tail)))
  }
}
