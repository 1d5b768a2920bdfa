# How the posterior predictive checks behave over replicate data sets:
# data simulated from the model (where the checks should pass, at about
# their nominal rates or more leniently, since the data are used twice) and
# from a model the fit lacks (where they should fail).
#
#   R_LIBS=<private library> Rscript bench/ppcheck.R [replicates] [workers]
#
# (20 replicates on 3 workers: about 12 minutes.)
#
# Each data set: 100 clusters of 4 with a normal frailty of sd 0.7, two
# covariates (beta 0.5 and -0.5), visits about one time unit apart up to
# ten.  "model": Weibull baseline of shape 1.5 (proportional hazards).
# "cure": 40% of the observations never have the event (a cure fraction
# that the default baseline, without cure = TRUE, has no component for,
# though within the follow-up its flexible part may follow it).
# "crossing": the hazard ratio of x2 is exp(-1.5) before time 3 and
# exp(1.5) after it (not proportional hazards; the sample's marginal curve
# may still fit, the rows' PIT should not).
# Per fit the table gives the KS p-value of the randomised PIT of new
# clusters against the uniform, and the share of the visit times at which
# the data's Turnbull interval misses the model's band of the sample's
# survival.  Nothing is asserted.
suppressPackageStartupMessages(library(icfrail))

args <- commandArgs(TRUE)
nrep <- if (length(args) >= 1L) as.integer(args[1]) else 20L
workers <- if (length(args) >= 2L) as.integer(args[2]) else 3L

simulate <- function(seed, scenario, nclus = 100L, size = 4L) {
  set.seed(seed)
  id <- rep(seq_len(nclus), each = size)
  n <- length(id)
  x1 <- rnorm(n)
  x2 <- rbinom(n, 1, 0.5)
  a <- 0.5 * x1 + rnorm(nclus, 0, 0.7)[id]
  e <- rexp(n)
  if (scenario == "crossing") {
    # H(t) = (t / 5)^1.5 e^(a - 1.5 x2) up to t = 3, then growing with
    # e^(a + 1.5 x2); inverted piece by piece.
    h3 <- (3 / 5)^1.5 * exp(a - 1.5 * x2)
    t <- ifelse(e <= h3, 5 * (e / exp(a - 1.5 * x2))^(1 / 1.5),
                5 * ((e - h3) / exp(a + 1.5 * x2) + (3 / 5)^1.5)^(1 / 1.5))
  } else t <- 5 * (e / exp(a - 0.5 * x2))^(1 / 1.5)
  if (scenario == "cure") t[runif(n) < 0.4] <- Inf
  visits <- t(apply(matrix(runif(10 * n, 0.6, 1.4), n), 1L, cumsum))
  before <- rowSums(visits < t)
  left <- ifelse(before == 0, 0, visits[cbind(seq_len(n), pmax(before, 1))])
  right <- ifelse(before == 10, NA, visits[cbind(seq_len(n), pmin(before + 1, 10))])
  data.frame(id, x1, x2, left, right)
}

one <- function(seed, scenario) {
  d <- simulate(seed, scenario)
  fit <- icfrail(Surv(left, right, type = "interval2") ~ x1 + x2 + cluster(id),
                 data = d, seed = seed, quiet = TRUE)
  set.seed(seed)
  g <- bayesplot::pp_check(fit, type = "pit")
  set.seed(seed)
  pit <- asNamespace("icfrail")$icf_interval_pit(fit, seq_len(nrow(as.matrix(fit))), "new")
  # The survival check at the visit times (where the NPMLE is determined).
  ends <- sort(unique(c(d$left[d$left > 0], d$right[!is.na(d$right)])))
  set.seed(seed)
  s <- bayesplot::pp_check(fit, times = ends)
  model <- s$data
  steps <- Filter(function(l) inherits(l$geom, "GeomStep"), s$layers)[[1]]$data
  at <- function(col) stats::stepfun(steps$time[-1], steps[[col]])(ends)
  miss <- at("upper") < model$lower | at("lower") > model$upper
  c(pit_ks_p = stats::ks.test(pit, "punif")$p.value,
    survival_miss = mean(miss, na.rm = TRUE),
    seconds = sum(fit$time$sampling))
}

future::plan(future::multisession, workers = workers)
cases <- expand.grid(seed = seq_len(nrep), scenario = c("model", "cure", "crossing"),
                     stringsAsFactors = FALSE)
res <- future.apply::future_lapply(seq_len(nrow(cases)), function(k)
  one(cases$seed[k], cases$scenario[k]), future.seed = TRUE)
future::plan(future::sequential)
res <- cbind(cases, do.call(rbind, res))

cat(sprintf("pp_check over %d replicate data sets per scenario (icfrail %s)\n",
            nrep, utils::packageVersion("icfrail")))
summ <- do.call(rbind, lapply(split(res, res$scenario), function(r) data.frame(
  scenario = r$scenario[1],
  `PIT KS p, median` = stats::median(r$pit_ks_p),
  `PIT KS p < 0.05` = mean(r$pit_ks_p < 0.05),
  `survival: share of visit times missed, mean` = mean(r$survival_miss),
  `fits with any time missed` = mean(r$survival_miss > 0),
  check.names = FALSE)))
print(summ[c("model", "cure", "crossing"), ], row.names = FALSE, digits = 3)
