# Prediction from a fit: survival curves, cumulative hazards, hazards and
# linear predictors for new covariate patterns, one value per saved draw,
# summarised by the posterior mean and a pointwise credible band.
#
# Per draw d the baseline survival is the mixture of the component curves
# with the draw's weights gam = (ksi * theta, 1 - ksi), theta the softmax of
# the standardised coefficients, exactly the weights the sampler used for
# that draw; it is the survival of a subject at the covariate centre (the
# sampler's covariates are centred, and scaled unless standardize = FALSE).
# A new row x has the linear predictor eta = ((x - center) / scale) . beta,
# with beta on the scale the sampler drew it, and
#
#   frailty = "zero":      S(t | x) = S0(t)^exp(eta), a cluster whose
#                          frailty term is 0;
#   frailty = "marginal":  S(t | x) = E_b[S0(t)^exp(eta + b)], a new cluster
#                          whose frailty term b comes from the draw's fitted
#                          frailty distribution (R/08-quadrature.R);
#   cluster = c:           S(t | x) = S0(t)^exp(eta + b_c), an existing
#                          cluster c, with the draw's frailty term b_c of
#                          that cluster (kept draws, keep_frailties = TRUE).
#
# The hazard is h = -S'/S: with the baseline density f0 = -S0' (the mixture
# of the component densities) and r = exp(eta + b),
#
#   zero or cluster:  h(t | x) = r f0(t) / S0(t);
#   marginal:         h(t | x) = f0(t) E_b[r S0^(r - 1)] / E_b[S0^r],
#
# the hazard of the population of new clusters still without the event at
# t, which falls below the conditional hazard as the frail leave it.
#
# The band is pointwise: the (1 - level) / 2 and (1 + level) / 2 quantiles of
# the draws at each time.

predict.icfrail <- function(object, newdata, times,
                            type = c("survival", "cumhaz", "hazard", "lp"),
                            frailty = c("marginal", "zero"), level = 0.95,
                            summary = TRUE, nodes = NULL, cluster = NULL,
                            ...) {
  type <- icf_choice(type, c("survival", "cumhaz", "hazard", "lp"), "type",
                     "predict")
  if (is.null(cluster) && missing(frailty) && !missing(newdata))
    cluster <- icf_newdata_clusters(object, newdata)
  frailty <- icf_choice(frailty, c("marginal", "zero"), "frailty", "predict",
                        hint = icf_frailty_hint)
  icf_check_level(level)
  icf_warn_pooling(object, "predict")
  des <- icf_new_design(object, if (missing(newdata)) NULL else newdata)
  eta <- icf_linear_predictor(object, des$xs)          # draws x rows
  if (!is.null(cluster)) {
    eta <- eta + icf_cluster_terms(object, cluster, ncol(eta))
    frailty <- "cluster"
  }
  if (type == "lp") {
    colnames(eta) <- des$labels
    if (!summary) return(eta)
    out <- data.frame(row = seq_len(ncol(eta)), icf_band(eta, level))
    rownames(out) <- NULL
    return(icf_prediction_frame(out, object, type,
                                frailty = if (is.null(cluster)) NA_character_
                                          else "cluster",
                                level, des, cluster))
  }
  if (missing(times)) {
    times <- icf_default_times(object)
    # The hazard at 0 is often 0 or infinite, and never informative.
    if (type == "hazard") times <- times[-1L]
  }
  times <- icf_check_times(times)
  # A known cluster's term is already in eta: the curve is S0^exp(eta).
  given <- if (frailty == "cluster") "zero" else frailty
  s <- if (type == "hazard") icf_hazard_draws(object, eta, times, given, nodes,
                                              des$strata)
       else icf_survival_draws(object, eta, times, given, nodes, des$strata)
                                                             # draws x rows x times
  if (type == "cumhaz") s <- -log(s)
  dimnames(s) <- list(NULL, des$labels, NULL)
  if (!summary) return(s)
  m <- matrix(s, dim(s)[1L])     # columns: rows vary fastest, then times
  band <- icf_band(m, level)
  nr <- dim(s)[2L]
  out <- data.frame(row = rep(seq_len(nr), times = length(times)),
                    time = rep(times, each = nr), band)
  out <- out[order(out$row, out$time), , drop = FALSE]
  rownames(out) <- NULL
  icf_prediction_frame(out, object, type, frailty, level, des, cluster)
}

