# From the user's formula and data to checked data in the user's row order:
# interval ends, covariates (model.matrix) and cluster labels, with the
# user's row names kept for messages and for mapping results back.

# The model frame with rows that have missing values still in it, so that
# faults can be reported before na.action removes anything.
icf_raw_frame <- function(cl, formula, data, resp, caller, entry = NULL) {
  f <- formula
  f[[2L]] <- resp$lhs
  environment(f) <- environment(formula)
  tt <- icf_formula_terms(f, data)
  mcall <- cl[c(1L, match(c("data", "subset"), names(cl), 0L))]
  mcall[[1L]] <- quote(stats::model.frame)
  mcall$formula <- tt
  mcall$na.action <- quote(stats::na.pass)
  # Entry times go through subset and na.action with their rows, as the
  # column "(entry)".
  mcall$entry <- entry
  mf <- icf_unless_failed(eval(mcall, caller), function(e)
    icf_stop("formula", "cannot build the model frame: ", conditionMessage(e)))
  if (nrow(mf) == 0L) {
    if (!is.null(cl$subset)) icf_stop("subset", "selects no rows")
    icf_stop("data", "has no rows")
  }
  mf
}

# The column of the cluster() term (NULL when there is none); the terms
# hold at most one (icf_grouping_terms).
icf_cluster_column <- function(mf) {
  pos <- attr(attr(mf, "terms"), "specials")$cluster
  if (length(pos) == 0L) NULL else pos
}

# The column of the entry times (NULL when there are none).
icf_entry_column <- function(mf) {
  pos <- match("(entry)", names(mf))
  if (is.na(pos)) NULL else pos
}

# The column of the strata() term (NULL when there is none; at most one,
# icf_check_strata_terms).
icf_strata_column <- function(mf) {
  pos <- attr(attr(mf, "terms"), "specials")$strata
  if (length(pos) == 0L) NULL else pos
}

# Each row's stratum among the usable rows: a factor of the levels that
# occur (survival's labels, "z=a"), the strata() call to read new data
# with, and the refusal of a term with one level.
icf_strata_of <- function(mf, spos) {
  if (is.null(spos)) return(NULL)
  z <- droplevels(as.factor(mf[[spos]]))
  text <- names(mf)[spos]
  if (nlevels(z) < 2L)
    icf_stop("formula", "the term '", text, "' has one level (", levels(z),
             ") among the usable rows; strata() needs two levels or more")
  list(factor = z, levels = levels(z), term = text,
       call = attr(attr(mf, "terms"), "variables")[[spos + 1L]])
}

# Covariates must be numbers, logicals or categories; anything else (dates,
# lists, complex numbers) has no place in a linear predictor as it stands.
icf_check_covariate_types <- function(mf, skip) {
  for (j in setdiff(seq_along(mf), skip)) {
    v <- mf[[j]]
    ok <- (is.numeric(v) && !is.complex(v)) || is.logical(v) ||
      is.factor(v) || is.character(v)
    if (!ok)
      icf_stop("formula", "covariate '", names(mf)[j], "' is of class ",
               class(v)[1L], ", not numeric, logical or a factor, in all rows")
  }
}

# NaN is not a missing value but an undefined one (0/0, log of a negative
# number, with a mere warning): na.action would drop such rows as missing,
# so they are refused instead, before na.action runs.
icf_check_covariate_nan <- function(mf, skip, ids) {
  for (j in setdiff(seq_along(mf), skip)) {
    v <- mf[[j]]
    if (!is.numeric(v)) next
    bad <- if (is.matrix(v)) rowSums(is.nan(v)) > 0L else is.nan(v)
    icf_stop_rows(bad, ids, "formula", paste0(
      "NaN (undefined, not missing) values of covariate '", names(mf)[j], "'"))
  }
}

