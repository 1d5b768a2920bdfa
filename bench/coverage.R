# Coverage and bias of the posterior under priors of the frailty spread.
#
# Replicate data sets of 100 clusters of 2 to 6 members (sizes uniform),
# covariates x1 ~ N(0, 1) and x2 ~ Bernoulli(1/2) with log hazard ratios
# 0.5 and -0.5, a Weibull baseline (shape 1.5, scale 4) and cluster
# frailty terms of sd 0.8, either normal or bimodal: 0.8 (+-0.9 + sqrt(0.19)
# z), an equal mixture of two normals whose sd is again 0.8.  Each
# observation is inspected at eight visits about a time unit apart and its
# event known between the visits around it (right-censored after the last).
# Both frailty laws are fitted to every data set under each prior of sigma:
#
#   library      the library's inverse-gamma prior of sigma^2 (the front
#                end's default before the priors on sigma itself):
#                inverse-gamma(1, 0.001) in the log-normal model,
#                inverse-gamma(1, 1) in the grid model
#   half-normal  sigma ~ half-normal(scale 1)
#   half-t       sigma ~ half-t(3 df, scale 1)
#   exponential  sigma ~ exponential(mean 1)
#   default      the front end's default prior of the law (R/01-laws.R)
#
# with the default sampler (whose jump move runs under the library's prior
# of the log-normal model only).  Per fit: the posterior mean, median and
# central 95% interval of beta and sigma, and sigma's R-hat and the smallest
# bulk ESS of beta and sigma (the fits are short; the table reports how
# many pass the convergence standard); and the 95% interval of the baseline
# survival S0 at t = 1, 2, 4 of a subject at x = 0 with frailty term 0
# (cover_S0, at the three times).  The table: the share of 95%
# intervals that cover the truth, with its Monte Carlo standard error
# sqrt(p (1 - p) / n), and the mean bias of sigma's posterior mean and
# median, with their standard errors.  Beside them, where sigma is biased:
# terms_minus_true, the mean over data sets of (the posterior mean of the sd
# of the clusters' frailty terms) minus (the sd of their true terms), and
# sigma_minus_terms, sigma's posterior mean minus the former: how far the
# law's sd lies from the spread of the clusters it describes.
#
#   Rscript bench/coverage.R [--reps N] [--from N] [--workers N] [--iter N]
#                            [--iter-grid N] [--priors name,name] [--out DIR]
#                            [--laws lognormal,grid] [--frailties normal,bimodal]
#                            [--reweight prior,prior] [--keep-draws] [--sigma S]
#
# (defaults 200 replicates from 1, 3 workers, 3000 iterations, 4000 for the
# grid model, whose sigma and taufr mix more slowly; every prior, both laws
# and both frailty shapes, true sigma 0.8; a table of a run with another
# --sigma needs the same --sigma).  --priors also takes family:scale[:df], e.g.
# half-normal:0.7; --reweight adds, for each fit, the posteriors under
# other priors of sigma (see reweight below).  A run of
# a subset with longer chains, e.g. --reps 30 --iter 12000 --iter-grid 16000
# --priors half-normal, checks that the short fits' figures are not the
# chains' (the "converged" column: the share of fits whose sigma has R-hat
# < 1.01 and whose beta and sigma have bulk ESS >= 400).
#   Rscript bench/coverage.R --table DIR [--reweight prior,prior] [--csv FILE]
#
# Each replicate's fits are saved as DIR/rep-<n>.rds as they finish, so a
# run can be stopped and continued (--from) and tabulated at any time.
suppressPackageStartupMessages({
  library(icfrail)
  library(survival)
})

opt <- commandArgs(trailingOnly = TRUE)
arg <- function(name, default) {
  at <- match(name, opt)
  if (is.na(at)) default else opt[at + 1L]
}
truth <- c(x1 = 0.5, x2 = -0.5, sigma = as.numeric(arg("--sigma", "0.8")))
# The baseline survival S0(t) = exp(-(t / 4)^1.5) of a subject at x = 0 with
# frailty term 0 (the frailty terms have mean 0 under both shapes), at
# these times.
s0_times <- c(1, 2, 4)
truth <- c(truth, stats::setNames(exp(-(s0_times / 4)^1.5), paste0("S0_", s0_times)))

