# Comparing fits of the same data by their expected log predictive density
# (loo::loo_compare), and the log-likelihood of a model without frailty by
# groups of observations.
#
# A frailty fit's log-likelihood has one term per cluster, the cluster's
# marginal likelihood with its frailty integrated out; leaving one term out
# predicts a whole cluster.  A fit without frailty has one term per
# observation.  Its observations are independent given the parameters, so
# the likelihood of a group of them is the product of theirs, and summing
# its terms over the frailty fit's clusters gives, exactly, the terms of
# the same predictive task: leave a cluster out, predict its observations
# together.  Both fits are then compared on the same units (Vehtari, Gelman
# and Gabry 2017, Statistics and Computing 27:1413-1432, on choosing the
# unit of leave-one-out; loo's elpd differences pair the units by position,
# so they must also come in the same order).

# The observation log-likelihoods of a fit without frailty summed over
# groups (draws x groups).  'groups' is a fit of the same observations,
# whose clusters (in its order) are the groups, or one label per
# observation of the fit, in the order of the data's rows (groups in order
# of first appearance).
icf_grouped_loglik <- function(fit, groups) {
  law <- icf_law(fit$frailty)
  if (law$unit != "observation")
    stop("'groups': the ", law$label, " model's log-likelihood has one term ",
         "per cluster, the cluster's frailty integrated out, which does not ",
         "split into observations; 'groups' sums the terms of a model without ",
         "frailty", call. = FALSE)
  lab <- icf_row_groups(fit, groups)
  ll <- loglik_clusters(fit)
  chain_id <- attr(ll, "chain_id")
  g <- factor(lab$label, levels = lab$levels)
  out <- t(rowsum(t(unclass(ll)), g, reorder = TRUE))
  attributes(out) <- list(dim = dim(out), dimnames = list(NULL, levels(g)),
                          chain_id = chain_id, unit = "cluster",
                          rows = split(fit$data$rows, g))
  out
}

# The data rows of each term of a fit's log-likelihood, in the order of
# its columns: a cluster's rows, or one row.
icf_term_rows <- function(fit)
  unname(split(fit$data$rows, factor(fit$data$cluster, levels = seq_len(fit$nclus))))

# A loo result of a fit, marked with the rows of each of its terms, so that
# loo_compare() of such results can tell whether their terms pair up.
icf_mark_loo <- function(l, rows) {
  attr(l, "icfrail_units") <- vapply(unname(rows), function(r)
    paste(sort(as.character(r)), collapse = "\r"), "")
  class(l) <- c("icfrail_loo", class(l))
  l
}

# loo_compare() of loo results, at least the first of a fit: loo pairs
# their terms by position, so the results of fits must have the same
# units in the same order (a frailty fit's clusters against a fit without
# frailty's observations do not; loo_compare() of the fits themselves, or
# loo(fit0, groups = fit1), sums the latter over the clusters).
loo_compare.icfrail_loo <- function(x, ...) {
  loos <- c(list(x), list(...))
  nm <- icf_fit_names(substitute(list(x, ...)), loos)
  units <- lapply(loos, attr, "icfrail_units")
  known <- which(!vapply(units, is.null, NA))
  for (k in known[-1L]) if (!identical(units[[k]], units[[known[1L]]]))
    stop(sprintf(paste(
      "loo_compare(): '%s' and '%s' leave out different units (%d and %d terms,",
      "or other rows in them, or in another order), which cannot be paired;",
      "compare the fits themselves, loo_compare(fit1, fit0), which sums the",
      "terms of a fit without frailty over the clusters of a frailty fit,",
      "or give loo(fit0, groups = fit1)"),
      nm[k], nm[known[1L]], length(units[[k]]), length(units[[known[1L]]])),
      call. = FALSE)
  loos <- lapply(loos, function(l) {
    attr(l, "icfrail_units") <- NULL
    class(l) <- setdiff(class(l), "icfrail_loo")
    l
  })
  loo::loo_compare(stats::setNames(loos, nm))
}