icf_prediction_frame <- function(out, fit, type, frailty, level, des,
                                 cluster = NULL) {
  attr(out, "type") <- type
  attr(out, "frailty") <- frailty
  attr(out, "cluster") <- if (!is.null(cluster))
    rep_len(as.character(cluster), length(des$labels))
  attr(out, "level") <- level
  attr(out, "labels") <- des$labels
  attr(out, "newdata") <- des$newdata
  out
}

# The frailty terms of existing clusters per draw, one cluster for every
# row or one per row: a draws x rows matrix.
icf_cluster_terms <- function(fit, cluster, nrows) {
  icf_need_frailties(fit$frailty, "'cluster'")
  if (is.null(fit$chains[[1L]]$frail))
    stop("'cluster': the fit was made with keep_frailties = FALSE, so it has ",
         "no frailty draws of its clusters", call. = FALSE)
  if (!(is.character(cluster) || is.numeric(cluster) || is.factor(cluster)) ||
      anyNA(cluster) || !length(cluster) %in% c(1L, nrows))
    stop("'cluster' must be one cluster label, or one per row of 'newdata' (",
         nrows, ")", call. = FALSE)
  k <- match(as.character(cluster), fit$clusters$labels)
  if (anyNA(k))
    stop("'cluster': no cluster ",
         paste0("'", unique(as.character(cluster)[is.na(k)]), "'", collapse = ", "),
         " in the fit (labels such as ",
         paste0("'", utils::head(fit$clusters$labels, 3L), "'", collapse = ", "),
         ")", call. = FALSE)
  icf_frailty_terms(fit)[, rep_len(k, nrows), drop = FALSE]
}

icf_check_level <- function(level) {
  if (!is.numeric(level) || length(level) != 1L || !is.finite(level) ||
      level <= 0 || level >= 1)
    stop("'level' must be one number between 0 and 1", call. = FALSE)
  invisible(level)
}

icf_check_times <- function(times) {
  if (!is.numeric(times) || length(times) == 0L || anyNA(times) ||
      any(times < 0))
    stop("'times' must be non-negative numbers", call. = FALSE)
  as.numeric(times)
}

# 100 times from 0 to the largest finite interval end of the data.
icf_default_times <- function(fit) {
  ends <- c(fit$data$left, fit$data$right)
  seq(0, max(ends[is.finite(ends)]), length.out = 100L)
}

# Posterior mean and equal-tailed band of each column of a draws matrix.
icf_band <- function(m, level) {
  a <- (1 - level) / 2
  q <- matrix(apply(m, 2L, stats::quantile, probs = c(a, 1 - a),
                   names = FALSE, na.rm = TRUE), nrow = 2L)
  data.frame(estimate = colMeans(m), lower = q[1L, ], upper = q[2L, ])
}

# New covariate rows on the sampler's scale.  newdata goes through the fit's
# terms, factor levels and contrasts (icf_newdata_design), so that its
# columns are the fit's design columns; without newdata the one row is the
# subject at the covariate centre, whose survival is the baseline itself.
icf_new_design <- function(fit, newdata) {
  des <- fit$design
  p <- length(des$names)
  if (is.null(newdata)) {
    # A stratified fit: the centre subject in each stratum.
    lev <- fit$strata$levels
    if (!is.null(lev))
      return(list(xs = matrix(0, length(lev), p, dimnames = list(NULL, des$names)),
                  labels = paste0("centre, ", lev), newdata = NULL,
                  strata = seq_along(lev)))
    return(list(xs = matrix(0, 1L, p, dimnames = list(NULL, des$names)),
                labels = "centre", newdata = NULL))
  }
  if (!is.data.frame(newdata))
    stop("'newdata' must be a data frame", call. = FALSE)
  if (nrow(newdata) == 0L) stop("'newdata' has no rows", call. = FALSE)
  icf_check_newdata(fit, newdata)
  x <- tryCatch(icf_newdata_design(fit, newdata), error = function(e)
    stop("'newdata': ", conditionMessage(e), call. = FALSE))
  bad <- !stats::complete.cases(x) | rowSums(!is.finite(x)) > 0
  if (any(bad))
    stop("'newdata': missing or infinite covariates in ",
         icf_rows(rownames(newdata)[bad]), call. = FALSE)
  xs <- sweep(sweep(x, 2L, des$center), 2L, des$scale, "/")
  list(xs = xs, labels = rownames(newdata), newdata = newdata,
       strata = icf_newdata_strata(fit, newdata))
}