sim_clusters <- function(seed, frailty = c("normal", "bimodal"), sigma = truth[["sigma"]],
                         nclus = 100L) {
  frailty <- match.arg(frailty)
  set.seed(seed)
  m <- sample(2:6, nclus, replace = TRUE)
  id <- rep(seq_len(nclus), m)
  n <- length(id)
  z <- rnorm(nclus)
  b <- if (frailty == "normal") sigma * z
       else sigma * (sample(c(-0.9, 0.9), nclus, TRUE) + sqrt(1 - 0.81) * z)
  x1 <- rnorm(n)
  x2 <- rbinom(n, 1L, 0.5)
  eta <- truth[["x1"]] * x1 + truth[["x2"]] * x2 + b[id]
  t <- 4 * (-log(runif(n)) / exp(eta))^(1 / 1.5)
  visits <- t(apply(matrix(runif(8L * n, 0.5, 1.5), n), 1L, cumsum))
  nb <- rowSums(visits < t)
  left <- ifelse(nb == 0L, 0, visits[cbind(seq_len(n), pmax(nb, 1L))])
  right <- ifelse(nb == 8L, Inf, visits[cbind(seq_len(n), pmin(nb + 1L, 8L))])
  structure(data.frame(id, x1, x2, left, right), b = b)
}

priors <- list(
  default = prior_control(),
  library = prior_control(sigma_family = "inverse-gamma"),
  "half-normal" = prior_control(sigma_family = "half-normal", sigma_scale = 1),
  "half-t" = prior_control(sigma_family = "half-t", sigma_scale = 1, sigma_df = 3),
  exponential = prior_control(sigma_family = "exponential", sigma_scale = 1))

# A candidate outside the table: family:scale[:df], e.g. half-normal:0.7.
named_prior <- function(name) {
  if (!is.null(priors[[name]])) return(priors[[name]])
  f <- strsplit(name, ":", fixed = TRUE)[[1L]]
  if (length(f) < 2L || !f[1L] %in% c("half-normal", "half-t", "exponential"))
    stop("unknown prior '", name, "'")
  prior_control(sigma_family = f[1L], sigma_scale = as.numeric(f[2L]),
                sigma_df = if (length(f) > 2L) as.numeric(f[3L]))
}
only <- arg("--priors", NA)
if (!is.na(only)) {
  keep <- strsplit(only, ",")[[1L]]
  priors <- stats::setNames(lapply(keep, named_prior), keep)
}
laws <- strsplit(arg("--laws", "lognormal,grid"), ",")[[1L]]
frailties <- strsplit(arg("--frailties", "normal,bimodal"), ",")[[1L]]

# Other priors of sigma whose posteriors are also estimated from each fit,
# by reweighting its draws: the priors differ in sigma alone, so the
# posterior under prior q is the fitted one weighted by q(sigma) / p(sigma),
# normalised.  Such rows carry the prior's name followed by "~" (a bare
# number s stands for half-normal:s); their ess_min is the weights'
# effective share (sum w)^2 / (n sum w^2), their R-hat the fit's.  With
# --table, the fits of DIR saved with --keep-draws are reweighted.
reweight <- strsplit(arg("--reweight", ""), ",")[[1L]]
reweight <- ifelse(grepl("^[0-9.]+$", reweight), paste0("half-normal:", reweight), reweight)

# The log density of sigma under a prior on sigma itself.
log_prior <- function(pc, sigma) {
  if (is.null(pc$sigma_family)) stop("name the prior of sigma to reweight from or to")
  sc <- if (is.null(pc$sigma_scale)) 1 else pc$sigma_scale
  switch(pc$sigma_family,
         "half-normal" = log(2) + stats::dnorm(sigma, 0, sc, log = TRUE),
         "half-t" = log(2) - log(sc) +
           stats::dt(sigma / sc, if (is.null(pc$sigma_df)) 3 else pc$sigma_df, log = TRUE),
         "exponential" = stats::dexp(sigma, 1 / sc, log = TRUE),
         stop("no reweighting from or to the prior ", pc$sigma_family))
}