# Each observation's group, in the fit's order of observations (that of
# fit$data), with the groups' order.
icf_row_groups <- function(fit, groups) {
  if (inherits(groups, "icfrail")) {
    icf_same_observations(fit, groups, "'groups'")
    at <- match(fit$data$rows, groups$data$rows)
    return(list(label = groups$clusters$labels[groups$data$cluster[at]],
                levels = groups$clusters$labels))
  }
  if (!(is.character(groups) || is.numeric(groups) || is.factor(groups)) ||
      length(groups) != fit$nobs || anyNA(groups))
    stop("'groups' must be a fit of the same data, or one label per ",
         "observation of the fit (", fit$nobs, ") in the order of the data's ",
         "rows, without missing values", call. = FALSE)
  groups <- as.character(groups)
  list(label = groups[rank(fit$data$row_index, ties.method = "first")],
       levels = unique(groups))
}

# Two fits are of the same observations when they hold the same rows of
# the data (by row name) with the same intervals.
icf_same_observations <- function(a, b, what) {
  at <- match(a$data$rows, b$data$rows)
  same <- a$nobs == b$nobs && !anyNA(at) &&
    identical(a$data$left, b$data$left[at]) &&
    identical(a$data$right, b$data$right[at])
  if (!same)
    stop(what, ": the fits are not of the same observations (", a$nobs,
         " and ", b$nobs, " rows, or other rows or intervals); fits are ",
         "compared on the same data", call. = FALSE)
  invisible(TRUE)
}

# loo_compare() of fits, named as the caller wrote them (as brms does).
# The units of comparison: the clusters of the frailty fits, which must all
# have the same clusters; a fit without frailty is summed over them
# (icf_grouped_loglik).  Fits without frailty alone compare by observation.
loo_compare.icfrail <- function(x, ...) {
  fits <- c(list(x), list(...))
  names(fits) <- icf_fit_names(substitute(list(x, ...)), fits)
  if (!all(vapply(fits, inherits, NA, "icfrail")))
    stop("loo_compare(): every argument must be an icfrail fit (or give ",
         "loo objects alone, to loo::loo_compare)", call. = FALSE)
  for (k in seq_along(fits)[-1L])
    icf_same_observations(fits[[k]], fits[[1L]],
                          sprintf("loo_compare(): '%s' and '%s'",
                                  names(fits)[k], names(fits)[1L]))
  unit <- vapply(fits, function(f) icf_law(f$frailty)$unit, "")
  clustered <- which(unit == "cluster")
  # The reference whose units every fit without frailty is summed over:
  # the first frailty fit, else the first fit (whose order of observations
  # the others then take, since each fit sorts them by its own design).
  at <- if (length(clustered)) clustered[1L] else 1L
  ref <- fits[[at]]
  for (k in clustered[-1L]) if (!icf_same_clusters(fits[[k]], ref))
    stop(sprintf(paste(
      "loo_compare(): '%s' and '%s' have different clusters, so their",
      "leave-one-cluster-out terms are of different units and cannot be",
      "compared; fit both with the same grouping term"),
      names(fits)[k], names(fits)[clustered[1L]]), call. = FALSE)
  loos <- lapply(seq_along(fits), function(k)
    if (k != at && unit[k] == "observation") loo.icfrail(fits[[k]], groups = ref)
    else loo.icfrail(fits[[k]]))
  loo::loo_compare(stats::setNames(loos, names(fits)))
}

# Whether two fits of the same observations group them into the same
# clusters in the same order.
icf_same_clusters <- function(a, b) {
  at <- match(a$data$rows, b$data$rows)
  identical(a$clusters$labels, b$clusters$labels) &&
    identical(a$data$cluster, b$data$cluster[at])
}

# The names of the fits: the arguments' names where given, else the
# expressions that gave them.
icf_fit_names <- function(call, fits) {
  exprs <- as.list(call)[-1L]
  given <- names(exprs)
  out <- vapply(exprs, function(e) paste(deparse(e, width.cutoff = 500L),
                                         collapse = " "), "")
  if (!is.null(given)) out[nzchar(given)] <- given[nzchar(given)]
  if (anyDuplicated(out)) out <- make.unique(out)
  unname(out)
}