# Each row's stratum of a stratified fit (an index into fit$strata$levels),
# from newdata's columns through the fit's strata() term, as the fit's
# data were read; NULL for a fit without strata.
icf_newdata_strata <- function(fit, newdata) {
  st <- fit$strata
  if (is.null(st)) return(NULL)
  absent <- setdiff(all.vars(st$call), names(newdata))
  if (length(absent))
    icf_stop_newdata("no column ", paste0("'", absent, "'", collapse = ", "),
                     "; the fit has a baseline per stratum of '", st$term,
                     "', which each row must name")
  env <- new.env(parent = environment(fit$formula))
  assign("strata", survival::strata, envir = env)
  z <- as.character(eval(st$call, newdata, env))
  rows <- rownames(newdata)
  if (anyNA(z))
    icf_stop_newdata("missing strata of '", st$term, "' in ",
                     icf_rows(rows[is.na(z)]))
  k <- match(z, st$levels)
  if (anyNA(k))
    icf_stop_newdata("the stratum '", z[is.na(k)][1L], "' of '", st$term,
                     "' (", icf_rows(rows[is.na(k)]), ") is not one of the ",
                     "fit's: ", paste0("'", st$levels, "'", collapse = ", "))
  k
}

# Linear predictors per draw: a draws x rows matrix, from the coefficients
# the sampler drew (on its own scale) and rows on that scale; all draws, or
# those numbered in 'draws'.
icf_linear_predictor <- function(fit, xs, draws = NULL) {
  b <- icf_pooled(fit, "beta_scaled")
  if (!is.null(draws)) b <- b[draws, , drop = FALSE]
  if (ncol(xs) == 0L) return(matrix(0, nrow(b), nrow(xs)))
  b %*% t(xs)
}

# Baseline survival per draw at 'times': draws x length(times), each
# draw's own anchor where the fit has anchor draws (icf_mixture_at).  Where
# every component is 1 (time 0) the mixture is 1 exactly; elsewhere the sum
# of the weights is one up to rounding, and a value above 1 by an ulp is
# held at 1.
# With strata, stratum's baseline (an index into fit$strata$levels).
icf_baseline_draws <- function(fit, times, stratum = NULL) {
  comp <- icf_components(fit, times, stratum)
  s0 <- icf_mixture_at(fit, times, stratum)
  s0[s0 > 1] <- 1
  one <- rowSums(comp != 1) == 0
  # A moving anchor is 1 at every draw only at time 0.
  if (!is.null(icf_anchor_draws(fit, stratum))) one <- one & times == 0
  s0[, one] <- 1
  s0
}

# The baselines of the strata st of the rows (all 1 without strata): a list
# over the strata, NULL for those no row is in.
icf_baseline_strata <- function(fit, times, st, what = icf_baseline_draws) {
  if (is.null(fit$strata)) return(list(what(fit, times)))
  lapply(seq_along(fit$strata$levels), function(k)
    if (k %in% st) what(fit, times, k))
}

# Survival per draw, row and time: a draws x rows x times array; st each
# row's stratum in a stratified fit.
icf_survival_draws <- function(fit, eta, times, frailty, nodes = NULL,
                               st = NULL) {
  if (is.null(st)) st <- rep(1L, ncol(eta))
  s0s <- icf_baseline_strata(fit, times, st)
  nd <- nrow(eta)
  out <- array(0, c(nd, ncol(eta), length(times)))
  if (frailty == "zero") {
    for (i in seq_len(ncol(eta))) out[, i, ] <- s0s[[st[i]]]^exp(eta[, i])
    return(out)
  }
  # The weights sum to one only up to rounding; where the baseline is 1
  # (time 0) every draw's survival is 1 exactly.
  rule <- icf_frailty_rule(fit, nodes)
  for (i in seq_len(ncol(eta))) {
    r <- exp(eta[, i] + rule$b)           # draws x nodes
    s0 <- s0s[[st[i]]]
    for (k in seq_along(times)) {
      v <- rowSums(rule$w * s0[, k]^r)
      v[s0[, k] == 1] <- 1
      out[, i, k] <- v
    }
  }
  out
}

