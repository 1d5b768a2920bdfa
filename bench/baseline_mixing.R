# Mixing of the baseline block in default fits: for each data set and
# frailty law, the largest rank-normalised R-hat and the smallest bulk and
# tail ESS over the baseline's parameters (ksi, tau and the grid law's
# taufr) beside the same over every model parameter, the slowest
# parameters, the sampling time and the slowest parameter's ESS per second.
# The data sets and models are those of bench/convergence.R (its
# tooth_data() and fit_args(), read from that file).
#
#   R_LIBS=<library> Rscript bench/baseline_mixing.R [--data a,b] [--law l]
#       [--sampler default|library] [--iter N] [--seed S] [--out file.rds]
#
# Chains run one after another in this process, so the time is that of one
# core; run the script with two libraries side by side (the build before a
# change and after it) and compare the rows.  Nothing is asserted.
suppressPackageStartupMessages({
  library(icfrail)
  library(survival)
})
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                      value = TRUE))))
source(file.path(here, "common.R"))
opt <- bench_options(list(data = "caries,diabetic,retinopathy,kidney,tooth",
                         law = "lognormal,grid", sampler = "default",
                         iter = "10000", seed = "2024", out = NULL))
defs <- parse(file.path(here, "convergence.R"))
for (e in defs)
  if (is.call(e) && identical(e[[1]], as.name("<-")) &&
      as.character(e[[2]]) %in% c("tooth_data", "fit_args")) eval(e)
utils::data("caries", package = "icfrail", envir = environment())

pick <- strsplit(opt$data, ",")[[1L]]
laws <- strsplit(opt$law, ",")[[1L]]
sampler <- opt$sampler
iter <- as.integer(opt$iter)
seed <- as.integer(opt$seed)

rows <- list()
for (ds in pick) for (law in laws) {
  a <- c(fit_args(ds), list(frailty = law, sampler = sampler, iter = iter,
                            chains = 4, seed = seed, quiet = TRUE))
  fit <- do.call(icfrail, a)
  secs <- sum(vapply(fit$chains, function(ch) ch$seconds, 0))
  sm <- posterior::summarise_draws(posterior::as_draws_array(fit),
                                   "rhat", "ess_bulk", "ess_tail")
  ess <- pmin(sm$ess_bulk, sm$ess_tail)
  base <- sm$variable %in% c("ksi", "tau", "taufr")
  wb <- which(base)[which.min(ess[base])]
  rows[[length(rows) + 1L]] <- data.frame(
    data = ds, law = law, sampler = sampler,
    base_rhat = max(sm$rhat[base]), base_bulk = min(sm$ess_bulk[base]),
    base_tail = min(sm$ess_tail[base]), base_slowest = sm$variable[wb],
    all_rhat = max(sm$rhat), all_bulk = min(sm$ess_bulk),
    all_tail = min(sm$ess_tail), slowest = sm$variable[which.min(ess)],
    seconds = secs, ess_per_s = min(ess) / secs)
  print(rows[[length(rows)]], digits = 4, row.names = FALSE)
  flush.console()
}
out <- do.call(rbind, rows)
options(width = 200)
print(out, digits = 4, row.names = FALSE)
if (!is.null(opt$out)) saveRDS(out, opt$out)
