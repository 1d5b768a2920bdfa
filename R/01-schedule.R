# Which iterations are kept.  Iteration 1 is the starting state and is never
# saved; the samplers adapt their random-walk steps in iterations below
# nadapt (3/5 of iter in the grid model's library sampler, 1/2 in its
# default sampler, 1/3 in the log-normal model), and draws taken while the
# steps still move are not from a fixed Markov chain.

icf_nadapt <- function(iter, frailty, sampler = "library") {
  law <- icf_law(frailty)
  if (sampler == "default" && !is.null(law$default_nadapt))
    law$default_nadapt(iter)
  else law$nadapt(iter)
}

icf_schedule <- function(iter, warmup, thin, frailty, sampler = "library") {
  warmup_given <- !is.null(warmup)
  thin_given <- !is.null(thin)
  iter <- icf_count(iter, "iter", 2L)
  nadapt <- icf_nadapt(iter, frailty, sampler)
  if (is.null(warmup)) {
    # Two draws at least, when iter allows them (iteration 1 is never saved).
    warmup <- min(max(iter %/% 2L, nadapt), max(iter - 2L, 1L))
  } else {
    warmup <- icf_count(warmup, "warmup", 0L)
    if (warmup >= iter)
      icf_stop("warmup", "(", warmup, ") must be smaller than 'iter' (", iter, ")")
    if (warmup < nadapt - 1L)
      warning(sprintf(paste("icfrail(): 'warmup' = %d ends before the step",
                            "adaptation (iterations below %d); the first draws",
                            "come from a chain whose steps still change"),
                      warmup, nadapt), call. = FALSE)
  }
  if (is.null(thin)) {
    thin <- max(1L, (iter - warmup) %/% 1000L)
  } else {
    thin <- icf_count(thin, "thin", 1L)
  }
  isave <- if (warmup + thin <= iter) seq.int(warmup + thin, iter, by = thin)
           else integer(0)
  isave <- isave[isave >= 2L]
  if (length(isave) == 0L)
    icf_stop("thin", "(", thin, ") leaves no draw between 'warmup' (", warmup,
             ") and 'iter' (", iter, ")")
  # One draw has no spread: its summary would hold NA standard deviations.
  if (length(isave) == 1L) {
    arg <- if (thin > 1L && thin_given) "thin"
           else if (warmup_given && warmup > 1L) "warmup" else "iter"
    icf_stop(arg, "leaves a single draw (iteration ", isave, ") after 'warmup' (",
             warmup, ") with 'iter' = ", iter, " and 'thin' = ", thin,
             "; at least two draws are needed (iteration 1, the starting ",
             "state, is never kept)")
  }
  list(iter = iter, warmup = warmup, thin = thin, nadapt = nadapt,
       isave = as.integer(isave))
}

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
