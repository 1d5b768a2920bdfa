# First and second summary() of a fit of 20,000 observations.
#
#   R_LIBS=<library> Rscript bench/summary_cache.R
#
# 5,000 clusters of 4, two covariates, log-normal frailty, 2 chains of
# 2,000 iterations (2,000 draws) under a multisession plan of 2 workers.
# Printed: the seconds of the first summary (which computes the cluster
# log likelihoods behind the LPML), of the second (which reads them from
# the fit) and of summary(fit, lpml = FALSE).
suppressPackageStartupMessages(library(icfrail))
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                  value = TRUE))), "frame.R"))
d <- bench_frame(5000, 4, 1)
future::plan(future::multisession, workers = 2)
fit <- icfrail(Surv(left, right, type = "interval2") ~ x1 + x2 + cluster(id),
               data = d, chains = 2, iter = 2000, seed = 1, quiet = TRUE)
future::plan(future::sequential)
timed <- function(...) system.time(suppressWarnings(summary(fit, ...)))[["elapsed"]]
t1 <- timed()
t2 <- timed()
t3 <- timed(lpml = FALSE)
cat(sprintf(paste("%d observations, %d draws: summary %.2f s, again %.2f s",
                  "(ratio %.4f), lpml = FALSE %.2f s\n"),
            fit$nobs, 2L * length(fit$settings$isave), t1, t2, t2 / t1, t3))