# Checked data in the user's row order.
icf_read_data <- function(cl, formula, data, na.action, resolution, caller,
                          entry = NULL) {
  if (!inherits(formula, "formula"))
    icf_stop("formula", "must be a formula, e.g. Surv(left, right, type = ",
             "\"interval2\") ~ x + cluster(id)")
  if (!is.null(data) && !is.data.frame(data))
    icf_stop("data", "must be a data frame")
  if ("offset" %in% names(cl))
    icf_stop("offset", icf_refused_specials[["offset"]])
  resp <- icf_response_parts(formula)
  if (resp$kind != "object")
    icf_check_response_types(resp, data, environment(formula))
  mf <- icf_raw_frame(cl, formula, data, resp, caller, entry)
  ids <- rownames(mf)
  cpos <- icf_cluster_column(mf)
  spos <- icf_strata_column(mf)
  # Columns that are not covariates: the response, cluster(), strata(), the
  # entry.
  skip <- c(1L, cpos, spos, icf_entry_column(mf))
  if (!is.null(entry)) icf_check_entry_rows(mf[["(entry)"]], ids)
  if (resp$kind == "object") {
    if (!inherits(mf[[1L]], "Surv"))
      icf_stop("formula", "the response must be a survival::Surv object, ",
               "e.g. Surv(left, right, type = \"interval2\")")
  } else {
    raw <- icf_raw_response(mf)
    icf_check_raw_response(resp, raw, ids)
    mf[[1L]] <- icf_build_surv(resp, raw)
  }
  if (!attr(mf[[1L]], "type") %in% c("right", "left", "interval", "counting"))
    icf_stop("formula", "Surv type \"", attr(mf[[1L]], "type"),
             "\" is not supported")
  if (attr(mf[[1L]], "type") == "counting" && !is.null(entry))
    icf_stop("entry", "give the entry times either as 'entry' or as the ",
             "start of Surv(start, stop, status), not both")
  if (!is.null(cpos))
    icf_stop_rows(is.na(mf[[cpos]]), ids, "formula",
                  "missing cluster labels in cluster()")
  if (!is.null(spos))
    icf_stop_rows(is.na(mf[[spos]]), ids, "formula",
                  paste0("missing strata in '", names(mf)[spos], "'"))
  icf_check_covariate_types(mf, skip)
  icf_check_covariate_nan(mf, skip, ids)

  kept <- icf_apply_na_action(mf, na.action)
  mf <- kept$mf
  ids <- rownames(mf)
  ends <- icf_interval_ends(mf[[1L]], resolution, ids,
                            if (!is.null(entry)) mf[["(entry)"]])
  x <- icf_covariates(mf, c(cpos, spos), ids)
  attr(x$terms, "columns") <- icf_column_kinds(x$terms, data)
  cluster <- if (is.null(cpos)) NULL else mf[[cpos]]
  strata <- icf_strata_of(mf, spos)
  if (!is.null(strata)) icf_check_strata_events(strata, ends, ids)
  c(ends, x, list(cluster = cluster, strata = strata, ids = ids,
                 dropped = kept$dropped, frame = mf))
}

# A stratum's baseline is estimated from its own events: a stratum
# without one (every row right-censored) is refused, one with fewer than
# icf_strata_few events warned about, its baseline resting mostly on its
# prior.
icf_strata_few <- 10L

icf_check_strata_events <- function(strata, ends, ids) {
  events <- tapply(is.finite(ends$right), strata$factor, sum)
  none <- names(events)[events == 0]
  if (length(none))
    icf_stop("formula", "the stratum ", none[1L], " of '", strata$term,
             "' has no event (all its rows are right-censored); its own ",
             "baseline cannot be estimated: merge it with another stratum")
  few <- names(events)[events < icf_strata_few]
  if (length(few))
    warning(sprintf(paste("icfrail(): the stratum %s of '%s' has %d events; its",
                          "own baseline rests largely on its prior"),
                    few[1L], strata$term, events[[few[1L]]]), call. = FALSE)
}

icf_apply_na_action <- function(mf, na.action) {
  if (is.character(na.action)) na.action <- get(na.action, mode = "function")
  if (!is.function(na.action))
    icf_stop("na.action", "must be a function such as na.omit")
  n0 <- nrow(mf)
  mf <- na.action(mf)
  if (nrow(mf) == 0L)
    icf_stop("data", "no usable rows: all ", n0,
             " rows have missing values (removed by 'na.action')")
  left <- !stats::complete.cases(mf)
  if (any(left))
    icf_stop("na.action", "left missing values in ", icf_rows(rownames(mf)[left]),
             "; use na.omit or na.exclude")
  omitted <- attr(mf, "na.action")
  list(mf = mf, dropped = if (is.null(omitted)) character(0)
                          else names(omitted) %||% as.character(omitted))
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# The covariate part of the formula through model.matrix, without the
# intercept (the baseline carries it) and without the cluster() term.
icf_covariates <- function(mf, cpos, ids) {
  for (j in setdiff(seq_along(mf), c(1L, cpos))) {
    v <- mf[[j]]
    if (is.character(v)) v <- factor(v)
    if (is.factor(v)) {
      v <- droplevels(v)
      if (nlevels(v) < 2L)
        icf_stop("formula", "covariate '", names(mf)[j], "' has only one ",
                 "level (", levels(v), ") among the usable rows")
      mf[[j]] <- v
    }
  }
  tt <- attr(mf, "terms")
  if (!is.null(cpos)) tt <- icf_drop_grouping(tt, cpos)
  attr(tt, "intercept") <- 1L
  xmat <- stats::model.matrix(tt, mf)
  contrasts <- attr(xmat, "contrasts")
  xmat <- xmat[, colnames(xmat) != "(Intercept)", drop = FALSE]
  bad <- !is.finite(xmat)
  if (any(bad)) {
    cols <- colnames(xmat)[colSums(bad) > 0]
    icf_stop("formula", "infinite covariate values (",
             paste(cols, collapse = ", "), ") in ", icf_rows(ids[rowSums(bad) > 0]))
  }
  rownames(xmat) <- NULL
  list(xmat = xmat,
       terms = stats::delete.response(tt),
       xlevels = stats::.getXlevels(tt, mf),
       contrasts = contrasts)
}
