# Validation of the log-normal model's sampler with its joint scale move of
# sigma and the frailties and its mode-jumping move ("jump": sampler =
# "default"; "scale": the same without the jump move) against the library's
# own sampler (sampler = "library"), as a statistician checks a new move:
#
#   - agreement of every posterior mean (beta, sigma, ksi, tau): z-scores of
#     the difference of the two samplers' means pooled over all runs, with
#     Monte Carlo standard errors from posterior::mcse_mean;
#   - effective draws per second of sampling (posterior::ess_bulk) of the
#     worst parameter and of sigma, medians over the seeds;
#   - chains that sit apart: a chain whose central 90% interval of a
#     parameter does not overlap that of the fit's other chains pooled, over
#     6 seeds x 4 chains; with sigma's largest R-hat;
#   - the same on diabetic and kidney under a weakly informative prior of
#     sigma^2, inverse-gamma(1, 0.1), which has no mass near sigma = 0: the
#     libraries' inverse-gamma(1, 0.001) gives these posteriors a second mode
#     there, between which and the main one any chain moves only rarely;
#   - the grid model for comparison: its frailties are standardised by the
#     grid distribution's own mean and spread and its sigma step rescales
#     every frailty term with them held, which is a scale move already.
#
# Data: survival::diabetic (left = time, right = time for events and Inf
# otherwise, adult = age >= 20, resolution = 0.01), survival::kidney
# (resolution = 1), and two simulated sets of 150 clusters of 2 with
# log-normal frailties of spread 1 and 0.3.
#
#   Rscript bench/validate.R [--quick] [--workers N] [--iter N] [--seeds N]
#                            [--seed-from N] [--data name,name]
#
# --data restricts the runs to the named data sets (the weak-prior and grid
# runs to diabetic and kidney among them); --seed-from N runs seeds N, N+1,
# ... instead of 1, 2, ...
#
# Fits run N at a time (default 4) in forked processes, the two samplers'
# fits interleaved, so that both see the same load; nothing is asserted.
suppressPackageStartupMessages({
  library(icfrail)
  icf_sampler_options <- icfrail:::icf_sampler_options
  library(survival)
  library(posterior)
})

opt <- commandArgs(trailingOnly = TRUE)
arg_value <- function(name, default) {
  at <- match(name, opt)
  if (is.na(at)) default else as.integer(opt[at + 1L])
}
quick <- "--quick" %in% opt
workers <- arg_value("--workers", 4L)
iter <- arg_value("--iter", if (quick) 2000L else 10000L)
nseed <- arg_value("--seeds", if (quick) 2L else 6L)
chains <- 4L
seeds <- arg_value("--seed-from", 1L) - 1L + seq_len(nseed)
samplers <- c("jump", "scale", "library")

# Data ---------------------------------------------------------------------

sim_pairs <- function(sigma, nclus = 150L, seed = 11L) {
  set.seed(seed)
  n <- 2L * nclus
  id <- rep(seq_len(nclus), each = 2L)
  x1 <- rnorm(n)
  x2 <- rbinom(n, 1L, 0.5)
  eta <- 0.5 * x1 - 0.5 * x2 + rep(rnorm(nclus, 0, sigma), each = 2L)
  # Weibull baseline, shape 1.5, scale 4; visits about a time unit apart,
  # the event known between the visits around it, right-censored after the
  # eighth.
  t <- 4 * (-log(runif(n)) / exp(eta))^(1 / 1.5)
  visits <- t(apply(matrix(runif(8L * n, 0.5, 1.5), n), 1L, cumsum))
  nbefore <- rowSums(visits < t)
  left <- ifelse(nbefore == 0L, 0, visits[cbind(seq_len(n), pmax(nbefore, 1L))])
  right <- ifelse(nbefore == 8L, Inf, visits[cbind(seq_len(n), pmin(nbefore + 1L, 8L))])
  data.frame(id, x1, x2, left, right)
}

diabetic <- survival::diabetic
diabetic$left <- diabetic$time
diabetic$right <- ifelse(diabetic$status == 1, diabetic$time, Inf)
diabetic$adult <- diabetic$age >= 20

datasets <- list(
  diabetic = list(
    formula = Surv(left, right, type = "interval2") ~ trt + adult + risk + cluster(id),
    data = diabetic, resolution = 0.01),
  kidney = list(formula = Surv(time, status) ~ age + sex + cluster(id),
                data = survival::kidney, resolution = 1),
  sim_sigma1 = list(
    formula = Surv(left, right, type = "interval2") ~ x1 + x2 + cluster(id),
    data = sim_pairs(1), resolution = NULL),
  sim_sigma0.3 = list(
    formula = Surv(left, right, type = "interval2") ~ x1 + x2 + cluster(id),
    data = sim_pairs(0.3), resolution = NULL))

