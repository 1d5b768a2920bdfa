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
# prior (icf_sigma_prior_check, R/01-prior.R).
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

# Printed output of fits and summaries.  The posterior table is formatted
# column by column and row by row: each row's mean, sd and quantiles get
# the decimals that show its sd to 'digits' significant digits (a precision
# tau of 1530 and a coefficient of 0.123 each read at their own scale), the
# Monte Carlo error one decimal more, R-hat three decimals and the
# effective sample sizes as whole numbers.

print.summary.icfrail <- function(x, digits = 2L, ...) {
  icf_print_header(x)
  cat("\nPosterior:\n")
  print(icf_format_table(x$table, digits), quote = FALSE, right = TRUE)
  cat(icf_table_legend, "\n", sep = "")
  if (!is.null(x$hazard_ratios)) {
    cat("\nHazard ratios (posterior median and 95% interval):\n")
    print(icf_format_rows(x$hazard_ratios, digits + 1L), quote = FALSE,
          right = TRUE)
  }
  cat("\nAcceptance rates of the random-walk steps:\n")
  a <- x$acceptance
  a[c("mean", "min", "max")] <- lapply(a[c("mean", "min", "max")], sprintf,
                                       fmt = "%.2f")
  print(a, row.names = FALSE)
  cat(sprintf("\nSampling time per chain (s): %s\n",
              paste(sprintf("%.1f", x$seconds), collapse = ", ")))
  icf_print_threads(x$threads)
  if (!is.null(x$lpml))
    cat(sprintf("LPML (sum of log CPO over %s): %.2f\n",
                icf_count_noun(x$nclus, icf_law(x$frailty)$unit),
                as.numeric(x$lpml)))
  cat("Priors:\n", paste0("  ", icf_prior_lines(x), "\n"), sep = "")
  if (length(x$diagnostics)) {
    cat("\nWarnings:\n")
    cat(paste0("* ", x$diagnostics, "\n"), sep = "")
  }
  invisible(x)
}

# The threads per chain, and how much of each chain ran on them (the
# sampler runs on one thread whenever its threads are found slower).
icf_print_threads <- function(th) {
  if (is.null(th)) return(invisible())
  used <- th[, "used"]
  line <- sprintf("Threads per chain: %s", paste(used, collapse = ", "))
  if (any(used > 1))
    line <- sprintf("%s (iterations on them: %s; the rest on one thread, found faster)",
                    line, paste0(round(100 * th[, "share"]), "%", collapse = ", "))
  cat(line, "\n", sep = "")
  invisible()
}

# A fit prints its summary, as brms fits do: one layout and one code path
# for both.  The LPML is left out unless asked for (lpml = TRUE): its
# cluster integrals cost more than the rest of the summary, often more
# than the fit, and printing a fit should stay instant.
print.icfrail <- function(x, digits = 2L, lpml = FALSE, ...) {
  print(summary(x, lpml = lpml, ...), digits = digits)
  invisible(x)
}

icf_table_legend <- paste(
  "MCSE: Monte Carlo SE of the mean; Rhat: rank-normalised split R-hat;",
  "ESS: effective draws")

icf_print_header <- function(x) {
  cat("Call:\n")
  print(x$call)
  cat(sprintf("\nProportional hazards, %s\n", icf_law(x$frailty)$label))
  law <- icf_law(x$frailty)
  cat(if (law$frailties) sprintf("%s in %s", icf_count_noun(x$nobs, "observation"),
                                 icf_count_noun(x$nclus, "cluster"))
      else sprintf("%s, independent (no grouping term)",
                   icf_count_noun(x$nobs, "observation")))
  if (x$dropped > 0L)
    cat(sprintf("; %s dropped for missing values",
                icf_count_noun(x$dropped, "row")))
  if (isTRUE(x$entered > 0L))
    cat(sprintf("; delayed entry: %s observed from a time after 0",
                icf_count_noun(x$entered, "row")))
  if (!is.null(x$strata)) {
    cat(sprintf("\nA baseline per stratum of %s: %s", x$strata$term,
                paste(sprintf("%s (%d)", x$strata$levels, x$strata$n),
                      collapse = ", ")))
  }
  s <- x$settings
  cat(sprintf("\n%s of %s (warmup %d, thin %d): %s each\n",
              icf_count_noun(s$chains, "chain"),
              icf_count_noun(s$iter, "iteration"), s$warmup, s$thin,
              icf_count_noun(x$ndraws, "draw")))
}

# "1 chain", "4 chains".
icf_count_noun <- function(n, noun)
  sprintf("%d %s%s", as.integer(n), noun, if (n == 1L) "" else "s")

# Decimals that show 'scale' (an sd, or the value itself when the sd is 0
# or unknown) to 'digits' significant digits, at most 10.
icf_decimals <- function(scale, digits) {
  scale <- abs(scale)
  ok <- is.finite(scale) & scale > 0
  d <- rep(0L, length(scale))
  d[ok] <- pmax(0L, digits - 1L - floor(log10(scale[ok])))
  pmin(d, 10L)
}

icf_fixed <- function(x, decimals) {
  out <- sprintf("%.*f", as.integer(decimals), x)
  out[is.na(x)] <- "NA"
  out
}

# The posterior table as a character matrix, decimals chosen per row.
icf_format_table <- function(table, digits = 2L) {
  scale <- ifelse(is.finite(table$sd) & table$sd > 0, table$sd, table$mean)
  dec <- icf_decimals(scale, digits)
  value_cols <- c("mean", "sd", "2.5%", "50%", "97.5%")
  out <- matrix("", nrow(table), ncol(table),
                dimnames = list(rownames(table), names(table)))
  for (j in value_cols) out[, j] <- icf_fixed(table[[j]], dec)
  out[, "MCSE"] <- icf_fixed(table$MCSE, dec + 1L)
  out[, "Rhat"] <- icf_fixed(table$Rhat, 3L)
  for (j in c("Bulk_ESS", "Tail_ESS")) out[, j] <- icf_fixed(table[[j]], 0L)
  out
}

# A positive numeric matrix (hazard ratios) with the decimals of each row
# showing its smallest entry to 'digits' significant digits.
icf_format_rows <- function(m, digits) {
  dec <- icf_decimals(apply(abs(m), 1L, min), digits)
  matrix(vapply(seq_len(nrow(m)), function(i) icf_fixed(m[i, ], dec[i]),
                character(ncol(m))),
         nrow(m), byrow = TRUE, dimnames = dimnames(m))
}
