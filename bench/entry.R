# Delayed entry (left truncation) against simulated truth.
#
# Clusters of 4 members; member j of cluster c has covariates x1 ~ N(0, 1)
# and x2 ~ Bernoulli(1/2) with log hazard ratios 0.6 and -0.5, a Weibull
# baseline S0(t) = exp(-(t / 2)^1.5) and the cluster's frailty term
# b_c ~ N(0, 0.8^2).  A member enters at time 0 with probability 0.4
# (--at-zero) and otherwise at E ~ U(0, 3), and is in the data only because
# its event came after E: its event time is drawn from the model given
# survival to E, H0(T) = H0(E) + Exp(1) / exp(eta), which is the model
# that icfrail(entry = ) fits (the frailty law is that of the clusters as
# they enter).  With entry times this late (the baseline's median is 1.57)
# many early events are never seen, so that ignoring entry overstates the
# survival.  The member is visited every 0.2 to 0.6 time units from its
# entry for 4 units, and its event is known between the visits around it
# (right-censored after the last).
#
# The members entering at 0 are what identifies the hazard at early times:
# given entry, a row says nothing about the hazard before its entry time,
# and with every member entering late (--at-zero=0) the hazard over the
# first half unit rests on few rows at risk and on the prior of the
# baseline's shape (the run with --at-zero=0 has S0(1) 0.07 below its
# truth in both models, outside the 0.05 aimed at, while the coefficients
# and sigma stay within 1 sd and S0(3) within 0.005).
#
#   R_LIBS=<library> Rscript bench/entry.R [--reps=1] [--clusters=150]
#       [--laws=lognormal,grid] [--iter=10000] [--chains=4] [--workers=2]
#       [--seed=1] [--at-zero=0.4]
#
# Per data set and law, the fit with entry = and the fit of the same data
# without it, side by side, at icfrail()'s default settings: the posterior
# mean, sd and z = (mean - truth) / sd of x1, x2 and sigma, and the
# posterior mean of the baseline survival S0(t) at t = 1 and 3 (predict()
# at x = 0 with frailty = "zero") against its truth, with the difference;
# and the worst rank-normalised R-hat and least bulk and tail ESS of the
# model parameters.  What the closing note asks: with entry, |z| < 3 and
# |S0 - truth| < 0.05; without it, the baseline visibly off.  A second
# table sets the default sampler against sampler = "library" on the same
# truncated likelihood (both given entry, under the default fit's prior of
# sigma): for x1, x2 and sigma the
# difference of the posterior means in units of its Monte Carlo standard
# error, z = (m_default - m_library) / sqrt(mcse_default^2 +
# mcse_library^2), which the two samplers of one posterior keep within 3
# or so.  A third sets the chains' sampling time with entry beside the
# time without it on the same model: the entry times of the data shrunk by
# 1e-9, so that every step runs the entry path on a likelihood that is the
# one without entry to 1e-9 (the summed seconds of the chains, the two fits
# one after the other; a ratio, not a time, is the figure).  Nothing is
# asserted; the tables are printed.
#
#   R_LIBS=<library> Rscript bench/entry.R --coverage=N [--iter=4000] ...
#
# instead fits N replicate data sets (seeds from --seed on) with entry
# only, and prints, per law and parameter (x1, x2, sigma, S0(1), S0(3)),
# the share of central 95% intervals that cover the truth, with its Monte
# Carlo standard error sqrt(p (1 - p) / N), and the mean of the posterior
# means' errors: calibration, which a likelihood given entry that is wrong
# (or right only at the truth's neighbourhood) would not keep.  With
# --at-zero=1 every member enters at 0, the same data without truncation
# fitted by the model without entry, for comparison: 40 replicates at
# iter 4000 covered x1 and x2 at 0.95 to 0.975 either way, but S0(1) and
# S0(3) only at 0.63 to 0.85 (log-normal 0.68 and 0.70 with entry, 0.63 and
# 0.78 without; grid 0.83 and 0.78 with, 0.85 and 0.85 without) with mean
# errors below 0.02: the baseline's intervals are too narrow whether or not
# rows enter late (the Weibull anchor's parameters are held at their fit),
# which is the baseline model's, not the entry term's.  With the anchor
# sampled by the default sampler (src/common/anchor_move.h), the same run
# with entry (--coverage=40 --iter=4000) covers S0(1) and S0(3) in 0.925
# and 0.90 of the data sets (log-normal; 0.675 and 0.70 with the anchor
# held, side by side) and 0.925 and 0.925 (grid; 0.825 and 0.775), sigma
# in 0.90 and 0.95 (0.85 and 0.925).

