# The default sampler's moves of the frailties against sigma and the
# cluster-level coefficients, on the data sets of bench/convergence.R.
#
#   Rscript bench/interweave.R [--sets=caries,diabetic,retinopathy,kidney,tooth]
#       [--laws=lognormal,grid] [--chains=4] [--workers=3] [--iter=N]
#       [--seed=2024] [--out=file.rds]
#
# For each data set and law, a default fit and a sampler = "library" fit,
# side by side in one run:
#   - per sampler: the worst rank-normalised R-hat, the least bulk and tail
#     ESS over the model parameters, the slowest parameter and its ESS per
#     second of sampling (the chains' summed time);
#   - per chain of the default fit: the acceptance of the scale move and of
#     each interweaving (shift) move;
#   - for each coefficient and sigma, the difference of the two posterior
#     means in units of its Monte Carlo standard error, z = (m_default -
#     m_library) / sqrt(mcse_default^2 + mcse_library^2): the two samplers
#     target the same posterior, so |z| beyond 3 or 4 in more than the odd
#     parameter is a fault of a move.  (The log-normal default sampler holds
#     its frailties in [-20, 20], the library in [-6, 6]; at sigma near 2 a
#     few clusters reach 6, so on the tooth-shaped set the two posteriors
#     differ slightly.)
# Nothing is asserted; ratios only, no absolute time is judged.

here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                      value = TRUE))))
source(file.path(here, "common.R"))
opt <- bench_options(list(sets = "caries,diabetic,retinopathy,kidney,tooth",
                         laws = "lognormal,grid", chains = "4", workers = "3",
                         iter = NULL, seed = "2024", out = NULL))
split <- function(x) strsplit(x, ",", fixed = TRUE)[[1]]

suppressPackageStartupMessages({
  library(icfrail)
  library(survival)
})

# The data sets and their formulas: bench/convergence.R's definitions.
local({
  src <- readLines(file.path(here, "convergence.R"))
  from <- grep("^tooth_data <- function", src)
  to <- grep("^# One fit's row", src) - 1L
  eval(parse(text = src[from:to]), envir = globalenv())
})

fit_one <- function(set, law, sampler) {
  a <- c(fit_args(set), list(frailty = law, chains = as.integer(opt$chains),
                             seed = as.integer(opt$seed), quiet = TRUE,
                             sampler = sampler))
  if (!is.null(opt$iter)) a$iter <- as.integer(opt$iter)
  do.call(icfrail, a)
}

diagnostics <- function(fit) {
  s <- posterior::summarise_draws(posterior::as_draws_array(fit), "mean",
                                  mcse = posterior::mcse_mean,
                                  rhat = posterior::rhat,
                                  ess_bulk = posterior::ess_bulk,
                                  ess_tail = posterior::ess_tail)
  secs <- sum(vapply(fit$chains, function(ch) ch$seconds, 0))
  ess <- pmin(s$ess_bulk, s$ess_tail)
  list(table = s, row = data.frame(
    rhat = max(s$rhat), bulk = min(s$ess_bulk), tail = min(s$ess_tail),
    slowest = s$variable[which.min(ess)], seconds = secs,
    ess_per_s = min(ess) / secs))
}

acceptance <- function(fit) {
  per <- function(name) vapply(fit$chains, function(ch) {
    a <- ch$acceptance[[name]]
    if (is.null(a)) NA_real_ else mean(a)
  }, 0)
  c(scale = paste(sprintf("%.2f", per("scale")), collapse = " "),
    shift = paste(sprintf("%.2f", per("shift")), collapse = " "))
}

options(width = 200)
future::plan(future::multisession, workers = as.integer(opt$workers))
rows <- list()
zs <- list()
for (set in split(opt$sets)) for (law in split(opt$laws)) {
  def <- fit_one(set, law, "default")
  lib <- fit_one(set, law, "library")
  dd <- diagnostics(def)
  dl <- diagnostics(lib)
  acc <- acceptance(def)
  rows[[length(rows) + 1L]] <- cbind(
    data.frame(set = set, law = law),
    setNames(dd$row, paste0(names(dd$row), "_default")),
    setNames(dl$row, paste0(names(dl$row), "_library")),
    time_ratio = dd$row$seconds / dl$row$seconds,
    ess_per_s_ratio = dd$row$ess_per_s / dl$row$ess_per_s,
    scale_acc = acc[["scale"]], shift_acc = acc[["shift"]])
  keep <- setdiff(dd$table$variable, c("ksi", "tau", "taufr"))
  a <- dd$table[match(keep, dd$table$variable), ]
  b <- dl$table[match(keep, dl$table$variable), ]
  zs[[length(zs) + 1L]] <- data.frame(
    set = set, law = law, variable = keep, mean_default = a$mean,
    mean_library = b$mean, ess_default = pmin(a$ess_bulk, a$ess_tail),
    ess_library = pmin(b$ess_bulk, b$ess_tail),
    z = (a$mean - b$mean) / sqrt(a$mcse^2 + b$mcse^2))
  cat(sprintf("done: %s %s\n", set, law))
}
res <- do.call(rbind, rows)
z <- do.call(rbind, zs)
if (!is.null(opt$out)) saveRDS(list(table = res, z = z), opt$out)
num <- vapply(res, is.numeric, TRUE)
res[num] <- lapply(res[num], signif, 3)
print(res, row.names = FALSE)
z[vapply(z, is.numeric, TRUE)] <- lapply(z[vapply(z, is.numeric, TRUE)], signif, 3)
print(z, row.names = FALSE)
