# Convergence of default fits on real and tooth-shaped data.
#
#   Rscript bench/convergence.R [--sets=caries,diabetic,retinopathy,kidney,tooth]
#       [--laws=lognormal,grid] [--configs=default,library] [--base=<library>]
#       [--chains=4] [--workers=4] [--iter=N] [--seed=2024] [--out=file.rds]
#
# Each fit is judged as a statistician judges a first fit (Vehtari, Gelman,
# Simpson, Carpenter and Buerkner 2021, Bayesian Analysis 16:667-718): every
# model parameter (the coefficients, sigma, ksi, tau and the grid law's
# taufr) with rank-normalised split R-hat below 1.01 and bulk and tail
# effective sample sizes of at least 400, at the package's default iter,
# warmup and thin.  A row gives the worst R-hat, the least bulk and tail ESS,
# the parameter with the least ESS, the summed sampling time of the chains
# and the least ESS per second of it.
#
# Configurations: "default" and "library" are icfrail()'s two samplers of the
# installed build; with --base=<library of an earlier build>, "before" is the
# earlier build's default sampler, run in a child R process, so that the two
# builds are timed in the same run on the same machine.  Nothing is asserted.
#
# The data: the bundled caries data; survival's diabetic and retinopathy
# (two eyes per patient, times in months recorded to 0.01) and kidney (two
# kidneys per patient, days); and "tooth", simulated in the shape of a
# tooth-emergence study: 1,000 children with four teeth each (25 teeth
# missing at random), a child-level covariate, a tooth-level covariate,
# log-normal child effects of sd 2, and yearly dental visits at irregular
# times, so that each emergence is known to lie between two visits (left
# censored before the first, right censored after the last).

here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                      value = TRUE))))
source(file.path(here, "common.R"))
opt <- bench_options(list(sets = "caries,diabetic,retinopathy,kidney,tooth",
                         laws = "lognormal,grid", configs = "default,library",
                         base = NULL, chains = "4", workers = "4", iter = NULL,
                         seed = "2024", out = NULL, child = NULL))
split <- function(x) strsplit(x, ",", fixed = TRUE)[[1]]

suppressPackageStartupMessages({
  library(icfrail)
  library(survival)
})

tooth_data <- function(seed = 20270101L) {
  set.seed(seed)
  nchild <- 1000L
  child <- rep(seq_len(nchild), each = 4L)
  girl <- rbinom(nchild, 1, 0.5)[child]
  molar <- rep(c(0, 0, 1, 1), nchild)
  b <- rnorm(nchild, 0, 2)[child]
  eta <- 0.3 * girl - 0.5 * molar + b
  # Weibull emergence ages around 6 to 11 years.
  t <- 9 * (-log(runif(length(eta))) / exp(eta))^(1 / 4)
  first <- runif(nchild, 5, 7)[child]
  left <- right <- numeric(length(t))
  for (i in seq_along(t)) {
    v <- first[i] + cumsum(c(0, runif(5, 0.7, 1.4)))
    below <- v[v < t[i]]
    left[i] <- if (length(below)) max(below) else 0
    right[i] <- if (any(v >= t[i])) min(v[v >= t[i]]) else Inf
  }
  d <- data.frame(child, girl, molar, left, right)
  d[-sample(nrow(d), 25L), ]
}

fit_args <- function(set) {
  switch(set,
    caries = list(formula = Surv(left, right, type = "interval2") ~ age + sex +
                    sealant + cluster(id), data = caries),
    diabetic = list(formula = Surv(time, status) ~ trt + laser + age +
                      cluster(id), data = survival::diabetic, resolution = 0.01),
    retinopathy = list(formula = Surv(futime, status) ~ trt + type + risk +
                         cluster(id), data = survival::retinopathy,
                       resolution = 0.01),
    kidney = list(formula = Surv(time, status) ~ age + sex + disease +
                    cluster(id), data = survival::kidney, resolution = 1),
    tooth = list(formula = Surv(left, right, type = "interval2") ~ girl +
                   molar + cluster(child), data = tooth_data()),
    stop("unknown data set ", set))
}

