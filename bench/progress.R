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
# reports made (the pairs' spread on a shared machine is a few per cent).
# Second, the cost of one report through progressr, with a handler that
# draws nothing and with the text bar, and of one poll between reports;
# the monitor reports at most once in 2 s, so the cost per second of
# sampling is at most half a report's.
suppressPackageStartupMessages(library(icfrail))
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args)) as.integer(args[1]) else 5L

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                  value = TRUE))), "frame.R"))
d <- bench_frame(500, 4, 1)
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

# One report through progressr: the machinery alone (a handler that draws
# nothing) and with the text bar; and one callback call between reports.
per_report <- function(handler) {
  options(progressr.handlers = list(handler))
  progressr::with_progress({
    p <- progressr::progressor(steps = 1e6)
    system.time(for (i in 1:200) p(amount = 5000, message =
      "chain 1: iteration 1,000 of 20,000 (warm-up), about 3 s left"))[["elapsed"]] / 200
  })
}
void_report <- per_report(progressr::handler_void)
bar_report <- per_report(bar)
ns <- asNamespace("icfrail")
sched <- ns$icf_schedule(1e6, NULL, NULL, "lognormal")
m <- ns$icf_chain_monitor(1L, ns$icf_monitor(sched, 1L, NULL))
poll <- system.time(for (i in 1:20000) m$poll(i * 50L, 1e6))[["elapsed"]] / 20000
core <- list(ncoef = 20, ncomp = 21, ncov = 2, ncoeffr = 0, nobs = nrow(d))
cat(sprintf(paste("one report: %.3f ms (progressr alone), %.2f ms (text bar);",
                  "one poll between reports: %.1f us, polls every %d iterations;",
                  "at most one report in %g s: at most %.2f%% of sampling time",
                  "with the text bar drawn in the sampling process\n"),
            1e3 * void_report, 1e3 * bar_report, 1e6 * poll,
            ns$icf_check_every(core), ns$icf_progress_seconds[["least"]],
            100 * bar_report / ns$icf_progress_seconds[["least"]]))
