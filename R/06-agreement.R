# Do the chains agree?  Two checks, both made on the kept draws of each
# monitored parameter:
#
# - rank-normalised split R-hat with bulk and tail effective sample sizes
#   (Vehtari, Gelman, Simpson, Carpenter and Buerkner 2021, Rank-normalization,
#   folding, and localization: an improved R-hat for assessing convergence
#   of MCMC, Bayesian Analysis 16:667-718), from the posterior package;
# - chains that sit apart: a chain whose central 90% interval overlaps no
#   interval of the chains in the largest group of mutually overlapping
#   chains.  Pooling such a chain with the others gives a mean and an
#   interval that belong to neither, and the remedy depends on where the
#   chain sits, so it is named with the chain;
# - for sigma, a chain that spent a stretch in the mode near 0 that a
#   prior with a spike there makes, which the others did not visit
#   (icf_prior_mode_visits).

# R-hat, bulk ESS and tail ESS of each monitored parameter.
icf_convergence <- function(fit, pars = NULL) {
  arr <- icf_chain_array(fit, pars)
  one <- function(f) apply(arr, 3L, function(m) {
    if (stats::var(as.vector(m)) == 0) return(NA_real_)
    f(m)
  })
  data.frame(Rhat = one(posterior::rhat), ESS_bulk = one(posterior::ess_bulk),
             ESS_tail = one(posterior::ess_tail), row.names = dimnames(arr)[[3L]])
}

# Draws as an iterations x chains x parameters array.
icf_chain_array <- function(fit, pars = NULL) {
  pars <- if (is.null(pars)) icf_default_pars(fit) else pars
  ms <- lapply(icf_chains(fit), icf_chain_matrix, pars = pars)
  arr <- array(unlist(ms), c(nrow(ms[[1L]]), ncol(ms[[1L]]), length(ms)))
  arr <- aperm(arr, c(1L, 3L, 2L))
  dimnames(arr) <- list(NULL, paste0("chain", seq_along(ms)), colnames(ms[[1L]]))
  arr
}

# The chains that sit apart, one row per parameter and chain: where the
# chain sits (median and 90% interval), where the main group of chains
# sits, the likely cause and the remedy.  No rows when the chains agree (or
# there is one chain).
icf_chains_apart <- function(fit, pars = NULL, level = 0.9) {
  arr <- icf_chain_array(fit, pars)
  nch <- dim(arr)[2L]
  rows <- list()
  if (nch < 2L) return(icf_apart_frame(rows))
  probs <- c((1 - level) / 2, (1 + level) / 2)
  for (p in dimnames(arr)[[3L]]) {
    m <- arr[, , p, drop = TRUE]
    q <- apply(m, 2L, stats::quantile, probs = probs, names = FALSE)
    main <- icf_main_group(q)
    if (length(main) == nch) next
    centre <- stats::median(m[, main])
    for (k in setdiff(seq_len(nch), main)) {
      why <- icf_apart_cause(fit, p, stats::median(m[, k]), centre)
      rows[[length(rows) + 1L]] <- data.frame(
        parameter = p, chain = k, median = stats::median(m[, k]),
        lower = q[1L, k], upper = q[2L, k], others = centre,
        others_chains = paste(main, collapse = ","), kind = "apart",
        cause = why[["cause"]], remedy = why[["remedy"]])
    }
  }
  if ("sigma" %in% dimnames(arr)[[3L]]) {
    flagged <- vapply(rows, function(r) if (r$parameter == "sigma") r$chain else 0L, 0L)
    rows <- c(rows, icf_prior_mode_visits(fit, arr[, , "sigma", drop = TRUE],
                                          flagged, probs))
  }
  icf_apart_frame(rows)
}

# Chains that spent a stretch in the mode near sigma = 0 that a prior with
# a spike there makes (icf_sigma_prior_check), while the others did not:
# their intervals overlap the others' (the chain came out again), but their
# pooled draws mix two states in proportions that belong to no chain.
# Flagged when at least 10% of a chain's draws lie below 0.1 and at least
# four times the share of the other chains'.
icf_prior_mode_visits <- function(fit, m, flagged, probs) {
  if (!icf_sigma_prior_check(fit, m)$spike) return(list())
  low <- apply(m, 2L, function(s) icf_sigma_prior_check(fit, s)$below)
  rows <- list()
  for (k in setdiff(seq_len(ncol(m)), flagged)) {
    others <- icf_sigma_prior_check(fit, m[, -k])$below
    if (low[k] < 0.1 || low[k] < 4 * others) next
    why <- icf_apart_cause(fit, "sigma", 0, 1)
    q <- stats::quantile(m[, k], probs, names = FALSE)
    rows[[length(rows) + 1L]] <- data.frame(
      parameter = "sigma", chain = k, median = stats::median(m[, k]),
      lower = q[1L], upper = q[2L], others = stats::median(m[, -k]),
      others_chains = paste(setdiff(seq_len(ncol(m)), k), collapse = ","),
      kind = sprintf("%.0f%% of its draws below 0.1 against %.0f%%", 100 * low[k],
                     100 * others),
      cause = why[["cause"]], remedy = why[["remedy"]])
  }
  rows
}

