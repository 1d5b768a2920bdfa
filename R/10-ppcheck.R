# Posterior predictive check of the survival of the sample, for
# interval-censored data, under bayesplot's generic pp_check().
#
# Interval-censored data have no observed event times to set against
# replicated ones, so the check compares curves.  The data's curve is the
# nonparametric maximum likelihood estimate of the marginal survival from the
# intervals (Turnbull 1976; survival's survfit on the interval2 response),
# with a pointwise interval whose variance is cluster-robust, since
# observations of one cluster share a frailty.  The NPMLE is determined at
# every interval end and undetermined inside its innermost intervals, where
# survfit puts each step at the interval's middle.
#
# The model's curve is, per posterior draw d, the survival of the sample of
# the fit's observations:
#
#   S^(d)(t) = (1 / n) sum_j S0^(d)(t)^exp(eta_j^(d) + b_c(j)),
#
# the covariates as observed, and b_c the frailty term of observation j's
# cluster c:
#
#   frailty = "new"     replicated clusters: one term per cluster drawn
#                       from the draw's frailty distribution (the nodes and
#                       weights of the prediction rule, R/08-quadrature.R), so
#                       that the band carries the spread between clusters a
#                       new sample of clusters would show (R's generator);
#   frailty = "fitted"  the fit's own clusters, with their frailty draws.
#
# The band is the pointwise interval of S^(d)(t) over draws.  Where the
# model fits, the data's curve lies in the band up to its own sampling
# error, shown by its interval.  The check is of the marginal curve only:
# it sees a wrong baseline shape or frailty spread, not a wrong covariate
# effect that averages out over the sample, and the data are used twice
# (fit and check), which makes it lenient.
#
# type = "pit" checks the rows one by one, covariates included.  With F_j
# the posterior predictive distribution function of row j's event time
# (the mean over draws of 1 - S_j^(d), the frailty as above: integrated
# over the draw's law for a new cluster, or the cluster's draw), the
# randomised probability integral transform of its interval (L_j, R_j] is
#
#   u_j = F_j(L_j) + V_j (F_j(R_j) - F_j(L_j)),  V_j ~ U(0, 1).
#
# When the visits carry no information about the event time, F_j(T_j)
# given the interval is uniform on (F_j(L_j), F_j(R_j)], as u_j is, so
# that u_j is uniform when F_j is the event time's distribution: the ECDF
# of the u_j (bayesplot's ppc_pit_ecdf, with its simultaneous band) should
# follow the diagonal.  The band assumes independent rows, which rows of
# one cluster are not under frailty = "new": it is then too narrow.
# (Smith 1985 for the PIT; the randomisation is that of discrete data.)
#
# Under delayed entry a row is seen only if its event comes after its entry
# time e, so F_j is the distribution given survival to e: per draw
# 1 - S_j(t) / S_j(e), with the cluster's frailty draw (S_j(t | b) / S_j(e
# | b)) or, for a new cluster, the ratio of the survivals integrated over
# the draw's frailty law.  The curve check has no such form (the data's
# NPMLE would have to be the truncated one), and refuses.
#
# Turnbull, B. W. (1976) The empirical distribution function with
# arbitrarily grouped, censored and truncated data.  JRSS B 38, 290-295.
# Gelman, A., Meng, X.-L. and Stern, H. (1996) Posterior predictive
# assessment of model fitness via realized discrepancies.  Statistica
# Sinica 6, 733-807.
# Smith, J. Q. (1985) Diagnostic checks of non-standard time series
# models.  Journal of Forecasting 4, 283-291.

