# Cost of the progress reports.
#
#   R_LIBS=<library> Rscript bench/progress.R [reps]
#
# The same fit (2,000 observations in 500 clusters, 2 chains of 2,000
# iterations) with progress shown (progressr's text bar, drawn to a null
# file) and with quiet = TRUE, as interleaved pairs in alternating order,
# under a sequential and a multisession plan (the reports then travel from
# the workers to the session).  Reported: the median over pairs of the
# ratio of the chains' sampling times, shown / quiet, and the number of
# reports made.  Second, the cost of one call of the sampler's callback,
# with and without a progressor, against the time between polls.
suppressPackageStartupMessages(library(icfrail))
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args)) as.integer(args[1]) else 5L

sim <- function(nclus, size, seed) {
  set.seed(seed)
  id <- rep(seq_len(nclus), each = size)
  n <- length(id)
  x1 <- rnorm(n)
  x2 <- rbinom(n, 1, 0.5)
  b <- rnorm(nclus, 0, 0.6)[id]
  t <- 5 * (rexp(n) / exp(0.5 * x1 - 0.5 * x2 + b))^(1 / 1.5)
  left <- pmin(floor(t), 10)
  right <- ifelse(t < 10, floor(t) + 1, NA)
  data.frame(id, x1, x2, left, right)
}
d <- sim(500, 4, 1)
form <- Surv(left, right, type = "interval2") ~ x1 + x2 + cluster(id)
reports <- 0L
counter <- function(...) progressr::make_progression_handler("count", list(
  update = function(...) reports <<- reports + 1L), enable = TRUE, ...)
null_con <- file(nullfile(), open = "w")
bar <- function(...) progressr::handler_txtprogressbar(file = null_con, ...)
options(progressr.enable = TRUE, progressr.handlers = list(bar, counter))
fit <- function(quiet) sum(icfrail(form, data = d, chains = 2, iter = 2000,
                                   seed = 3, quiet = quiet)$time$sampling)

for (plan in c("sequential", "multisession")) {
  if (plan == "sequential") future::plan(future::sequential)
  else future::plan(future::multisession, workers = 2)
  fit(TRUE)  # warm-up: workers started, package loaded
  ratios <- numeric(reps)
  reports <- 0L
  for (r in seq_len(reps)) {
    if (r %% 2L) { shown <- fit(FALSE); quiet <- fit(TRUE) }
    else { quiet <- fit(TRUE); shown <- fit(FALSE) }
    ratios[r] <- shown / quiet
  }
  cat(sprintf("%-12s shown/quiet sampling time: median %.4f (pairs %s); %.0f reports per fit; quiet fit %.1f s\n",
              plan, stats::median(ratios), paste(sprintf("%.3f", ratios), collapse = " "),
              reports / reps, quiet))
}
future::plan(future::sequential)

# One callback call, with a progressor and without, in a loop of polls.
ns <- asNamespace("icfrail")
sched <- ns$icf_schedule(1e6, NULL, NULL, "lognormal")
per_call <- function(progressor) {
  m <- ns$icf_chain_monitor(1L, ns$icf_monitor(sched, 1L, progressor))
  n <- 20000L
  t <- system.time(for (i in seq_len(n)) m$poll(i * 50L, 1e6))[["elapsed"]]
  t / n
}
quiet_call <- per_call(NULL)
shown_call <- progressr::with_progress(per_call(progressr::progressor(steps = 1e6)))
core <- list(ncoef = 20, ncomp = 21, ncov = 2, ncoeffr = 0, nobs = nrow(d))
every <- ns$icf_check_every(core)
cat(sprintf(paste("callback: %.1f us quiet, %.1f us with a progressor (polls every %d",
                  "iterations, about %.3f s here)\n"),
            1e6 * quiet_call, 1e6 * shown_call, every,
            every * 2e-8 * nrow(d) * (20 * (1 + 21 / 4) + 2 * 1.5 + 7)))
