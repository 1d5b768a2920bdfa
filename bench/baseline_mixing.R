# Mixing of default fits: for each data set and frailty law, the largest
# rank-normalised R-hat, the smallest bulk and tail ESS over the model's
# parameters (beta, sigma, ksi, tau, taufr), the slowest parameter, the fit
# time and the slowest parameter's ESS per second.
#
#   R_LIBS=<library> Rscript bench/baseline_mixing.R [--data a,b] [--law l]
#       [--sampler default|library] [--iter N] [--seed S] [--out file.rds]
#       [--prior halfnormal]
#
# Chains run one after another (future's sequential plan), so the time is
# that of one core.  Run the script with two libraries side by side (the
# build before a change and after it) and compare the rows.
suppressPackageStartupMessages({
  library(icfrail)
  library(survival)
})
opt <- commandArgs(trailingOnly = TRUE)
arg <- function(name, default) {
  i <- match(paste0("--", name), opt)
  if (is.na(i)) default else opt[i + 1L]
}

# A set shaped like a tooth-emergence study: 1,000 clusters of four, a
# cluster-level covariate, normal frailties with sd 2, visits about a year
# apart from age 5, the event known between the visits around it.
tooth_like <- function(nclus = 1000L, seed = 11L) {
  set.seed(seed)
  n <- 4L * nclus
  id <- rep(seq_len(nclus), each = 4L)
  girl <- rep(rbinom(nclus, 1L, 0.5), each = 4L)
  jaw <- rep(c(0, 0, 1, 1), nclus)
  eta <- 0.4 * girl - 0.3 * jaw + rep(rnorm(nclus, 0, 2), each = 4L)
  t <- 8 * (-log(runif(n)) / exp(eta))^(1 / 4)
  nv <- 7L
  visits <- t(apply(matrix(runif(nv * n, 0.7, 1.3), n), 1L, cumsum)) + 4
  nbefore <- rowSums(visits < t)
  left <- ifelse(nbefore == 0L, 0, visits[cbind(seq_len(n), pmax(nbefore, 1L))])
  right <- ifelse(nbefore == nv, Inf,
                  visits[cbind(seq_len(n), pmin(nbefore + 1L, nv))])
  data.frame(id, girl, jaw, left, right)
}

diabetic <- survival::diabetic
diabetic$left <- diabetic$time
diabetic$right <- ifelse(diabetic$status == 1, diabetic$time, Inf)
diabetic$adult <- diabetic$age >= 20
retino <- survival::retinopathy
retino$left <- retino$futime
retino$right <- ifelse(retino$status == 1, retino$futime, Inf)
utils::data("caries", package = "icfrail", envir = environment())

sets <- list(
  caries = list(f = Surv(left, right, type = "interval2") ~ sex + sealant + cluster(id),
                data = caries, resolution = NULL),
  diabetic = list(f = Surv(left, right, type = "interval2") ~ trt + adult + risk + cluster(id),
                  data = diabetic, resolution = 0.01),
  retinopathy = list(f = Surv(left, right, type = "interval2") ~ trt + type + risk + cluster(id),
                     data = retino, resolution = 0.01),
  kidney = list(f = Surv(time, status) ~ age + sex + cluster(id),
                data = survival::kidney, resolution = 1),
  tooth = list(f = Surv(left, right, type = "interval2") ~ girl + jaw + cluster(id),
               data = tooth_like(), resolution = NULL))

pick <- strsplit(arg("data", paste(names(sets), collapse = ",")), ",")[[1L]]
laws <- strsplit(arg("law", "lognormal,grid"), ",")[[1L]]
sampler <- arg("sampler", "default")
iter <- as.integer(arg("iter", "10000"))
seed <- as.integer(arg("seed", "1"))
prior <- if (identical(arg("prior", ""), "halfnormal") &&
             "sigma_prior" %in% names(formals(prior_control))) {
  prior_control(sigma_prior = "halfnormal", sigma_scale = 1)
} else prior_control()

rows <- list()
for (ds in pick) for (law in laws) {
  s <- sets[[ds]]
  t0 <- proc.time()[["elapsed"]]
  fit <- icfrail(s$f, data = s$data, resolution = s$resolution, frailty = law,
                 sampler = sampler, iter = iter, chains = 4, seed = seed,
                 prior = prior, quiet = TRUE)
  secs <- proc.time()[["elapsed"]] - t0
  d <- posterior::as_draws_array(fit)
  sm <- posterior::summarise_draws(d, "rhat", "ess_bulk", "ess_tail")
  ess <- pmin(sm$ess_bulk, sm$ess_tail)
  w <- which.min(ess)
  rows[[length(rows) + 1L]] <- data.frame(
    data = ds, law = law, sampler = sampler, max_rhat = max(sm$rhat),
    min_bulk = min(sm$ess_bulk), min_tail = min(sm$ess_tail),
    slowest = sm$variable[w], ess_per_s = ess[w] / secs, seconds = secs)
  print(rows[[length(rows)]], digits = 4, row.names = FALSE)
  flush.console()
}
out <- do.call(rbind, rows)
print(out, digits = 4, row.names = FALSE)
if (!is.null(arg("out", NULL))) saveRDS(out, arg("out", NULL))