pp_check.icfrail <- function(object, type = c("survival", "pit"),
                             frailty = c("new", "fitted"), ndraws = 400L,
                             level = 0.95, times = NULL, ...) {
  type <- icf_choice(type, c("survival", "pit"), "type", "pp_check")
  frailty <- icf_choice(frailty, c("new", "fitted"), "frailty", "pp_check")
  icf_check_level(level)
  if (!requireNamespace("ggplot2", quietly = TRUE))
    stop("pp_check(): needs the package 'ggplot2'", call. = FALSE)
  nd <- NROW(icf_pooled(object, "ksi"))
  if (!is.numeric(ndraws) || length(ndraws) != 1L || is.na(ndraws) || ndraws < 1)
    stop("pp_check(): 'ndraws' must be a positive whole number", call. = FALSE)
  draws <- icf_spread_draws(nd, ndraws)
  if (type == "pit") {
    u <- icf_interval_pit(object, draws, frailty)
    # The ECDF at K = 100 points unless asked otherwise: with K = N,
    # bayesplot's band interpolates a table that lacks some N and levels
    # (N from 250 to 450 at level 0.95), and costs more.  (bayesplot says
    # that it ignores y, which it was not given.)
    extra <- list(...)
    if (is.null(extra$K)) extra$K <- min(length(u), 100L)
    g <- withCallingHandlers(
      do.call(bayesplot::ppc_pit_ecdf, c(list(pit = u, prob = level), extra)),
      message = function(m) if (grepl("ignoring 'y'", conditionMessage(m)))
        invokeRestart("muffleMessage"))
    return(g + ggplot2::labs(title = "Posterior predictive check: PIT of the intervals",
                             x = "randomised PIT of the row's interval", y = "ECDF"))
  }
  if (!is.null(object$data$entry))
    stop("pp_check(): type = \"survival\" compares the model's survival from ",
         "time 0 with the data's, which under delayed entry is not the ",
         "Turnbull estimate of the intervals; use type = \"pit\", which ",
         "conditions each row on its entry time", call. = FALSE)
  if (is.null(times)) times <- icf_default_times(object)
  times <- icf_check_times(times)
  s <- icf_sample_survival(object, draws, times, frailty)
  band <- icf_band(s, level)
  model <- data.frame(time = times, band, curve = "model")
  data <- icf_turnbull(object, level)
  icf_ppc_plot(model, data, frailty, level)
}

# 'n' draws spread evenly over the chains' nd draws (all of them when n >=
# nd), so that every chain and the whole run are represented.
icf_spread_draws <- function(nd, n) {
  if (n >= nd) return(seq_len(nd))
  unique(round(seq(1, nd, length.out = n)))
}

# S^(d)(t) of the head comment for the draws numbered in 'draws': a draws x
# times matrix.
icf_sample_survival <- function(fit, draws, times, frailty) {
  eta <- icf_linear_predictor(fit, fit$data$xs, draws)      # draws x obs
  cl <- fit$data$cluster
  b <- if (frailty == "fitted") icf_fitted_terms(fit, draws) else {
    rule <- icf_frailty_rule(fit)
    icf_draw_from_rule(rule$b[draws, , drop = FALSE],
                       rule$w[draws, , drop = FALSE], fit$nclus)
  }
  r <- exp(eta + b[, cl, drop = FALSE])
  # Each row's own stratum's baseline (one baseline without strata).
  st <- icf_row_strata(fit)
  logs0 <- lapply(icf_baseline_strata(fit, times, st), function(s0)
    if (!is.null(s0)) log(s0[draws, , drop = FALSE]))
  out <- matrix(0, length(draws), length(times))
  for (k in seq_along(times)) {
    lk <- vapply(logs0, function(l) if (is.null(l)) numeric(length(draws))
                 else l[, k], numeric(length(draws)))
    out[, k] <- rowMeans(exp(matrix(lk, length(draws))[, st, drop = FALSE] * r))
  }
  out[, times == 0] <- 1
  out
}

# Each row's posterior predictive distribution function at the ends of
# its interval, from the draws numbered in 'draws': a list of F(L) and
# F(R) in the sampler's order of the rows.  Per draw S_j(t) =
# exp(-H_j(t) e^b) with H_j(t) = -log S0(t) e^eta_j (icf_hazard_ends),
# accumulated from the entry time under delayed entry.
icf_interval_cdf <- function(fit, draws, frailty) {
  ends <- icf_hazard_ends(fit, draws)
  hr <- ends$hl + ends$dh
  if (frailty == "fitted") {
    eb <- exp(icf_fitted_terms(fit, draws)[, fit$data$cluster, drop = FALSE])
    return(list(left = 1 - colMeans(exp(-ends$hl * eb)),
                right = 1 - colMeans(exp(-hr * eb))))
  }
  rule <- icf_frailty_rule(fit)
  eb <- exp(rule$b[draws, , drop = FALSE])
  w <- rule$w[draws, , drop = FALSE]
  # A new cluster's survival per draw, integrated over the draw's law: from
  # time 0, or given survival to entry (the ratio of two such integrals).
  integrated <- function(h, j) rowSums(w * exp(-h[, j] * eb))
  surv <- if (is.null(ends$he)) function(h) vapply(seq_len(ncol(h)), function(j)
    mean(integrated(h, j)), 0)
  else function(h) vapply(seq_len(ncol(h)), function(j)
    mean(integrated(h + ends$he, j) / integrated(ends$he, j)), 0)
  list(left = 1 - surv(ends$hl), right = 1 - surv(hr))
}