# One fit's row: the worst diagnostics over the model parameters.
judge <- function(fit, set, law, config, wall) {
  d <- posterior::as_draws_array(fit)
  s <- posterior::summarise_draws(d, rhat = posterior::rhat,
                                  ess_bulk = posterior::ess_bulk,
                                  ess_tail = posterior::ess_tail)
  ess <- pmin(s$ess_bulk, s$ess_tail)
  secs <- sum(vapply(fit$chains, function(ch) ch$seconds, 0))
  data.frame(set = set, law = law, config = config,
             rhat = max(s$rhat), bulk = min(s$ess_bulk), tail = min(s$ess_tail),
             slowest = s$variable[which.min(ess)],
             worst_rhat = s$variable[which.max(s$rhat)],
             seconds = secs, wall = wall, ess_per_s = min(ess) / secs,
             pass = max(s$rhat) < 1.01 && min(ess) >= 400)
}

run_one <- function(set, law, config) {
  a <- c(fit_args(set), list(frailty = law, chains = as.integer(opt$chains),
                             seed = as.integer(opt$seed), quiet = TRUE,
                             sampler = if (config == "library") "library"
                                       else "default"))
  if (!is.null(opt$iter)) a$iter <- as.integer(opt$iter)
  t0 <- proc.time()[["elapsed"]]
  fit <- do.call(icfrail, a)
  judge(fit, set, law, config, proc.time()[["elapsed"]] - t0)
}

# The earlier build's rows, from a child R process with that build first on
# the library path.
run_base <- function(base, sets, laws) {
  out <- tempfile(fileext = ".rds")
  self <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(),
                                                 value = TRUE)))
  child <- c(self, paste0("--sets=", paste(sets, collapse = ",")),
             paste0("--laws=", paste(laws, collapse = ",")), "--configs=default",
             paste0("--chains=", opt$chains), paste0("--workers=", opt$workers),
             paste0("--seed=", opt$seed), paste0("--out=", out), "--child=before",
             if (!is.null(opt$iter)) paste0("--iter=", opt$iter))
  status <- system2(file.path(R.home("bin"), "Rscript"), child,
                    env = paste0("R_LIBS=", base))
  if (status != 0 || !file.exists(out)) stop("the earlier build's run failed")
  res <- readRDS(out)
  res$config <- "before"
  res
}

options(width = 200)
future::plan(future::multisession, workers = as.integer(opt$workers))
sets <- split(opt$sets)
laws <- split(opt$laws)
rows <- list()
if (!is.null(opt$base)) rows[[1]] <- run_base(opt$base, sets, laws)
for (set in sets) for (law in laws) for (config in split(opt$configs))
  rows[[length(rows) + 1L]] <- run_one(set, law, config)
res <- do.call(rbind, rows)
res <- res[order(match(res$set, sets), match(res$law, laws)), ]
if (!is.null(opt$out)) saveRDS(res, opt$out)
if (is.null(opt$child)) {
  cat(sprintf("icfrail %s from %s; %s chains at the default schedule%s\n",
              utils::packageVersion("icfrail"), find.package("icfrail"),
              opt$chains, if (is.null(opt$iter)) "" else
                paste0(" but iter = ", opt$iter)))
  show <- res
  show$rhat <- sprintf("%.3f", show$rhat)
  show[c("bulk", "tail")] <- lapply(show[c("bulk", "tail")], round)
  show$seconds <- round(show$seconds, 1)
  show$wall <- round(show$wall, 1)
  show$ess_per_s <- signif(show$ess_per_s, 3)
  print(show, row.names = FALSE)
  cat(sprintf("\n%d of %d fits pass (R-hat < 1.01, bulk and tail ESS >= 400)\n",
              sum(res$pass), nrow(res)))
}
