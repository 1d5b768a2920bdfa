# broom's tidy() and glance() for a fit, through the generics package (so
# broom users get them without icfrail depending on broom).  As for other
# Bayesian fits, estimate is the posterior mean, std.error the posterior
# standard deviation and conf.low, conf.high an equal-tailed posterior
# interval.

tidy.icfrail <- function(x, effects = "fixed", conf.int = TRUE,
                         conf.level = 0.95, exponentiate = FALSE, ...) {
  icf_check_level(conf.level)
  known <- c("fixed", "ran_pars", "ran_vals", "baseline")
  if (!is.character(effects) || length(effects) == 0L ||
      !all(effects %in% known))
    stop("'effects' must be among ", paste0("\"", known, "\"", collapse = ", "),
         call. = FALSE)
  parts <- list()
  if ("fixed" %in% effects) {
    b <- icf_pooled(x, "beta")
    if (isTRUE(exponentiate)) b <- exp(b)
    parts$fixed <- icf_tidy_rows("fixed", colnames(b), b, conf.level)
  }
  if (any(c("ran_pars", "ran_vals") %in% effects))
    icf_need_frailties(x$frailty, "'effects'")
  if ("ran_pars" %in% effects)
    parts$ran_pars <- icf_tidy_rows("ran_pars", "sigma",
                                    cbind(icf_pooled(x, "sigma")), conf.level)
  if ("ran_vals" %in% effects) {
    if (is.null(x$chains[[1L]]$frail))
      stop("'effects': the fit was made with keep_frailties = FALSE, so it ",
           "has no frailty draws (\"ran_vals\")", call. = FALSE)
    parts$ran_vals <- icf_tidy_rows("ran_vals", x$clusters$labels,
                                    icf_frailty_terms(x), conf.level)
  }
  # The baseline's mixing weight and precision, one of each per stratum
  # in a stratified fit, and the Weibull anchor's mu and scale where the
  # fit has their draws.
  if ("baseline" %in% effects) {
    p <- intersect(c("ksi", "tau", icf_anchor_pars), icf_default_pars(x))
    d <- cbind(icf_chain_matrix(stats::setNames(lapply(p, icf_pooled, fit = x), p), p))
    parts$baseline <- icf_tidy_rows("baseline", colnames(d), d, conf.level)
  }
  out <- do.call(rbind, unname(parts))
  if (!isTRUE(conf.int)) out <- out[setdiff(names(out), c("conf.low", "conf.high"))]
  rownames(out) <- NULL
  out
}

icf_tidy_rows <- function(effect, term, draws, level) {
  band <- icf_band(draws, level)
  data.frame(effect = rep(effect, length(term)), term = term,
             estimate = band$estimate, std.error = apply(draws, 2L, stats::sd),
             conf.low = band$lower, conf.high = band$upper)
}

# One row for the whole fit: its size, the sampling, the worst convergence
# diagnostics and the LPML.
glance.icfrail <- function(x, ...) {
  table <- icf_posterior_table(x)
  data.frame(frailty = x$frailty, nobs = x$nobs, nclus = x$nclus,
             chains = icf_settings(x)$chains,
             draws = icf_settings(x)$chains * length(x$settings$isave),
             rhat_max = icf_worst(table$Rhat, max),
             ess_bulk_min = icf_worst(table$Bulk_ESS, min),
             ess_tail_min = icf_worst(table$Tail_ESS, min),
             lpml = as.numeric(lpml(x)))
}

icf_worst <- function(v, f) if (all(is.na(v))) NA_real_ else f(v, na.rm = TRUE)
