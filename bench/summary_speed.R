# The first summary() of a default caries fit, against the fit.
#
#   R_LIBS=<library> Rscript bench/summary_speed.R
#
# A default fit (4 chains of 10,000 iterations, sequential plan) of each
# frailty law; printed: the chains' seconds, the first summary's (which
# forms the cluster log likelihoods behind the LPML) as a share of them,
# the same with the fit's threads set to 3 (which the cluster log
# likelihoods share their draws between), and for the log-normal law the
# compiled cluster log likelihoods against the R function they follow (the
# same numbers), over the same 256 draws.
suppressPackageStartupMessages(library(icfrail))
ns <- asNamespace("icfrail")
f <- Surv(left, right, type = "interval2") ~ age + sex + sealant + cluster(id)
for (law in c("lognormal", "grid")) {
  fit <- icfrail(f, data = caries, frailty = law, seed = 1, quiet = TRUE)
  s <- system.time(summary(fit))[["elapsed"]]
  three <- fit
  three$settings$threads <- 3L
  three$cache <- ns$icf_new_cache()
  s3 <- system.time(summary(three))[["elapsed"]]
  cat(sprintf(paste("%-9s chains %.1f s, first summary %.2f s (%.2f of the chains),",
                    "with threads = 3 %.2f s (%.2f)\n"),
              law, fit$time$chains, s, s / fit$time$chains, s3, s3 / fit$time$chains))
  if (law != "lognormal") next
  cl <- fit$data$cluster
  sigma <- ns$icf_pooled(fit, "sigma")[1:256]
  lay <- ns$icf_cluster_layout(cl, ifelse(is.finite(fit$data$right), 1, Inf))
  e <- ns$icf_hazard_ends(fit, 1:256)
  r <- system.time(a <- t(vapply(1:256, function(d) ns$icf_cluster_loglik_normal(
    e$hl[d, ], e$dh[d, ], cl, sigma[d], lay = lay), numeric(fit$nclus))))[["elapsed"]]
  c <- system.time(b <- ns$icf_cluster_loglik_normal_draws(e$hl, e$dh, lay, sigma))[["elapsed"]]
  cat(sprintf("          cluster log likelihoods of 256 draws: compiled / R = %.2f, identical: %s\n",
              c / r, identical(a, b)))
}