args <- commandArgs(trailingOnly = TRUE)
opt <- list(reps = "1", clusters = "150", laws = "lognormal,grid",
            iter = "10000", chains = "4", workers = "2", seed = "1",
            `at-zero` = "0.4", coverage = "0")
for (a in args) {
  key <- sub("^--([^=]+)=.*$", "\\1", a)
  if (!key %in% names(opt)) stop("unknown option ", a)
  opt[[key]] <- sub("^--[^=]+=", "", a)
}
laws <- strsplit(opt$laws, ",", fixed = TRUE)[[1]]

suppressPackageStartupMessages({
  library(icfrail)
  library(survival)
})
future::plan(future::multisession, workers = as.integer(opt$workers))

truth <- c(x1 = 0.6, x2 = -0.5, sigma = 0.8)
shape <- 1.5
scale <- 2
times <- c(1, 3)
s0_true <- exp(-(times / scale)^shape)

sim_truncated <- function(seed, nclus, size = 4L, entry_max = 3, follow = 4,
                          at_zero = as.numeric(opt$`at-zero`)) {
  set.seed(seed)
  id <- rep(seq_len(nclus), each = size)
  n <- length(id)
  x1 <- rnorm(n)
  x2 <- rbinom(n, 1, 0.5)
  b <- rnorm(nclus, 0, truth[["sigma"]])[id]
  entry <- ifelse(runif(n) < at_zero, 0, runif(n, 0, entry_max))
  r <- exp(truth[["x1"]] * x1 + truth[["x2"]] * x2 + b)
  h <- (entry / scale)^shape + rexp(n) / r
  t <- scale * h^(1 / shape)
  left <- right <- numeric(n)
  for (i in seq_len(n)) {
    visits <- entry[i] + cumsum(runif(20, 0.2, 0.6))
    visits <- visits[visits <= entry[i] + follow]
    left[i] <- max(c(entry[i], visits[visits < t[i]]))
    after <- visits[visits >= t[i]]
    right[i] <- if (length(after)) min(after) else NA_real_
  }
  data.frame(id, x1, x2, entry, left, right)
}

fit_data <- function(d, law, with_entry, seed, sampler = "default",
                     prior = prior_control())
  icfrail(Surv(left, right, type = "interval2") ~ x1 + x2 + cluster(id),
          data = d, frailty = law, seed = seed, quiet = TRUE,
          iter = as.integer(opt$iter), chains = as.integer(opt$chains),
          entry = if (with_entry) d$entry, sampler = sampler, prior = prior)

# The prior of sigma in force in a fit, for a fit with another sampler
# (sampler = "library" takes the library's own prior unless one is given).
same_prior <- function(fit) {
  p <- fit$priors$sigma
  args <- c(list(sigma_family = p$family),
            stats::setNames(as.list(p$par), paste0("sigma_", names(p$par))))
  do.call(prior_control, args)
}

# Posterior means and their Monte Carlo standard errors of x1, x2, sigma.
mean_mcse <- function(fit) {
  s <- posterior::summarise_draws(
    posterior::subset_draws(posterior::as_draws_array(fit),
                            variable = c("x1", "x2", "sigma")),
    "mean", "mcse_mean")
  stats::setNames(as.data.frame(lapply(s[-1], as.numeric)), c("mean", "mcse"))
}

one_fit <- function(d, law, with_entry, seed, fit = fit_data(d, law, with_entry, seed)) {
  dr <- posterior::as_draws_df(fit)
  pars <- c("x1", "x2", "sigma")
  m <- vapply(pars, function(p) mean(dr[[p]]), 0)
  s <- vapply(pars, function(p) stats::sd(dr[[p]]), 0)
  s0 <- predict(fit, data.frame(x1 = 0, x2 = 0), times = times,
                frailty = "zero")$estimate
  summ <- posterior::summarise_draws(
    posterior::subset_draws(posterior::as_draws_array(fit),
                            variable = intersect(c(pars, "ksi", "tau", "taufr"),
                                                 posterior::variables(posterior::as_draws_array(fit)))),
    "rhat", "ess_bulk", "ess_tail")
  data.frame(law = law, entry = if (with_entry) "given" else "ignored",
             parameter = c(pars, sprintf("S0(%g)", times)),
             truth = c(truth[pars], s0_true),
             mean = c(m, s0), sd = c(s, NA, NA),
             z = c((m - truth[pars]) / s, NA, NA),
             diff = c(rep(NA, 3), s0 - s0_true),
             rhat = max(as.numeric(summ$rhat)), ess_bulk = min(as.numeric(summ$ess_bulk)),
             ess_tail = min(as.numeric(summ$ess_tail)), row.names = NULL)
}