# The randomised PIT of every row's interval, in the user's row order and
# named by the user's row names (R's generator gives the V_j).
icf_interval_pit <- function(fit, draws, frailty) {
  f <- icf_interval_cdf(fit, draws, frailty)
  o <- icf_user_order(fit)
  lo <- f$left[o]
  hi <- f$right[o]
  hi[!is.finite(fit$data$right[o])] <- 1
  stats::setNames(lo + stats::runif(length(lo)) * (hi - lo), fit$data$rows[o])
}

# The clusters' frailty terms in the draws numbered in 'draws' (draws x
# clusters), for frailty = "fitted".
icf_fitted_terms <- function(fit, draws) {
  # Without frailty every term is 0, fitted or new.
  if (!icf_law(fit$frailty)$frailties) return(matrix(0, length(draws), fit$nclus))
  if (is.null(fit$chains[[1L]]$frail))
    stop("pp_check(): frailty = \"fitted\" needs the clusters' frailty ",
         "draws, which a fit made with keep_frailties = FALSE lacks; use ",
         "frailty = \"new\"", call. = FALSE)
  icf_frailty_terms(fit)[draws, , drop = FALSE]
}

# 'n' nodes per row drawn with the row's weights: a rows x n matrix.
icf_draw_from_rule <- function(b, w, n) {
  cw <- if (ncol(w) > 1L) t(apply(w, 1L, cumsum)) else w
  cw <- cw / cw[, ncol(cw)]
  u <- matrix(stats::runif(nrow(w) * n), nrow(w))
  out <- matrix(0, nrow(w), n)
  for (d in seq_len(nrow(w))) {
    k <- findInterval(u[d, ], cw[d, ], left.open = TRUE) + 1L
    out[d, ] <- b[d, pmin(k, ncol(w))]
  }
  out
}

# The data's NPMLE of the survival with a cluster-robust pointwise interval
# (survfit's log transform), as steps starting at (0, 1).
icf_turnbull <- function(fit, level) {
  y <- survival::Surv(fit$data$left,
                      ifelse(is.finite(fit$data$right), fit$data$right, NA),
                      type = "interval2")
  cl <- fit$data$cluster
  sf <- survival::survfit(y ~ 1, cluster = cl, robust = TRUE, conf.int = level)
  # Where the estimate reaches 0 its log-scale interval is undefined (NA
  # from survfit); it is drawn at 0.
  gone <- sf$surv == 0
  data.frame(time = c(0, sf$time), estimate = c(1, sf$surv),
             lower = c(1, replace(sf$lower, gone & is.na(sf$lower), 0)),
             upper = c(1, replace(sf$upper, gone & is.na(sf$upper), 0)),
             curve = "data")
}

# ggplot2's pronoun for the columns of a layer's data.
utils::globalVariables(".data")

icf_ppc_plot <- function(model, data, frailty, level) {
  pct <- sprintf("%g%%", 100 * level)
  labels <- c(model = sprintf("model: sample survival, mean and %s band (%s clusters)",
                              pct, if (frailty == "new") "replicated" else "fitted"),
              data = sprintf("data: Turnbull estimate, %s cluster-robust interval", pct))
  model$curve <- factor(labels[["model"]], labels)
  data$curve <- factor(labels[["data"]], labels)
  g <- ggplot2::ggplot(model, ggplot2::aes(x = .data$time)) +
    ggplot2::geom_ribbon(ggplot2::aes(ymin = .data$lower, ymax = .data$upper,
                                      fill = .data$curve), alpha = 0.3) +
    ggplot2::geom_line(ggplot2::aes(y = .data$estimate, colour = .data$curve),
                       linewidth = 1) +
    ggplot2::geom_step(data = data, ggplot2::aes(y = .data$estimate,
                                                 colour = .data$curve),
                       linewidth = 0.8) +
    ggplot2::geom_step(data = data, ggplot2::aes(y = .data$lower, colour = .data$curve),
                       linetype = "dashed") +
    ggplot2::geom_step(data = data, ggplot2::aes(y = .data$upper, colour = .data$curve),
                       linetype = "dashed") +
    ggplot2::scale_colour_manual(values = stats::setNames(icf_palette[c(1L, 7L)], labels),
                                 drop = FALSE, name = NULL) +
    ggplot2::scale_fill_manual(values = stats::setNames(icf_palette[c(1L, 7L)], labels),
                               guide = "none") +
    ggplot2::coord_cartesian(ylim = c(0, 1)) +
    ggplot2::labs(x = "time", y = "survival probability",
                  title = "Posterior predictive check: survival of the sample") +
    ggplot2::theme_bw() + ggplot2::theme(legend.position = "bottom",
                                         legend.direction = "vertical")
  g
}
