# Methods for fits: what users of survival and coda expect.

coef.icfrail <- function(object, ...) {
  icf_warn_pooling(object, "coef")
  colMeans(icf_pooled(object, "beta"))
}

vcov.icfrail <- function(object, ...) {
  icf_warn_pooling(object, "vcov")
  stats::cov(icf_pooled(object, "beta"))
}

# Posterior table of the monitored parameters, from posterior's summaries:
# mean, sd and quantiles of the pooled draws, the Monte Carlo standard
# error of the mean, rank-normalised split R-hat and the bulk and tail
# effective sample sizes (Vehtari, Gelman, Simpson, Carpenter and Buerkner
# 2021, Bayesian Analysis 16:667-718).  R-hat and ESS are NA where posterior cannot estimate them (fewer
# than four draws per chain, or constant draws).
icf_posterior_table <- function(fit) {
  d <- as_draws_array.icfrail(fit)
  # posterior caps an ESS above draws x log10(draws) (antithetic chains) and
  # says so each time; the capped value is what the table shows.
  s <- withCallingHandlers(posterior::summarise_draws(
    d, mean = mean, sd = stats::sd,
    ~ stats::quantile(.x, probs = c(0.025, 0.5, 0.975)),
    MCSE = posterior::mcse_mean, Rhat = posterior::rhat,
    Bulk_ESS = posterior::ess_bulk, Tail_ESS = posterior::ess_tail),
    warning = function(w) if (grepl("ESS has been capped", conditionMessage(w)))
      invokeRestart("muffleWarning"))
  out <- as.data.frame(lapply(s[-1L], as.numeric), optional = TRUE,
                       row.names = s$variable)
  # A split half of a chain whose draws are all equal (a step never
  # accepted in a very short chain) has no within-chain variance: R-hat is
  # then infinite or NaN, which says nothing the draws can support; it is
  # reported as not estimable.
  diag <- c("MCSE", "Rhat", "Bulk_ESS", "Tail_ESS")
  out[diag] <- lapply(out[diag], function(v) replace(v, !is.finite(v), NA_real_))
  out
}

# Hazard ratios exp(beta): posterior median and 95% interval.
icf_hazard_ratios <- function(fit) {
  b <- icf_pooled(fit, "beta")
  if (ncol(b) == 0L) return(NULL)
  q <- t(apply(exp(b), 2L, stats::quantile, probs = c(0.5, 0.025, 0.975)))
  colnames(q) <- c("exp(coef)", "2.5%", "97.5%")
  q
}

# Mean acceptance rate of each random-walk block, over its elements and
# chains.
icf_acceptance_table <- function(fit) {
  blocks <- names(fit$chains[[1L]]$acceptance)
  rates <- lapply(blocks, function(b)
    unlist(lapply(fit$chains, function(ch) ch$acceptance[[b]])))
  keep <- lengths(rates) > 0L
  data.frame(block = blocks[keep], elements = lengths(rates[keep]) / length(fit$chains),
             mean = vapply(rates[keep], mean, 0), min = vapply(rates[keep], min, 0),
             max = vapply(rates[keep], max, 0))
}

# Warnings a user should read before trusting the table, each once: in the
# printed summary (print(fit) counts them).  When the data carry little
# information about the frailty spread sigma, its posterior is mostly its
# prior (icf_sigma_prior_check, R/prior.R).
icf_diagnostics <- function(fit, table) {
  msg <- character(0)
  high <- rownames(table)[!is.na(table$Rhat) & table$Rhat > 1.01]
  apart <- icf_agreement_lines(fit)
  if (length(high))
    msg <- c(msg, sprintf(
      "R-hat above 1.01 for %s: the chains disagree; %s",
      paste(high, collapse = ", "), icf_rhat_remedy(fit, high, apart)))
  msg <- c(msg, apart)
  ess <- pmin(table$Bulk_ESS, table$Tail_ESS)
  low <- rownames(table)[!is.na(ess) & ess < 400]
  if (length(low))
    msg <- c(msg, sprintf("effective sample size (bulk or tail) below 400 for %s",
                          paste(low, collapse = ", ")))
  if (!icf_law(fit$frailty)$frailties) return(msg)
  c(msg, icf_sigma_prior_notes(icf_sigma_prior_check(fit)))
}


# Each chain's threads (used) and the share of its iterations run on them;
# a fit made before fits kept them ran on the one thread it was given.
icf_threads_used <- function(fit) {
  t(vapply(icf_chains(fit), function(ch)
    if (is.null(ch$threads)) c(used = 1, share = 0) else ch$threads,
    c(used = 0, share = 0)))
}

# The strata of a stratified fit with their numbers of observations.
icf_strata_counts <- function(fit) {
  st <- fit$strata
  if (is.null(st)) return(NULL)
  list(term = st$term, levels = st$levels,
       n = tabulate(st$index, length(st$levels)))
}

summary.icfrail <- function(object, lpml = TRUE, ...) {
  table <- icf_posterior_table(object)
  structure(list(call = object$call, frailty = object$frailty,
                 nobs = object$nobs, nclus = object$nclus,
                 dropped = length(object$dropped),
                 entered = sum(object$data$entry > 0),
                 strata = icf_strata_counts(object),
                 settings = icf_settings(object)[c("chains", "iter", "warmup", "thin")],
                 ndraws = length(object$settings$isave),
                 table = table, hazard_ratios = icf_hazard_ratios(object),
                 acceptance = icf_acceptance_table(object),
                 diagnostics = icf_diagnostics(object, table),
                 priors = object$priors,
                 seconds = vapply(icf_chains(object), function(ch)
                   if (is.null(ch$seconds)) NA_real_ else ch$seconds, 0),
                 threads = icf_threads_used(object),
                 lpml = if (isTRUE(lpml)) lpml(object)),
            class = "summary.icfrail")
}
