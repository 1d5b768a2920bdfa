# The model generics of stats and nlme for a fit: what users of lm,
# survival and lme4 reach for, each with its meaning for a Bayesian
# proportional-hazards model of interval-censored times, or an error that
# says why it has none.  Observation-level results come in the user's row
# order (after na.action), named by the user's row names.

nobs.icfrail <- function(object, ...) object$nobs

formula.icfrail <- function(x, ...) x$formula

# The terms of the whole formula, response and cluster() term included.
terms.icfrail <- function(x, ...) attr(icf_stored_frame(x), "terms")

# The model frame of the rows used, as the fit stored it (user's row
# order): the response as a Surv object (exact times as given, before
# 'resolution' widens them), the covariates and the cluster labels, under
# the names and terms of the user's formula.
model.frame.icfrail <- function(formula, ...) icf_stored_frame(formula)

icf_stored_frame <- function(fit) {
  mf <- fit$model
  if (is.null(mf))
    stop("this fit has no stored model frame (made by an older icfrail)",
         call. = FALSE)
  # The frame was built with the response as the matrix of its two ends;
  # its terms (with any '.' of the formula expanded) get the user's
  # response back.
  lhs <- fit$formula[[2L]]
  name <- paste(deparse(lhs, width.cutoff = 500L), collapse = " ")
  tt <- attr(mf, "terms")
  tt[[2L]] <- lhs
  for (a in c("variables", "predvars")) {
    v <- attr(tt, a)
    if (!is.null(v)) {
      v[[2L]] <- lhs
      attr(tt, a) <- v
    }
  }
  rownames(attr(tt, "factors"))[1L] <- name
  names(attr(tt, "dataClasses"))[1L] <- name
  names(mf)[1L] <- name
  attr(mf, "terms") <- tt
  mf
}

# The design matrix on the user's scale: the columns beta multiplies, no
# intercept (the baseline carries it) and no cluster term.
model.matrix.icfrail <- function(object, ...) {
  o <- icf_user_order(object)
  x <- object$data$xmat[o, , drop = FALSE]
  rownames(x) <- object$data$rows[o]
  x
}

# The samplers' order of the observations -> the user's row order.
icf_user_order <- function(fit) order(fit$data$row_index)

# Posterior means of each observation's linear predictor x beta, relative
# to the subject at the covariate centre (whose survival is the baseline),
# and with frailty = TRUE the cluster's frailty term added; type = "risk"
# gives the posterior mean relative hazard exp(.) instead.
fitted.icfrail <- function(object, type = c("lp", "risk"), frailty = TRUE,
                           ...) {
  type <- icf_choice(type, c("lp", "risk"), "type", "fitted")
  if (!is.logical(frailty) || length(frailty) != 1L || is.na(frailty))
    stop("'frailty' must be TRUE or FALSE", call. = FALSE)
  eta <- icf_linear_predictor(object, object$data$xs)
  if (frailty) eta <- eta + icf_observation_frailty(object)
  v <- if (type == "lp") colMeans(eta) else colMeans(exp(eta))
  o <- icf_user_order(object)
  stats::setNames(v[o], object$data$rows[o])
}

# Each observation's frailty term per draw (draws x observations).
icf_observation_frailty <- function(fit) {
  if (!icf_law(fit$frailty)$frailties)
    return(matrix(0, NROW(icf_pooled(fit, "ksi")), fit$nobs))
  if (is.null(fit$chains[[1L]]$frail))
    stop("the fit was made with keep_frailties = FALSE, so it has no ",
         "frailty draws; use frailty = FALSE", call. = FALSE)
  icf_frailty_terms(fit)[, fit$data$cluster, drop = FALSE]
}

