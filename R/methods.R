# Methods for fits: what users of survival and coda expect.

as.mcmc.list.icfrail <- function(x, pars = NULL, ...) {
  pars <- if (is.null(pars)) icf_default_pars(x) else pars
  known <- c("beta", "beta_scaled", "sigma", "ksi", "tau", "taufr", "phiraw",
             "phifrraw", "frail")
  bad <- setdiff(pars, known)
  if (length(bad)) stop("unknown 'pars': ", paste(bad, collapse = ", "), call. = FALSE)
  s <- x$settings
  coda::mcmc.list(lapply(x$chains, function(ch)
    coda::mcmc(icf_chain_matrix(ch, pars), start = s$isave[1L], thin = s$thin)))
}

as.data.frame.icfrail <- function(x, row.names = NULL, optional = FALSE,
                                  pars = NULL, ...) {
  pars <- if (is.null(pars)) icf_default_pars(x) else pars
  parts <- lapply(seq_along(x$chains), function(k) {
    m <- icf_chain_matrix(x$chains[[k]], pars)
    data.frame(.chain = k, .iteration = x$settings$isave,
               as.data.frame(m, optional = TRUE), check.names = FALSE)
  })
  out <- do.call(rbind, parts)
  out <- cbind(out[1:2], .draw = seq_len(nrow(out)), out[-(1:2)])
  rownames(out) <- row.names
  out
}

coef.icfrail <- function(object, ...) {
  icf_warn_pooling(object, "coef")
  colMeans(icf_pooled(object, "beta"))
}

vcov.icfrail <- function(object, ...) {
  icf_warn_pooling(object, "vcov")
  stats::cov(icf_pooled(object, "beta"))
}

nobs.icfrail <- function(object, ...) object$nobs

# Posterior table of the monitored parameters with coda's convergence
# diagnostics: R-hat (potential scale reduction, NA for a single chain)
# and the effective sample size summed over chains.
icf_posterior_table <- function(fit) {
  mcl <- as.mcmc.list(fit)
  m <- as.matrix(mcl)
  q <- t(apply(m, 2L, stats::quantile, probs = c(0.025, 0.5, 0.975)))
  rhat <- vapply(colnames(m), function(p) icf_rhat(mcl[, p, drop = FALSE]), 0)
  ess <- vapply(colnames(m), function(p) icf_ess(mcl[, p, drop = FALSE]), 0)
  data.frame(mean = colMeans(m), sd = apply(m, 2L, stats::sd),
             `2.5%` = q[, 1L], `50%` = q[, 2L], `97.5%` = q[, 3L],
             Rhat = rhat, ESS = ess, check.names = FALSE,
             row.names = colnames(m))
}

icf_rhat <- function(mcl) {
  if (length(mcl) < 2L) return(NA_real_)
  if (stats::var(unlist(mcl)) == 0) return(NA_real_)
  tryCatch(coda::gelman.diag(mcl, autoburnin = FALSE)$psrf[1L, 1L],
           error = function(e) NA_real_)
}