# The baseline density f0 = -S0' per draw at 'times' (of stratum's
# baseline in a stratified fit).
icf_baseline_density <- function(fit, times, stratum = NULL)
  icf_mixture_at(fit, times, stratum, density = TRUE)

# Hazard per draw, row and time: a draws x rows x times array (see the head
# comment).  Where S0 is 0 (a time beyond every component's reach) the
# hazard is not defined and is NaN.
icf_hazard_draws <- function(fit, eta, times, frailty, nodes = NULL,
                             st = NULL) {
  if (is.null(st)) st <- rep(1L, ncol(eta))
  s0s <- icf_baseline_strata(fit, times, st)
  f0s <- icf_baseline_strata(fit, times, st, icf_baseline_density)
  out <- array(0, c(nrow(eta), ncol(eta), length(times)))
  if (frailty == "zero") {
    for (i in seq_len(ncol(eta)))
      out[, i, ] <- exp(eta[, i]) * f0s[[st[i]]] / s0s[[st[i]]]
    return(out)
  }
  rule <- icf_frailty_rule(fit, nodes)
  for (i in seq_len(ncol(eta))) {
    s0 <- s0s[[st[i]]]
    f0 <- f0s[[st[i]]]
    r <- exp(eta[, i] + rule$b)           # draws x nodes
    for (k in seq_along(times)) {
      p <- rule$w * s0[, k]^r
      out[, i, k] <- f0[, k] * rowSums(p * r) / (s0[, k] * rowSums(p))
    }
  }
  out
}

# A frailty of "cluster" is asked through cluster = <label>.
icf_frailty_hint <- c(cluster = paste(
  "for clusters of the fit give their labels as cluster = (one, or one per",
  "row of newdata)"))

# The expression of the fit's cluster() term (id in cluster(id)), or NULL.
icf_cluster_expression <- function(fit) {
  tt <- attr(fit$model, "terms")
  pos <- attr(tt, "specials")$cluster
  if (is.null(pos)) return(NULL)
  attr(tt, "variables")[[pos + 1L]][[2L]]
}

# New data that hold the fit's grouping column (the variables of its
# cluster() term) ask, as in mixed-model software, for those clusters: when
# every value is a cluster of the fit and its frailty draws were kept, the
# values become cluster =, with a message saying so; otherwise the column is
# left aside with a message pointing to cluster =.  An explicit frailty =
# asks for a new cluster and is taken as given (no message).
icf_newdata_clusters <- function(fit, newdata) {
  expr <- icf_cluster_expression(fit)
  if (is.null(expr) || !is.data.frame(newdata) ||
      !all(all.vars(expr) %in% names(newdata))) return(NULL)
  v <- tryCatch(eval(expr, newdata, environment(fit$formula)),
                error = function(e) NULL)
  if (is.null(v) || length(v) != nrow(newdata)) return(NULL)
  v <- as.character(v)
  col <- paste(deparse(expr, width.cutoff = 500L), collapse = " ")
  known <- !is.na(v) & v %in% fit$clusters$labels
  if (all(known) && !is.null(fit$chains[[1L]]$frail)) {
    message(sprintf(paste0(
      "predict(): newdata's column '%s' names clusters of the fit, whose ",
      "frailty draws are used (as cluster = newdata$%s); give frailty = ",
      "\"marginal\" or \"zero\" to predict for a new cluster instead"), col, col))
    return(v)
  }
  why <- if (is.null(fit$chains[[1L]]$frail))
    "the fit was made with keep_frailties = FALSE"
  else sprintf("values such as %s are not clusters of the fit",
               paste0("'", utils::head(unique(v[!known]), 3L), "'", collapse = ", "))
  message(sprintf(paste0(
    "predict(): newdata's column '%s' is not used (%s): the prediction is for ",
    "a new cluster (frailty = \"marginal\"); give cluster = to predict for ",
    "clusters of the fit"), col, why))
  NULL
}
