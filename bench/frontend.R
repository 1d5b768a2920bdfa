# Benchmarks of the front end, reported as ratios measured in one run.
#
# 1. Cost of the front end (checking the data, building the model inputs,
#    running the chains' R side and assembling the fit) relative to the
#    samplers' own time, for 2000 observations and 10000 iterations.
# 2. Effect of centring and scaling the covariates on effective samples per
#    second, on data whose covariates have very different scales.
#
# Run after installing the package:  Rscript bench/frontend.R
suppressPackageStartupMessages(library(icfrail))
future::plan(future::sequential)

simulate <- function(nclus, size, scales, beta, sigma = 0.6, seed = 1) {
  set.seed(seed)
  id <- rep(seq_len(nclus), each = size)
  n <- length(id)
  x <- sapply(scales, function(s) rnorm(n, 0, s))
  colnames(x) <- paste0("x", seq_along(scales))
  lp <- drop(x %*% beta) + rnorm(nclus, 0, sigma)[id]
  time <- 5 * (rexp(n) / exp(lp))^(1 / 1.5)
  check <- 1:10
  left <- vapply(time, function(t) max(c(0, check[check < t])), 0)
  right <- vapply(time, function(t) {
    after <- check[check >= t]
    if (length(after)) min(after) else NA_real_
  }, 0)
  data.frame(id, x, left, right)
}

# 1. Front-end cost --------------------------------------------------------
d <- simulate(nclus = 500, size = 4, scales = c(1, 1, 1),
              beta = c(0.5, -0.5, 0.25))
cat(sprintf("Front-end cost: %d observations in %d clusters, 10000 iterations, 1 chain\n",
            nrow(d), length(unique(d$id))))
rows <- lapply(c("lognormal", "grid"), function(frailty) {
  fit <- icfrail(Surv(left, right, type = "interval2") ~ x1 + x2 + x3 + cluster(id),
                 data = d, frailty = frailty, chains = 1, iter = 10000, seed = 1,
                 quiet = TRUE)
  tm <- fit$time
  sampling <- sum(tm$sampling)
  own <- tm$prepare + tm$assemble + (tm$chains - sampling)
  data.frame(model = frailty, prepare_s = tm$prepare,
             chain_overhead_s = tm$chains - sampling, assemble_s = tm$assemble,
             sampling_s = sampling, front_end_ratio = own / sampling)
})
print(do.call(rbind, rows), digits = 3, row.names = FALSE)

# 2. Standardisation and effective samples per second ----------------------
# Covariates with effects of half a standard deviation of the linear
# predictor each, on very different scales (1000, 1, 0.001) and on
# moderately different ones (50, 1, 0.02; age in days next to a dose in
# grams, say).  The raw design leaves the random-walk steps, which start at
# the same size for every coefficient and have a common floor, to adapt to
# each scale on their own.
standardisation <- function(scales, seed) {
  d2 <- simulate(nclus = 150, size = 4, scales = scales, beta = 0.5 / scales,
                 seed = seed)
  one <- function(standardize) {
    fit <- icfrail(Surv(left, right, type = "interval2") ~ x1 + x2 + x3 + cluster(id),
                   data = d2, chains = 2, iter = 6000, seed = 3, quiet = TRUE,
                   standardize = standardize)
    ess <- coda::effectiveSize(as.mcmc.list(fit, pars = "beta"))
    acc <- rowMeans(sapply(fit$chains, function(ch) ch$acceptance$beta))
    list(rate = ess / sum(fit$time$sampling), acc = acc)
  }
  on <- one(TRUE)
  off <- one(FALSE)
  data.frame(coefficient = names(on$rate), sd = scales,
             ess_per_s_standardized = on$rate, ess_per_s_raw = off$rate,
             ratio = on$rate / off$rate, acceptance_standardized = on$acc,
             acceptance_raw = off$acc)
}
cat("\nStandardisation: 600 observations in 150 clusters, 2 chains of 6000 iterations\n")
for (case in list(list(c(1000, 1, 0.001), 2), list(c(50, 1, 0.02), 4))) {
  print(standardisation(case[[1]], case[[2]]), digits = 3, row.names = FALSE)
  cat("\n")
}
cat("(ESS 0: the coefficient never moved from its start.)\n")