icf_ess <- function(mcl) {
  if (stats::var(unlist(mcl)) == 0) return(0)
  tryCatch(unname(coda::effectiveSize(mcl)), error = function(e) NA_real_)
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

# Warnings a user should read before trusting the table.  The frailty
# spread sigma has an inverse-gamma(a, b) prior on sigma^2; when the data
# carry little information about it, its posterior is mostly that prior.
# The prior's mass below sigma = 0.1 is P(1 / sigma^2 > 100) for
# 1 / sigma^2 ~ gamma(a, rate = b): about 90% for (1, 0.001).
icf_diagnostics <- function(fit, table) {
  msg <- character(0)
  high <- rownames(table)[!is.na(table$Rhat) & table$Rhat > 1.01]
  apart <- icf_agreement_lines(fit)
  if (length(high))
    msg <- c(msg, sprintf(
      "R-hat above 1.01 for %s: the chains disagree; %s",
      paste(high, collapse = ", "),
      if (length(apart)) "see the chains that sit apart"
      else "longer chains help only while the traces still drift (plot(fit))"))
  msg <- c(msg, apart)
  low <- rownames(table)[!is.na(table$ESS) & table$ESS < 400]
  if (length(low))
    msg <- c(msg, sprintf("effective sample size below 400 for %s",
                          paste(low, collapse = ", ")))
  sigma <- icf_pooled(fit, "sigma")
  prior <- fit$priors$sigma2
  below <- icf_prior_sigma_cdf(0.1, prior)
  if (stats::median(sigma) < 0.1 && below > 0.5)
    msg <- c(msg, sprintf(paste(
      "the posterior median of sigma (%.3g) lies below 0.1, where its",
      "inverse-gamma(%s, %s) prior on sigma^2 puts %.0f%% of its mass:",
      "the frailty spread may be the prior's rather than the data's"),
      stats::median(sigma), icf_num(prior[["shape"]]), icf_num(prior[["scale"]]),
      100 * below))
  # Under an inverse-gamma(a, b) prior on sigma^2, log(sigma) is
  # -log(G) / 2 + const with G ~ gamma(a), so its prior sd is
  # sqrt(trigamma(a)) / 2 (pi / sqrt(24) for a = 1) whatever b is; a
  # posterior nearly as wide has learnt little.
  prior_sd <- sqrt(trigamma(prior[["shape"]])) / 2
  if (stats::sd(log(sigma)) > 0.5 * prior_sd)
    msg <- c(msg, sprintf(paste(
      "the posterior of log(sigma) (sd %.2f) is more than half as wide as its",
      "inverse-gamma(%s, %s) prior's (sd %.2f): the data say little about the",
      "frailty spread"), stats::sd(log(sigma)), icf_num(prior[["shape"]]),
      icf_num(prior[["scale"]]), prior_sd))
  msg
}

summary.icfrail <- function(object, lpml = TRUE, ...) {
  table <- icf_posterior_table(object)
  diag <- icf_diagnostics(object, table)
  if (length(diag))
    warning(paste(c("icfrail:", paste("*", diag)), collapse = "\n"), call. = FALSE)
  structure(list(call = object$call, frailty = object$frailty,
                 nobs = object$nobs, nclus = object$nclus,
                 dropped = length(object$dropped),
                 settings = object$settings[c("chains", "iter", "warmup", "thin")],
                 ndraws = length(object$settings$isave),
                 table = table, hazard_ratios = icf_hazard_ratios(object),
                 acceptance = icf_acceptance_table(object),
                 diagnostics = diag, priors = object$priors,
                 seconds = object$time$sampling,
                 lpml = if (isTRUE(lpml)) lpml(object)),
            class = "summary.icfrail")
}

icf_print_header <- function(x) {
  cat("Call:\n")
  print(x$call)
  cat(sprintf("\nProportional hazards, %s\n", icf_law(x$frailty)$label))
  cat(sprintf("%d observations in %d clusters", x$nobs, x$nclus))
  if (x$dropped > 0L)
    cat(sprintf("; %d rows dropped for missing values", x$dropped))
  s <- x$settings
  cat(sprintf("\n%d chains of %d iterations (warmup %d, thin %d): %d draws each\n",
              s$chains, s$iter, s$warmup, s$thin, x$ndraws))
}

print.summary.icfrail <- function(x, digits = 3L, ...) {
  icf_print_header(x)
  cat("\nPosterior:\n")
  print(signif(as.matrix(x$table), digits))
  if (!is.null(x$hazard_ratios)) {
    cat("\nHazard ratios (posterior median and 95% interval):\n")
    print(signif(x$hazard_ratios, digits))
  }
  cat("\nAcceptance rates of the random-walk steps:\n")
  a <- x$acceptance
  a[c("mean", "min", "max")] <- signif(a[c("mean", "min", "max")], 2L)
  print(a, row.names = FALSE)
  cat(sprintf("\nSampling time per chain (s): %s\n",
              paste(sprintf("%.1f", x$seconds), collapse = ", ")))
  if (!is.null(x$lpml))
    cat(sprintf("LPML (sum of log CPO over %d clusters): %.2f\n", x$nclus,
                as.numeric(x$lpml)))
  cat("Priors:\n", paste0("  ", icf_prior_lines(x), "\n"), sep = "")
  if (length(x$diagnostics)) {
    cat("\nWarnings:\n")
    cat(paste0("* ", x$diagnostics, collapse = "\n"), "\n")
  }
  invisible(x)
}

print.icfrail <- function(x, digits = 3L, ...) {
  h <- list(call = x$call, frailty = x$frailty, nobs = x$nobs,
            nclus = x$nclus, dropped = length(x$dropped),
            settings = x$settings, ndraws = length(x$settings$isave))
  icf_print_header(h)
  table <- icf_posterior_table(x)
  cat("\n")
  print(signif(as.matrix(table[c("mean", "2.5%", "97.5%", "Rhat", "ESS")]), digits))
  n <- length(icf_diagnostics(x, table))
  if (n) cat(sprintf("\n%d diagnostic warning%s: see summary()\n", n,
                     if (n > 1L) "s" else ""))
  invisible(x)
}
