# Chains too short for their diagnostics.  R-hat, the effective sample size
# and the tails of a posterior interval are estimated from the kept draws
# of each chain; with fewer than a hundred per chain these estimates are
# themselves too noisy to say whether the chains have converged, so such
# fits are flagged once, when they are started.  The warning has the class
# "icfrail_few_draws"; options(icfrail.warn_few_draws = FALSE) turns it off
# (for quick fits made on purpose, as in simulation studies).
icf_min_draws <- 100L

icf_warn_few_draws <- function(sched, thin_given) {
  n <- length(sched$isave)
  if (n >= icf_min_draws || isFALSE(getOption("icfrail.warn_few_draws"))) return(invisible(FALSE))
  arg <- if (thin_given && sched$thin > 1L) "'iter' or a smaller 'thin'" else "'iter'"
  msg <- sprintf(paste(
    "icfrail(): %d kept draws per chain (iterations %d to %d of %d, thin %d);",
    "fewer than %d per chain are too few for R-hat, effective sample sizes",
    "and posterior intervals to be trusted: raise %s"),
    n, sched$isave[1L], sched$isave[n], sched$iter, sched$thin, icf_min_draws, arg)
  warning(structure(class = c("icfrail_few_draws", "warning", "condition"),
                    list(message = msg, call = NULL)))
  invisible(TRUE)
}
