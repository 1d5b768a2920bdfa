# Separation.  beta has a flat prior, so when the likelihood keeps rising as
# a coefficient goes to +Inf or -Inf (monotone likelihood: for example a
# covariate that is 1 only on right-censored rows), the posterior is
# improper: the draws drift with the number of iterations, chains disagree,
# and a hazard ratio of 1e-5 is reported as if it were an estimate.  This is
# found before sampling, from the marginal Weibull fit that anchors the
# baseline: a coefficient whose estimate or standard error runs away (beyond
# 3 on the scale of the standardised column, where ordinary coefficients are
# well below 1) is a candidate, and it is confirmed when pushing it further
# out does not lower the likelihood.
# A normal prior on the coefficient (prior_control(beta_sd = ...)) makes the
# posterior proper again.

icf_separation_limit <- 3

# The design columns whose likelihood is monotone, with the direction in
# which the coefficient runs away (+1 or -1).
icf_separated <- function(model) {
  m <- model$anchor$marginal
  xs <- model$xs
  if (!ncol(xs) || anyNA(m$beta_se)) return(stats::setNames(numeric(0), character(0)))
  cand <- which(abs(m$beta) > icf_separation_limit | m$beta_se > icf_separation_limit)
  runaway <- vapply(cand, function(j) icf_monotone(model, j, m), TRUE)
  cols <- cand[runaway]
  stats::setNames(sign(m$beta[cols]), colnames(model$xmat)[cols])
}

# Whether the marginal Weibull log likelihood stays at its maximum when
# coefficient j is pushed further out (to at least twice its estimate, and
# 5 units of the standardised column beyond it), the intercept moving with
# it so that the rows at one end of the column keep their hazard (the
# columns are centred).  At a finite maximum any such move costs log
# likelihood (about 12 units for an estimate with standard error 1); along
# a direction of monotone likelihood the rows that decide the coefficient
# already have probability near 1, so the move costs nothing.  The
# likelihood is the anchor model's with a frailty sd of 0, where every
# cluster's nodes coincide.
icf_monotone <- function(model, j, marginal) {
  gh <- list(x = 0, w = sqrt(pi))
  lt <- icf_anchor_log_times(model)
  loglik <- function(mu, beta)
    sum(icf_weibull_cluster_loglik(c(mu, log(marginal$scale), -Inf, beta),
                                   lt$left, lt$right, model$xs,
                                   model$clusters$membership, gh, lt$entry))
  b <- marginal$beta
  # The best log likelihood with coefficient j moved by 'step', the rows at
  # one end of the column (or at its mean) keeping their hazard: (log t -
  # mu) / scale + x beta is unchanged at x_j = x0 when mu moves by scale *
  # step * x0.
  moved <- function(step) {
    out <- b
    out[j] <- b[j] + step
    max(vapply(c(range(model$xs[, j]), 0), function(x0)
      loglik(marginal$mu + marginal$scale * step * x0, out), 0))
  }
  at <- loglik(marginal$mu, b)
  pushed <- moved(sign(b[j]) * max(abs(b[j]), 5))
  # A likelihood that is flat in every direction (every interval certain
  # whatever the parameters) is no separation by this column: removing the
  # coefficient must cost likelihood too.
  removed <- moved(-b[j])
  is.finite(at) && is.finite(pushed) && pushed >= at - 0.01 && removed < at - 1
}

# Warns, before sampling, of every separated column whose coefficient still
# has a flat prior, naming the remedy; returns the separated columns with
# the direction of each.
icf_warn_separation <- function(model, priors) {
  all <- icf_separated(model)
  flat <- names(all)[!is.finite(priors$beta[names(all), "sd"])]
  if (!length(flat)) return(invisible(all))
  dir <- all[flat]
  warning(sprintf(paste(
    "icfrail(): the likelihood keeps rising as the coefficient of %s goes to %s",
    "(the covariate separates events from censored times), so with a flat",
    "prior its posterior is improper: the draws drift with 'iter' and the",
    "chains disagree. Give %s a normal prior, e.g. prior = prior_control(beta_sd",
    "= c(%s)) (sd on the log hazard-ratio scale), or recode the covariate"),
    paste(sQuote(flat, FALSE), collapse = ", "),
    paste(unique(ifelse(dir > 0, "+Inf", "-Inf")), collapse = " or "),
    if (length(flat) > 1L) "them" else "it",
    paste(sprintf("%s = 2.5", icf_deparse_name(flat)), collapse = ", ")),
    call. = FALSE)
  invisible(all)
}

# A coefficient name as it must be written in c(...).
icf_deparse_name <- function(x) {
  ifelse(make.names(x) == x, x, sprintf("`%s`", x))
}