# One replicate's intervals: whether each covers its truth, and the error
# of each posterior mean.
covered <- function(fit) {
  dr <- posterior::as_draws_df(fit)
  pars <- c("x1", "x2", "sigma")
  q <- vapply(pars, function(p) stats::quantile(dr[[p]], c(0.025, 0.975)), numeric(2))
  s0 <- predict(fit, data.frame(x1 = 0, x2 = 0), times = times, frailty = "zero")
  lo <- c(q[1, ], s0$lower)
  hi <- c(q[2, ], s0$upper)
  est <- c(vapply(pars, function(p) mean(dr[[p]]), 0), s0$estimate)
  tr <- c(truth[pars], s0_true)
  data.frame(parameter = c(pars, sprintf("S0(%g)", times)),
             cover = lo <= tr & tr <= hi, error = est - tr, row.names = NULL)
}

if (as.integer(opt$coverage) > 0L) {
  n <- as.integer(opt$coverage)
  res <- list()
  for (rep in seq_len(n)) {
    seed <- as.integer(opt$seed) + rep - 1L
    d <- sim_truncated(seed, as.integer(opt$clusters))
    for (law in laws)
      res[[length(res) + 1L]] <- cbind(law = law, covered(fit_data(d, law, TRUE, seed)))
  }
  res <- do.call(rbind, res)
  tab <- do.call(rbind, lapply(split(res, list(res$law, res$parameter), drop = TRUE),
    function(r) data.frame(law = r$law[1], parameter = r$parameter[1],
                           coverage = mean(r$cover),
                           mcse = sqrt(mean(r$cover) * (1 - mean(r$cover)) / nrow(r)),
                           mean_error = mean(r$error),
                           se_error = stats::sd(r$error) / sqrt(nrow(r)))))
  tab <- tab[order(tab$law, tab$parameter), ]
  tab[3:6] <- lapply(tab[3:6], round, 3)
  cat(sprintf("%d replicate data sets, iter = %s, 95%% intervals:\n", n, opt$iter))
  print(tab, row.names = FALSE)
  quit(save = "no")
}

rows <- list()
samplers <- list()
costs <- list()
for (rep in seq_len(as.integer(opt$reps))) {
  seed <- as.integer(opt$seed) + rep - 1L
  d <- sim_truncated(seed, as.integer(opt$clusters))
  cat(sprintf("data set %d: %d rows in %d clusters, %.0f%% right-censored, entry mean %.2f\n",
              seed, nrow(d), length(unique(d$id)), 100 * mean(is.na(d$right)),
              mean(d$entry)))
  for (law in laws) {
    given <- fit_data(d, law, TRUE, seed)
    rows[[length(rows) + 1L]] <- cbind(data = seed, one_fit(d, law, TRUE, seed, given))
    rows[[length(rows) + 1L]] <- cbind(data = seed, one_fit(d, law, FALSE, seed))
    a <- mean_mcse(given)
    b <- mean_mcse(fit_data(d, law, TRUE, seed, "library", same_prior(given)))
    samplers[[length(samplers) + 1L]] <- data.frame(
      data = seed, law = law, parameter = c("x1", "x2", "sigma"),
      default = a$mean, library = b$mean,
      z = (a$mean - b$mean) / sqrt(a$mcse^2 + b$mcse^2))
    seconds <- function(fit) sum(fit$time$sampling)
    without <- seconds(fit_data(d, law, FALSE, seed))
    tiny <- transform(d, entry = entry * 1e-9)
    with <- seconds(fit_data(tiny, law, TRUE, seed))
    costs[[length(costs) + 1L]] <- data.frame(
      data = seed, law = law, `with / without entry` = round(with / without, 3),
      check.names = FALSE)
  }
}
tab <- do.call(rbind, rows)
num <- c("truth", "mean", "sd", "z", "diff", "rhat")
tab[num] <- lapply(tab[num], function(v) round(v, 3))
tab[c("ess_bulk", "ess_tail")] <- lapply(tab[c("ess_bulk", "ess_tail")], round)
options(width = 200)
print(tab, row.names = FALSE)
cat("\nWith entry: |z| < 3 for x1, x2, sigma and |diff| < 0.05 for S0 is the aim;",
    "R-hat < 1.01 and ESS >= 400 the convergence standard.\n\n")
cat("The default sampler against sampler = \"library\", both given entry:\n")
st <- do.call(rbind, samplers)
st[c("default", "library", "z")] <- lapply(st[c("default", "library", "z")], round, 3)
print(st, row.names = FALSE)
cat("\nSampling time of the chains with the entry path beside without it:\n")
print(do.call(rbind, costs), row.names = FALSE)