reweighted <- function(x, from, to, rhat, sd_true) {
  do.call(rbind, lapply(to, function(q) {
    lw <- log_prior(named_prior(q), x[, "sigma"]) - log_prior(named_prior(from), x[, "sigma"])
    w <- exp(lw - max(lw))
    cbind(prior = paste0(q, "~"), draw_summary(as.data.frame(x), w), rhat_sigma = rhat,
          ess_min = sum(w)^2 / (length(w) * sum(w^2)), seconds = NA_real_,
          sd_terms = NA_real_, sd_true = sd_true)
  }))
}

# --keep-draws saves each replicate's draws of x1, x2 and sigma as
# DIR/draws-<n>.rds, a list by "frailty law prior", for reweighting to
# other priors afterwards.
keep_draws <- "--keep-draws" %in% opt

# Weighted quantiles: the smallest draw whose cumulative weight reaches p.
wquantile <- function(x, w, p) {
  o <- order(x)
  cw <- cumsum(w[o]) / sum(w)
  x[o][vapply(p, function(q) which(cw >= q)[1L], 1L)]
}

draw_summary <- function(x, w) {
  q <- vapply(x, wquantile, numeric(3), w = w, p = c(0.025, 0.5, 0.975))
  data.frame(parameter = names(x), mean = colSums(x * w) / sum(w), lower = q[1L, ],
             median = q[2L, ], upper = q[3L, ], row.names = NULL)
}

one_fit <- function(d, law, prior, iter, seed) {
  fit <- icfrail(Surv(left, right, type = "interval2") ~ x1 + x2 + cluster(id),
                 data = d, frailty = law, prior = priors[[prior]], chains = 2,
                 iter = iter, seed = seed, quiet = TRUE)
  x <- as.data.frame(fit)[c("x1", "x2", "sigma")]
  s0 <- predict(fit, newdata = data.frame(x1 = 0, x2 = 0), times = s0_times,
                frailty = "zero", summary = FALSE)[, 1L, ]
  x[paste0("S0_", s0_times)] <- as.data.frame(s0)
  arr <- icfrail:::icf_chain_array(fit, c("beta", "sigma"))
  out <- cbind(prior = prior, draw_summary(x, rep(1, nrow(x))),
               rhat_sigma = posterior::rhat(arr[, , "sigma"]),
               ess_min = min(apply(arr, 3L, posterior::ess_bulk)),
               seconds = sum(fit$time$sampling))
  # The spread of the clusters' own frailty terms, draw by draw, beside
  # sigma, the sd of the law they are drawn from; and the sd of the data
  # set's true terms.
  out$sd_terms <- mean(apply(icfrail:::icf_frailty_terms(fit), 1L, stats::sd))
  out$sd_true <- stats::sd(attr(d, "b"))
  if (length(reweight))
    out <- rbind(out, reweighted(as.matrix(x), prior, reweight, out$rhat_sigma[1L],
                                 out$sd_true[1L]))
  if (keep_draws) attr(out, "draws") <- as.matrix(x)
  out
}

run_rep <- function(r, iter, out) {
  iter <- c(lognormal = iter[[1L]], grid = iter[[2L]])
  rows <- draws <- list()
  for (fr in frailties) {
    d <- sim_clusters(r, fr)
    for (law in laws) for (p in names(priors)) {
      f <- one_fit(d, law, p, iter[[law]], seed = r)
      rows[[length(rows) + 1L]] <- cbind(rep = r, frailty = fr, law = law, f)
      if (keep_draws) draws[[paste(fr, law, p)]] <- attr(f, "draws")
    }
  }
  res <- do.call(rbind, rows)
  saveRDS(res, file.path(out, sprintf("rep-%03d.rds", r)))
  if (keep_draws) saveRDS(draws, file.path(out, sprintf("draws-%03d.rds", r)))
  res
}