only <- match("--data", opt)
if (!is.na(only)) datasets <- datasets[strsplit(opt[only + 1L], ",")[[1L]]]
paired <- intersect(c("diabetic", "kidney"), names(datasets))

# One fit and its figures ----------------------------------------------------

# iterations x chains x parameters, beta on the user's scale.
draws_of <- function(fit) {
  per_chain <- lapply(fit$chains, function(ch) {
    m <- cbind(ch$beta, sigma = ch$sigma, ksi = ch$ksi, tau = ch$tau)
    if (!is.null(ch$taufr)) m <- cbind(m, taufr = ch$taufr)
    m
  })
  a <- simplify2array(per_chain)              # draws x pars x chains
  posterior::as_draws_array(aperm(a, c(1L, 3L, 2L)))
}

# Chains whose central 90% interval of a parameter misses the interval of
# the other chains pooled.
chains_apart <- function(d, pars) {
  x <- unclass(d)
  apart <- logical(dim(x)[2L])
  for (p in pars) for (k in seq_along(apart)) {
    own <- quantile(x[, k, p], c(0.05, 0.95))
    rest <- quantile(x[, -k, p], c(0.05, 0.95))
    if (own[2L] < rest[1L] || own[1L] > rest[2L]) apart[k] <- TRUE
  }
  apart
}

fit_figures <- function(job) {
  ds <- datasets[[job$data]]
  prior <- if (is.null(job$sigma2)) prior_control()
           else prior_control(sigma2_shape = job$sigma2[1L],
                              sigma2_scale = job$sigma2[2L])
  # "scale" and "jump" are the default sampler with the jump move off / on.
  sampler <- if (job$sampler %in% c("scale", "jump")) "default" else job$sampler
  assignInNamespace("icf_sampler_options", function(priors, sampler, model) {
    o <- icf_sampler_options(priors, sampler, model)
    if (sampler == "default") o$jump_move <- job$sampler == "jump"
    o
  }, "icfrail")
  on.exit(assignInNamespace("icf_sampler_options", icf_sampler_options, "icfrail"))
  fit <- icfrail(ds$formula, data = ds$data, resolution = ds$resolution,
                 frailty = job$frailty, sampler = sampler, prior = prior,
                 chains = chains, iter = iter, seed = job$seed, quiet = TRUE)
  d <- draws_of(fit)
  pars <- posterior::variables(d)
  seconds <- sum(fit$time$sampling)
  x <- unclass(d)
  per_par <- function(f) vapply(pars, function(p) f(x[, , p]), 0)
  list(job = job, seconds = seconds, ess = per_par(posterior::ess_bulk),
       mean = per_par(mean), mcse = per_par(posterior::mcse_mean),
       rhat_sigma = posterior::rhat(x[, , "sigma"]),
       sigma_chain_means = colMeans(x[, , "sigma"]),
       apart = chains_apart(d, setdiff(pars, c("ksi", "tau", "taufr"))),
       spike = mean(x[, , "sigma"] < 0.1),
       scale_acc = mean(vapply(fit$chains, function(ch)
         if (is.null(ch$acceptance$scale)) NA_real_ else ch$acceptance$scale, 0)))
}

# Runs ---------------------------------------------------------------------

jobs <- list()
for (nm in names(datasets)) for (s in seeds)
  for (smp in samplers)
    jobs[[length(jobs) + 1L]] <- list(data = nm, frailty = "lognormal",
                                      sampler = smp, seed = s)
weak <- c(1, 0.1)
for (nm in paired) for (s in seeds)
  for (smp in samplers)
    jobs[[length(jobs) + 1L]] <- list(data = nm, frailty = "lognormal",
                                      sampler = smp, seed = s, sigma2 = weak)
for (nm in paired) for (s in seeds)
  jobs[[length(jobs) + 1L]] <- list(data = nm, frailty = "grid",
                                    sampler = "library", seed = s)

future::plan("sequential")
started <- proc.time()[["elapsed"]]
res <- parallel::mclapply(jobs, fit_figures, mc.cores = workers,
                          mc.preschedule = FALSE)
bad <- vapply(res, inherits, TRUE, "try-error")
if (any(bad)) stop("fits failed: ", paste(unique(unlist(res[bad])), collapse = "; "))
cat(sprintf("%d fits of %d chains x %d iterations in %.0f s (%d at a time)\n\n",
            length(res), chains, iter, proc.time()[["elapsed"]] - started, workers))

# Summaries ----------------------------------------------------------------