# Cox-Snell residuals.  Were the event time T_i seen, H_i(T_i), with H_i
# the cumulative hazard of observation i given its covariates and its
# cluster's frailty, would be a unit exponential under the model.  With T_i
# known only to lie in (L_i, R_i], the residual is known only to lie in
# (H_i(L_i), H_i(R_i)]: an interval-censored unit exponential.  The result
# is that interval, at the posterior mean of each end, as a Surv object of
# type "interval2" (right end NA for right-censored rows); compare it with
# the unit exponential by an interval-censored survival estimate (e.g. the
# NPMLE).
residuals.icfrail <- function(object, type = "coxsnell", ...) {
  if (!identical(type, "coxsnell"))
    stop("'type': only \"coxsnell\" residuals are defined for ",
         "interval-censored times (martingale and deviance residuals ",
         "need the event times)", call. = FALSE)
  b <- icf_observation_frailty(object)
  nd <- nrow(b)
  lower <- upper <- numeric(object$nobs)
  for (block in split(seq_len(nd), ceiling(seq_len(nd) / 256L))) {
    ends <- icf_hazard_ends(object, block)
    eb <- exp(b[block, , drop = FALSE])
    lower <- lower + colSums(ends$hl * eb)
    upper <- upper + colSums((ends$hl + ends$dh) * eb)
  }
  o <- icf_user_order(object)
  lower[object$data$left == 0] <- 0      # no hazard before time 0
  lower <- lower[o] / nd
  upper <- upper[o] / nd
  upper[!is.finite(upper)] <- NA_real_
  r <- survival::Surv(lower, upper, type = "interval2")
  names(r) <- object$data$rows[o]
  r
}

# The posterior mean deviance Dbar = E[-2 log L | data], L the likelihood
# of the data with each cluster's frailty integrated out (the product of
# the cluster likelihoods of loglik_clusters()), as in DIC.
deviance.icfrail <- function(object, ...) {
  ll <- loglik_clusters(object)
  mean(-2 * rowSums(ll))
}

df.residual.icfrail <- function(object, ...)
  stop("a Bayesian frailty model has no residual degrees of freedom: the ",
       "frailties are shrunk, not fitted.  Its effective number of ",
       "parameters is p_loo of loo::loo(fit) (or p_waic of loo::waic(fit))",
       call. = FALSE)

# Posterior quantile intervals: equal-tailed, from the pooled draws.  'parm'
# names or numbers coefficients; names may also be any other variable of
# as_draws(fit) (sigma, ksi, tau, taufr, frail[<cluster>]).
confint.icfrail <- function(object, parm, level = 0.95, ...) {
  icf_check_level(level)
  cf <- as.character(colnames(object$chains[[1L]]$beta))
  if (missing(parm)) parm <- cf
  else if (is.numeric(parm)) {
    if (anyNA(parm) || any(parm < 1 | parm > length(cf) | parm != round(parm)))
      stop("'parm': numbers must lie between 1 and ", length(cf),
           " (the coefficients)", call. = FALSE)
    parm <- cf[parm]
  } else if (!is.character(parm) || anyNA(parm))
    stop("'parm' must name or number parameters", call. = FALSE)
  a <- (1 - level) / 2
  limits <- paste(format(100 * c(a, 1 - a), trim = TRUE, scientific = FALSE,
                         digits = 3), "%")
  if (length(parm) == 0L)
    return(matrix(numeric(0), 0L, 2L, dimnames = list(NULL, limits)))
  pars <- if (any(startsWith(parm, "frail["))) c(icf_default_pars(object), "frail")
          else icf_default_pars(object)
  m <- posterior::as_draws_matrix(as_draws_array.icfrail(object, pars))
  vars <- icf_variable_names("beta", cf)
  parm_vars <- ifelse(parm %in% cf, vars[match(parm, cf)], parm)
  bad <- setdiff(parm_vars, colnames(m))
  if (length(bad))
    stop("'parm': no parameter ", paste(bad, collapse = ", "), "; known: ",
         paste(colnames(m), collapse = ", "), call. = FALSE)
  q <- t(apply(unclass(m)[, parm_vars, drop = FALSE], 2L, stats::quantile,
               probs = c(a, 1 - a), names = FALSE))
  dimnames(q) <- list(parm, limits)
  q
}

