# Cost and spacing of the entries' polls (interrupt checks and the progress
# callback), measured side by side.
#
#   Rscript bench/polls.R [nobs] [pairs]
#
# For each sampler, chains of the simulated data (simdata.R) run through the
# entry with the front end's settings, in alternated pairs: without polls
# (check_every = 0), with polls, and with polls and an R progress callback
# that only counts its calls.  Reported: the ratio of the medians of the
# timed runs to the run without polls, the iterations between polls that
# the front end chose, and the longest time between two polls (from the
# callback's clock readings), which must stay well below 0.2 s.
args <- commandArgs(trailingOnly = TRUE)
nobs <- if (length(args) >= 1) as.integer(args[1]) else 4000L
pairs <- if (length(args) >= 2) as.integer(args[2]) else 5L
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)))
source(file.path(here, "simdata.R"))
suppressPackageStartupMessages(library(icfrail))

niter <- 400L
d <- bench_data(nobs = nobs)
for (sampler in c("mhfr_", "mhfrln_")) {
  a <- if (sampler == "mhfr_") mhfr_args(d, niter) else mhfrln_args(d, niter)
  tab <- icfrail:::icf_sampler_args[[sampler]]
  inputs <- stats::setNames(a, tab$name)[tab$dir == "in"]
  inputs$isave <- inputs$isave[seq_len(inputs$nsave)]
  entry <- icfrail:::icf_law(if (sampler == "mhfr_") "grid" else "lognormal")$entry
  every <- icfrail:::icf_check_every(c(inputs, list(iter = niter)))
  calls <- 0L
  stamps <- numeric(0)
  count <- function(it, n) {
    calls <<- calls + 1L
    stamps[calls] <<- proc.time()[["elapsed"]]
  }
  settings <- list(none = list(check_every = 0L, thin_traces = TRUE),
                   polls = list(check_every = every, thin_traces = TRUE),
                   progress = list(check_every = every, thin_traces = TRUE,
                                   progress = count))
  times <- matrix(NA_real_, pairs, length(settings),
                  dimnames = list(NULL, names(settings)))
  gap <- 0
  for (p in seq_len(pairs)) {
    for (s in names(settings)) {
      calls <- 0L
      stamps <- numeric(0)
      t0 <- proc.time()[["elapsed"]]
      entry(inputs, settings[[s]])
      t1 <- proc.time()[["elapsed"]]
      times[p, s] <- t1 - t0
      if (s == "progress") gap <- max(gap, diff(c(t0, stamps, t1)))
    }
  }
  med <- apply(times, 2, stats::median)
  cat(sprintf(paste("%s nobs %d: %d iterations between polls; time ratio",
                    "polls/none %.4f, progress/none %.4f; longest time",
                    "between polls %.3f s (%.1f ms per iteration)\n"),
              sampler, nobs, every, med[["polls"]] / med[["none"]],
              med[["progress"]] / med[["none"]], gap,
              1000 * med[["none"]] / niter))
}