pick <- function(data, frailty, sampler, sigma2 = NULL)
  Filter(function(r) r$job$data == data && r$job$frailty == frailty &&
           r$job$sampler == sampler && identical(r$job$sigma2, sigma2), res)

# Pooled mean over the seeds and its standard error (independent runs of
# equal length).
pooled <- function(rs) {
  m <- rowMeans(sapply(rs, `[[`, "mean"))
  se <- sqrt(rowSums(sapply(rs, `[[`, "mcse")^2)) / length(rs)
  list(mean = m, se = se)
}

# Effective draws per second of sampling, parameters x seeds; the worst
# parameter is the one of smallest median.
ess_rates <- function(rs) sapply(rs, function(r) r$ess / r$seconds)
ess_rate <- function(rs, which) {
  e <- ess_rates(rs)
  if (which == "worst") min(apply(e, 1L, median)) else median(e["sigma", ])
}
worst_par <- function(rs) names(which.min(apply(ess_rates(rs), 1L, median)))

# The samplers side by side on the named data sets; "on" against the
# library sampler.
compare <- function(names, sigma2 = NULL, on_sampler = "jump") {
  for (nm in names) {
    on <- pick(nm, "lognormal", on_sampler, sigma2)
    off <- pick(nm, "lognormal", "library", sigma2)
    cat(sprintf("\n== %s (%d seeds x %d chains x %d iterations): %s against library\n",
                nm, length(on), chains, iter, on_sampler))
    for (smp in samplers) {
      rs <- pick(nm, "lognormal", smp, sigma2)
      napart <- sum(vapply(rs, function(r) sum(r$apart), 0L))
      worst <- worst_par(rs)
      cat(sprintf(paste("%-8s ESS/s worst %7.1f (%s)  sigma %7.1f  max R-hat(sigma)",
                        "%.3f  chains apart %d/%d  draws sigma < 0.1 %.4f",
                        " s/chain %.2f  scale move acceptance %.2f\n"),
                  smp, ess_rate(rs, "worst"), worst, ess_rate(rs, "sigma"),
                  max(vapply(rs, `[[`, 0, "rhat_sigma")), napart,
                  length(rs) * chains,
                  mean(vapply(rs, `[[`, 0, "spike")),
                  median(vapply(rs, `[[`, 0, "seconds")) / chains,
                  mean(vapply(rs, `[[`, 0, "scale_acc"))))
    }
    cat(sprintf("ratio %s/library: ESS/s worst %.2f, sigma %.2f\n", on_sampler,
                ess_rate(on, "worst") / ess_rate(off, "worst"),
                ess_rate(on, "sigma") / ess_rate(off, "sigma")))
    p_on <- pooled(on)
    p_off <- pooled(off)
    z <- (p_on$mean - p_off$mean) / sqrt(p_on$se^2 + p_off$se^2)
    tab <- data.frame(on = p_on$mean, se_on = p_on$se, library = p_off$mean,
                      se_l = p_off$se, z = z)
    # The same with the library's fits in which a chain sits apart left out.
    clean <- Filter(function(r) !any(r$apart), off)
    if (length(clean) && length(clean) < length(off)) {
      p_c <- pooled(clean)
      tab$z_clean <- (p_on$mean - p_c$mean) / sqrt(p_on$se^2 + p_c$se^2)
    }
    print(signif(tab, 4))
    stuck <- Filter(function(r) any(r$apart), off)
    for (r in stuck)
      cat(sprintf("library seed %d: chain means of sigma %s\n", r$job$seed,
                  paste(sprintf("%.3f", r$sigma_chain_means), collapse = " ")))
  }
}

cat("Log-normal frailty: scale and jump moves (default) against the library sampler\n")
compare(names(datasets))
cat("\n\nThe same with sigma^2 ~ inverse-gamma(1, 0.1)\n")
compare(paired, weak)
cat("\n\nThe scale move alone against the library sampler\n")
compare(names(datasets), on_sampler = "scale")
compare(paired, weak, on_sampler = "scale")

cat("\nGrid frailty (library sampler; its sigma step already rescales the standardised frailties)\n")
for (nm in paired) {
  rs <- pick(nm, "grid", "library")
  cat(sprintf(paste("%-8s ESS/s worst %7.1f (%s)  sigma %7.1f  max R-hat(sigma)",
                    "%.3f  chains apart %d/%d  mean sigma %.3f\n"),
              nm, ess_rate(rs, "worst"), worst_par(rs), ess_rate(rs, "sigma"),
              max(vapply(rs, `[[`, 0, "rhat_sigma")),
              sum(vapply(rs, function(r) sum(r$apart), 0L)),
              length(rs) * chains, mean(vapply(rs, function(r) r$mean[["sigma"]], 0))))
}