icf_apart_frame <- function(rows) {
  if (length(rows)) return(do.call(rbind, rows))
  data.frame(parameter = character(0), chain = integer(0), median = numeric(0),
             lower = numeric(0), upper = numeric(0), others = numeric(0),
             others_chains = character(0), kind = character(0),
             cause = character(0), remedy = character(0))
}

# The largest group of chains linked by overlapping intervals (q: 2 x
# chains, lower and upper ends); ties go to the group with the lowest
# chain numbers.
icf_main_group <- function(q) {
  n <- ncol(q)
  overlap <- outer(seq_len(n), seq_len(n), function(i, j)
    q[1L, i] <= q[2L, j] & q[1L, j] <= q[2L, i])
  group <- seq_len(n)
  repeat {
    new <- apply(overlap, 1L, function(o) min(group[o]))
    if (identical(new, group)) break
    group <- new
  }
  sizes <- tabulate(group, n)
  which(group == which.max(sizes))
}

# The likely cause of a chain that sits apart, and what cures it.  A sigma
# far below the others, under a prior with a spike near 0
# (icf_sigma_prior_check), is the narrow mode that spike makes, with every
# frailty near 0: the one-at-a-time updates of the library's sampler cannot
# leave it, however long the chain; the default sampler's jump move can,
# and a prior on sigma itself removes the mode.
icf_apart_cause <- function(fit, p, at, others) {
  if (p == "sigma" && at < others && at < icf_spike_edge) {
    ck <- icf_sigma_prior_check(fit)
    if (ck$spike)
      return(c(
        cause = sprintf(paste("sigma near 0, the mode that the %s prior makes (it puts",
                              "%s of its mass below sigma = 0.1), with every frailty near 0"),
                        ck$label, sprintf("%.0f%%", 100 * ck$mass)),
        remedy = paste0(
          if (icf_law(fit$frailty)$scale_move && identical(fit$settings$sampler, "library"))
            "refit with sampler = \"default\" (its jump move leaves that mode), or ",
          icf_spike_remedy(), "; a longer chain stays there")))
  }
  if (p %in% names(fit$separated))
    return(c(cause = sprintf("the coefficient of %s has no finite estimate (separation)", p),
             remedy = sprintf("give it a normal prior, e.g. prior = prior_control(beta_sd = c(%s = 2.5))",
                              icf_deparse_name(p))))
  c(cause = "a region the other chains do not reach: a second mode of the posterior",
    remedy = paste("compare the chain's start (fit$start$chains) and trace",
                   "(plot(fit)) with the others'; a trace flat at its own level is",
                   "trapped, which a longer chain does not cure: a weakly",
                   "informative prior (prior_control()) or a simpler model does"))
}

# One line per chain that sits apart, for summary().
icf_agreement_lines <- function(fit, apart = icf_chains_apart(fit)) {
  if (!nrow(apart)) return(character(0))
  where <- ifelse(apart$kind == "apart",
                  sprintf("sits apart in %s", apart$parameter),
                  sprintf("visited the mode of %s near 0 (%s)", apart$parameter,
                          apart$kind))
  sprintf("chain %d %s: median %s (90%% interval %s to %s) against %s in chain%s %s; likely cause: %s; remedy: %s",
          apart$chain, where, icf_num(apart$median), icf_num(apart$lower),
          icf_num(apart$upper), icf_num(apart$others),
          ifelse(grepl(",", apart$others_chains), "s", ""), apart$others_chains,
          apart$cause, apart$remedy)
}

# One warning for a method that pools the chains (coef, vcov, predict) when
# some of them sit apart in a coefficient or in sigma, the parameters whose
# pooled draws these methods report or integrate over.  (The baseline's
# precision tau also wanders between chains of short runs; summary() shows
# that.)
icf_warn_pooling <- function(fit, what) {
  apart <- icf_chains_apart(fit, pars = c("beta", "sigma"))
  if (!nrow(apart)) return(invisible(FALSE))
  first <- apart[!duplicated(apart$chain), , drop = FALSE]
  warning(sprintf("%s() pools chains that disagree: %s. Remedy: %s",
                  what,
                  paste(sprintf("chain %d %s in %s (median %s against %s)",
                                apart$chain,
                                ifelse(apart$kind == "apart", "sits apart",
                                       "visited the mode near 0"),
                                apart$parameter, icf_num(apart$median),
                                icf_num(apart$others)), collapse = "; "),
                  paste(unique(first$remedy), collapse = "; ")),
          call. = FALSE)
  invisible(TRUE)
}