# The regression coefficients beta on the user's scale, as brms and lme4
# users reach for them: posterior mean, sd and the equal-tailed interval of
# 'level' per coefficient (a matrix), or with summary = FALSE the pooled
# draws (draws x coefficients, chain 1's draws first).
fixef.icfrail <- function(object, level = 0.95, summary = TRUE, ...) {
  icf_check_level(level)
  if (!is.logical(summary) || length(summary) != 1L || is.na(summary))
    stop("fixef(): 'summary' must be TRUE or FALSE", call. = FALSE)
  b <- icf_pooled(object, "beta")
  if (!summary) return(b)
  band <- icf_band(b, level)
  out <- cbind(mean = band$estimate, sd = apply(b, 2L, stats::sd),
               lower = band$lower, upper = band$upper)
  rownames(out) <- colnames(b)
  attr(out, "level") <- level
  out
}

# The draws as rstanarm and brms give them, so that bayesplot's mcmc_*()
# functions take a fit (they call as.array()): as.array() an iterations x
# chains x variables array, as.matrix() a draws x variables matrix (chain
# 1's draws first), both with the variables of as_draws() and its 'pars'.
as.array.icfrail <- function(x, pars = NULL, ...) {
  a <- unclass(as_draws_array.icfrail(x, pars))
  dimnames(a) <- list(iteration = NULL, chain = as.character(seq_len(dim(a)[2L])),
                      variable = dimnames(a)[[3L]])
  a
}

as.matrix.icfrail <- function(x, pars = NULL, ...) {
  a <- as.array.icfrail(x, pars)
  # iterations vary fastest, then chains: chain 1's draws come first
  m <- matrix(a, dim(a)[1L] * dim(a)[2L], dim(a)[3L])
  dimnames(m) <- list(draw = NULL, variable = dimnames(a)[[3L]])
  m
}

# Posterior summaries of each cluster's frailty term b_c (its log relative
# hazard): mean, sd and the equal-tailed interval of 'level'.
ranef.icfrail <- function(object, level = 0.95, ...) {
  icf_check_level(level)
  icf_need_frailties(object$frailty, "ranef()")
  if (is.null(object$chains[[1L]]$frail))
    stop("the fit was made with keep_frailties = FALSE, so it has no ",
         "frailty draws to summarise", call. = FALSE)
  b <- icf_frailty_terms(object)
  band <- icf_band(b, level)
  out <- data.frame(cluster = object$clusters$labels,
                    size = object$clusters$clussize,
                    mean = band$estimate, sd = apply(b, 2L, stats::sd),
                    lower = band$lower, upper = band$upper)
  rownames(out) <- object$clusters$labels
  attr(out, "level") <- level
  out
}

# The frailty spread: posterior summaries of sigma, the standard deviation
# of the frailty term, and of its variance sigma^2.  ('sigma' is the
# argument of nlme's generic and is not used.)
VarCorr.icfrail <- function(x, sigma = 1, level = 0.95, ...) {
  icf_check_level(level)
  icf_need_frailties(x$frailty, "VarCorr()")
  s <- icf_pooled(x, "sigma")
  m <- cbind(sigma = s, `sigma^2` = s^2)
  band <- icf_band(m, level)
  out <- data.frame(mean = band$estimate, sd = apply(m, 2L, stats::sd),
                    median = apply(m, 2L, stats::median),
                    lower = band$lower, upper = band$upper,
                    row.names = colnames(m))
  attr(out, "level") <- level
  attr(out, "frailty") <- x$frailty
  class(out) <- c("VarCorr.icfrail", "data.frame")
  out
}

print.VarCorr.icfrail <- function(x, digits = 3L, ...) {
  cat(sprintf("Frailty spread (%s; %g%% interval):\n",
              icf_law(attr(x, "frailty"))$label, 100 * attr(x, "level")))
  y <- x
  class(y) <- "data.frame"
  print(y, digits = digits)
  invisible(x)
}

# Methods for fits: what users of survival and coda expect.

coef.icfrail <- function(object, ...) {
  icf_warn_pooling(object, "coef")
  colMeans(icf_pooled(object, "beta"))
}

vcov.icfrail <- function(object, ...) {
  icf_warn_pooling(object, "vcov")
  stats::cov(icf_pooled(object, "beta"))
}