coverage_table <- function(res) {
  res$truth <- truth[res$parameter]
  res$cover <- res$lower <= res$truth & res$truth <= res$upper
  key <- interaction(res$law, res$frailty, res$prior, drop = TRUE, lex.order = TRUE)
  rows <- lapply(split(res, key), function(g) {
    cov <- tapply(g$cover, g$parameter, mean)
    s <- g[g$parameter == "sigma", ]
    n <- nrow(s)
    se <- function(p) sqrt(p * (1 - p) / n)
    data.frame(law = g$law[1L], frailty = g$frailty[1L], prior = g$prior[1L], n = n,
               cover_x1 = cov[["x1"]], cover_x2 = cov[["x2"]],
               cover_sigma = cov[["sigma"]], mcse_cover = se(0.95),
               cover_S0 = if (all(names(truth)[-(1:3)] %in% names(cov)))
                 paste(sprintf("%.3f", cov[names(truth)[-(1:3)]]), collapse = "/")
                 else NA_character_,
               bias_mean = mean(s$mean - truth[["sigma"]]),
               se_bias = stats::sd(s$mean) / sqrt(n),
               bias_median = mean(s$median - truth[["sigma"]]),
               terms_minus_true = if (is.null(s$sd_terms)) NA
                                  else mean(s$sd_terms - s$sd_true),
               sigma_minus_terms = if (is.null(s$sd_terms)) NA
                                   else mean(s$mean - s$sd_terms),
               converged = if (endsWith(g$prior[1L], "~")) NA
                           else mean(s$rhat_sigma < 1.01 & s$ess_min >= 400),
               ess_min_median = stats::median(s$ess_min),
               seconds = stats::median(s$seconds))
  })
  tab <- do.call(rbind, rows)
  rownames(tab) <- NULL
  tab[order(tab$law, tab$frailty, tab$prior), ]
}

print_table <- function(tab) {
  tab$target <- ifelse(pmin(tab$cover_x1, tab$cover_x2, tab$cover_sigma) >= 0.92 &
                         pmax(tab$cover_x1, tab$cover_x2, tab$cover_sigma) <= 0.985 &
                         abs(tab$bias_mean) <= 0.04, "yes", "no")
  num <- vapply(tab, is.numeric, TRUE)
  tab[num] <- lapply(tab[num], function(v) round(v, 3))
  print(tab, row.names = FALSE)
}

if (!is.na(arg("--table", NA))) {
  dir <- arg("--table", NA)
  reps <- list.files(dir, "^rep-.*[.]rds$", full.names = TRUE)
  res <- do.call(rbind, lapply(reps, readRDS))
  reweight <- reweight[!paste0(reweight, "~") %in% res$prior]   # made during the run
  if (length(reweight)) {
    more <- lapply(reps, function(f) {
      dr <- sub("rep-", "draws-", f)
      if (!file.exists(dr)) return(NULL)
      fits <- readRDS(dr)
      r <- readRDS(f)
      do.call(rbind, lapply(names(fits), function(key) {
        k <- strsplit(key, " ", fixed = TRUE)[[1L]]
        s <- r[r$frailty == k[1L] & r$law == k[2L] & r$prior == k[3L] &
                 r$parameter == "sigma", ]
        cbind(rep = s$rep, frailty = k[1L], law = k[2L],
              reweighted(fits[[key]], k[3L], reweight, s$rhat_sigma, s$sd_true))
      }))
    })
    res <- rbind(res, do.call(rbind, more))
  }
  tab <- coverage_table(res)
  if (!is.na(arg("--csv", NA))) utils::write.csv(tab, arg("--csv", NA), row.names = FALSE)
  print_table(tab)
} else {
  reps <- as.integer(arg("--reps", "200"))
  from <- as.integer(arg("--from", "1"))
  workers <- as.integer(arg("--workers", "3"))
  iter <- c(as.integer(arg("--iter", "3000")), as.integer(arg("--iter-grid", "4000")))
  out <- arg("--out", file.path(tempdir(), "coverage"))
  dir.create(out, showWarnings = FALSE, recursive = TRUE)
  future::plan("sequential")
  started <- proc.time()[["elapsed"]]
  res <- parallel::mclapply(from - 1L + seq_len(reps), run_rep, iter = iter, out = out,
                            mc.cores = workers, mc.preschedule = FALSE)
  bad <- vapply(res, inherits, TRUE, "try-error")
  if (any(bad)) stop("replicates failed: ", paste(unique(unlist(res[bad])), collapse = "; "))
  cat(sprintf("%d replicates x %d fits of 2 chains x %d (grid %d) iterations in %.0f s (%d at a time)\n\n",
              reps, length(laws) * length(frailties) * length(priors), iter[1L], iter[2L],
              proc.time()[["elapsed"]] - started, workers))
  print_table(coverage_table(do.call(rbind, res)))
}
