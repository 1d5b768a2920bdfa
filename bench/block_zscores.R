# Do the default sampler's block moves target the library's posterior?
# Long runs of sampler = "default" and sampler = "library" on the same data
# and model; for every model parameter, the difference of the posterior
# means and quantiles in units of their joint Monte Carlo error,
#     z = (m_default - m_library) / sqrt(mcse_default^2 + mcse_library^2),
# which should look standard normal (|z| > 3 in a table of some dozens is a
# warning sign).
#
# In the grid model the level of phifrraw (a constant added to it) changes
# nothing but which shapes the bounds [-20, 20] of phifrraw let in; the
# library's one-at-a-time steps move it by a slow random walk, so that its
# chains disagree about the shape, and about taufr, by more than their
# Monte Carlo errors say.  The reference there is the library's sampler with
# the default sampler's draw of that level added (option grid_level), which
# leaves every other move the library's.
#
#   R_LIBS=<library> Rscript bench/block_zscores.R [--iter N] [--data caries,kidney]
#       [--law lognormal,grid] [--seed S]
suppressPackageStartupMessages({
  library(icfrail)
  library(survival)
})
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                      value = TRUE))))
source(file.path(here, "common.R"))
opt <- bench_options(list(iter = "40000", data = "caries,kidney",
                         law = "lognormal,grid", seed = "101"))
iter <- as.integer(opt$iter)
utils::data("caries", package = "icfrail", envir = environment())
sets <- list(
  caries = list(f = Surv(left, right, type = "interval2") ~ sex + sealant + cluster(id),
                data = caries, resolution = NULL),
  kidney = list(f = Surv(time, status) ~ age + sex + cluster(id),
                data = survival::kidney, resolution = 1))
pick <- strsplit(opt$data, ",")[[1L]]
laws <- strsplit(opt$law, ",")[[1L]]

zrows <- list()
for (ds in pick) for (law in laws) {
  s <- sets[[ds]]
  fits <- lapply(c("default", "library"), function(smp) {
    if (smp == "library" && law == "grid") {
      orig <- icfrail:::icf_sampler_options
      assignInNamespace("icf_sampler_options", function(priors, sampler, model, sched = NULL) {
        o <- orig(priors, sampler, model, sched)
        o$grid_level <- TRUE
        o$phifrraw_flat <- icfrail:::icf_flat_projection(model$grid$phifrtrans)
        o
      }, "icfrail")
      on.exit(assignInNamespace("icf_sampler_options", orig, "icfrail"))
    }
    icfrail(s$f, data = s$data, resolution = s$resolution, frailty = law,
            sampler = smp, iter = iter, chains = 4, quiet = TRUE,
            seed = as.integer(opt$seed))
  })
  sm <- lapply(fits, function(fit)
    posterior::summarise_draws(posterior::as_draws_array(fit), "mean",
                               "mcse_mean", q = ~ stats::quantile(.x, c(0.1, 0.9)),
                               mcse_q = ~ posterior::mcse_quantile(.x, c(0.1, 0.9))))
  a <- sm[[1]]
  b <- sm[[2]]
  zrows[[length(zrows) + 1L]] <- data.frame(
    data = ds, law = law, variable = a$variable,
    mean_default = a$mean, mean_library = b$mean,
    z_mean = (a$mean - b$mean) / sqrt(a$mcse_mean^2 + b$mcse_mean^2),
    z_q10 = (a[["10%"]] - b[["10%"]]) / sqrt(a$mcse_q10^2 + b$mcse_q10^2),
    z_q90 = (a[["90%"]] - b[["90%"]]) / sqrt(a$mcse_q90^2 + b$mcse_q90^2))
  print(zrows[[length(zrows)]], digits = 3, row.names = FALSE)
  flush.console()
}
z <- do.call(rbind, zrows)
cat(sprintf("\nmax |z| over %d comparisons: %.2f\n", 3L * nrow(z),
            max(abs(unlist(z[c("z_mean", "z_q10", "z_q90")])))))
