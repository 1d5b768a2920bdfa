# The libraries' inverse-gamma prior of sigma^2, given explicitly, against
# the front end's former default, which was that prior: the posteriors must
# agree.  Two builds, two runs:
#
#   R_LIBS=<library of a build before the priors on sigma itself> \
#     Rscript bench/prior_reproduce.R save old.rds default
#   R_LIBS=<library of this build> \
#     Rscript bench/prior_reproduce.R save new.rds given
#   Rscript bench/prior_reproduce.R compare old.rds new.rds
#
# "default" fits with prior_control(); "given" with
# prior_control(sigma2_shape = 1, sigma2_scale = 0.001) in the log-normal
# model and prior_control(sigma2_shape = 1, sigma2_scale = 1) in the grid
# model (the libraries' values, 0.001 now in double precision).  Data:
# survival::kidney (resolution 1), whose posterior under the log-normal
# library prior has a second mode near sigma = 0, and the bundled caries
# data; 4 chains of --iter iterations (default 40,000), seeds 1 and 2.
# compare prints, per parameter, both posterior means and the z-score of
# their difference, sqrt(mcse_a^2 + mcse_b^2) from posterior::mcse_mean
# over each run's chains; nothing is asserted.
suppressPackageStartupMessages({
  library(icfrail)
  library(survival)
})
args <- commandArgs(trailingOnly = TRUE)
iter_at <- match("--iter", args)
iter <- if (is.na(iter_at)) 40000L else as.integer(args[iter_at + 1L])

fits <- function(which) {
  data("caries", package = "icfrail", envir = environment())
  sets <- list(
    kidney = list(f = Surv(time, status) ~ age + sex + cluster(id), data = kidney,
                  resolution = 1),
    caries = list(f = Surv(left, right, type = "interval2") ~ sex + sealant + cluster(id),
                  data = caries, resolution = NULL))
  given <- list(lognormal = prior_control(sigma2_shape = 1, sigma2_scale = 0.001),
                grid = prior_control(sigma2_shape = 1, sigma2_scale = 1))
  out <- list()
  for (nm in names(sets)) for (law in c("lognormal", "grid")) for (seed in 1:2) {
    ds <- sets[[nm]]
    fit <- icfrail(ds$f, data = ds$data, resolution = ds$resolution, frailty = law,
                   chains = 4, iter = iter, seed = seed, quiet = TRUE,
                   prior = if (which == "default") prior_control() else given[[law]])
    arr <- icfrail:::icf_chain_array(fit)
    x <- unclass(posterior::as_draws_array(arr))
    key <- paste(nm, law, seed)
    out[[key]] <- data.frame(
      case = paste(nm, law), seed = seed, parameter = dimnames(arr)[[3L]],
      mean = apply(x, 3L, mean), mcse = apply(x, 3L, posterior::mcse_mean),
      rhat = apply(x, 3L, posterior::rhat), row.names = NULL)
  }
  do.call(rbind, out)
}

if (length(args) >= 3 && args[1] == "save") {
  res <- fits(args[3])
  saveRDS(res, args[2])
  cat(sprintf("saved %d rows to %s\n", nrow(res), args[2]))
} else if (length(args) == 3 && args[1] == "compare") {
  a <- readRDS(args[2])
  b <- readRDS(args[3])
  m <- merge(a, b, by = c("case", "seed", "parameter"), suffixes = c("_old", "_new"))
  # Pool the seeds: the mean of the two runs' means, its se from theirs.
  pool <- function(d, s) c(mean = mean(d[[paste0("mean_", s)]]),
                           se = sqrt(sum(d[[paste0("mcse_", s)]]^2)) / nrow(d))
  rows <- lapply(split(m, list(m$case, m$parameter), drop = TRUE), function(d) {
    o <- pool(d, "old")
    n <- pool(d, "new")
    data.frame(case = d$case[1L], parameter = d$parameter[1L],
               old = o[["mean"]], new = n[["mean"]],
               z = (n[["mean"]] - o[["mean"]]) / sqrt(o[["se"]]^2 + n[["se"]]^2),
               rhat_max = max(d$rhat_old, d$rhat_new))
  })
  tab <- do.call(rbind, rows)
  tab <- tab[order(tab$case, tab$parameter), ]
  num <- vapply(tab, is.numeric, TRUE)
  tab[num] <- lapply(tab[num], signif, 4)
  print(tab, row.names = FALSE)
  cat(sprintf("\nlargest |z| %.2f over %d parameters\n", max(abs(tab$z)), nrow(tab)))
} else {
  stop("usage: prior_reproduce.R save FILE default|given [--iter N] | compare A B")
}
