# The response.  A Surv() call on the left of the formula is taken apart and
# its arguments are put into the model frame as they are, so that the
# interval ends can be checked before Surv() sees them: Surv() turns an
# interval with left > right into NA with a mere warning, and na.action
# would then drop the row without a word.  The Surv object is rebuilt from
# the checked columns afterwards.

icf_is_surv_call <- function(e) {
  is.call(e) && (identical(e[[1]], as.name("Surv")) ||
                   identical(e[[1]], quote(survival::Surv)))
}

# What the left-hand side asks for: 'kind' is the Surv type, 'args' the
# expressions of the time, time2 and event arguments that were given.
icf_response_parts <- function(formula) {
  if (length(formula) != 3L)
    icf_stop("formula", "has no response; write Surv(left, right, ",
             "type = \"interval2\") ~ covariates")
  lhs <- formula[[2L]]
  if (!icf_is_surv_call(lhs)) return(list(kind = "object", lhs = lhs))
  m <- as.list(match.call(survival::Surv, lhs))[-1L]
  if (!is.null(m$origin))
    icf_stop("formula", "Surv(origin = ) is not supported; shift the times")
  type <- m$type
  if (is.null(type)) {
    kind <- if (!is.null(m$event)) "counting" else "right"
  } else {
    if (!is.character(type) || length(type) != 1L)
      icf_stop("formula", "give Surv()'s type as a quoted string")
    kind <- match.arg(type, c("right", "left", "interval", "counting",
                              "interval2", "mstate"))
  }
  if (!kind %in% c("right", "interval", "interval2"))
    icf_stop("formula", "Surv type \"", kind, "\" is not supported; use ",
             "\"interval2\", \"interval\" or right-censored Surv(time, status)")
  if (kind == "interval" && is.null(m$event))
    icf_stop("formula", "Surv(type = \"interval\") needs an event argument")
  args <- m[intersect(c("time", "time2", "event"), names(m))]
  if (is.null(args$time)) icf_stop("formula", "Surv() has no time argument")
  list(kind = kind, lhs = as.call(c(as.name("cbind"), args)), type = type,
       args = args)
}

# The classes of the Surv() arguments, read before cbind() in the model
# frame can turn them into numbers: cbind() would give a factor's codes or
# a date's day count, and make a character column of the whole response.
# Times must be numbers (is.numeric() is FALSE for factors, dates and
# difftimes); a column of nothing but NA (logical by
# default) is taken as numeric; an event or status may be logical.  An
# argument that cannot be evaluated here is left to the model frame.
icf_check_response_types <- function(resp, data, env) {
  for (a in names(resp$args)) {
    v <- tryCatch(eval(resp$args[[a]], data, env), error = function(e) NULL)
    if (is.null(v)) next
    arg_text <- paste(deparse(resp$args[[a]], nlines = 1L), collapse = "")
    # Surv(time, status) matches the status to its time2 argument.
    status <- a == "event" || (resp$kind == "right" && a == "time2")
    ok <- is.numeric(v) || (is.logical(v) && (status || all(is.na(v))))
    if (!ok)
      icf_stop("formula", "the ", if (status) "status" else "time",
               " argument '", arg_text, "' of Surv() is of class ",
               class(v)[1L], "; it must be numeric",
               if (status) " or logical")
  }
  invisible(TRUE)
}

# Checks the raw columns of the response, one row per model-frame row with
# ids the user's row names: faults that Surv() would hide or that no
# likelihood can carry.
icf_check_raw_response <- function(resp, raw, ids) {
  if (!is.numeric(raw) && !is.logical(raw))
    icf_stop("formula", "the times in Surv() must be numeric")
  icf_stop_rows(rowSums(is.nan(raw)) > 0L, ids, "formula",
                "NaN (undefined, not missing) values in the Surv() response")
  col <- function(name) if (name %in% colnames(raw)) raw[, name] else NULL
  time <- col("time")
  time2 <- col("time2")
  event <- col("event")
  stop_rows <- function(bad, what) icf_stop_rows(bad, ids, "formula", what)
  if (resp$kind == "interval2") {
    stop_rows(time < 0 | time2 < 0, "negative times")
    stop_rows(time > time2, "left end greater than right end")
    stop_rows(time == Inf, "infinite left end")
  } else if (resp$kind == "interval") {
    stop_rows(!is.na(event) & !event %in% 0:3,
              "event codes other than 0, 1, 2, 3")
    open <- event == 3
    stop_rows(time < 0 | (open & time2 < 0), "negative times")
    stop_rows(open & time > time2, "left end greater than right end")
    stop_rows(is.infinite(time), "infinite left end")
  } else {
    stop_rows(time < 0, "negative times")
    stop_rows(is.infinite(time), "infinite times")
    if (!is.null(time2)) {
      # (Surv() itself would warn on taking the max of no status at all.)
      if (all(is.na(time2)))
        icf_stop("formula", "the status in Surv() is missing in every row")
      # Surv() reads status as 0/1 (or FALSE/TRUE), or as 1/2 when no 0
      # occurs; other codes it would turn into NA.
      onetwo <- all(time2 %in% c(1, 2, NA)) && any(time2 == 2, na.rm = TRUE)
      if (!onetwo)
        stop_rows(!time2 %in% c(0, 1, NA), "status codes other than 0/1 (or 1/2)")
    }
  }
  invisible(TRUE)
}

# The Surv object from the checked raw columns, built as the user's call
# would have built it.
icf_build_surv <- function(resp, raw) {
  storage.mode(raw) <- "double"
  args <- lapply(stats::setNames(nm = colnames(raw)), function(n) raw[, n])
  if (!is.null(resp$type)) args$type <- resp$type
  do.call(survival::Surv, args)
}

# Interval ends (left, right] with 0 <= left < right <= Inf from a Surv
# object: left-censored rows start at 0 (component survival 1), right-
# censored ones end at Inf (survival 0).  An exact time t has zero width
# and zero likelihood, so it needs 'resolution': it becomes
# (t - resolution, t].
icf_interval_ends <- function(y, resolution, ids) {
  if (attr(y, "type") == "right") {
    t1 <- y[, "time"]
    status <- ifelse(y[, "status"] == 1, 1, 0)
    t2 <- t1
  } else {
    t1 <- y[, "time1"]
    t2 <- y[, "time2"]
    status <- y[, "status"]
  }
  left <- ifelse(status == 2, 0, t1)
  right <- ifelse(status == 0, Inf, ifelse(status == 2, t1, t2))
  exact <- status == 1 | (status == 3 & t1 == t2)
  right[exact] <- t1[exact]
  if (any(exact)) {
    if (is.null(resolution))
      icf_stop("formula", "exact event times (left end = right end) in ",
               icf_rows(ids[exact]), "; their likelihood is zero. Give ",
               "'resolution', the time unit in which times were recorded, ",
               "to read an exact time t as the interval (t - resolution, t]")
    left[exact] <- pmax(t1[exact] - resolution, 0)
  }
  icf_stop_rows(right == 0, ids, "formula",
                "events at time 0 (an interval (0, 0] has no probability)")
  if (!any(is.finite(right)))
    icf_stop("formula", "every observation is right-censored: the data ",
             "hold no event")
  if (all(left == 0))
    icf_stop("formula", "every observation is left-censored (left end 0 or ",
             "NA): the data bound no event time from below, and the ",
             "likelihood is largest with every event at time 0")
  list(left = unname(left), right = unname(right))
}

icf_check_resolution <- function(resolution) {
  if (is.null(resolution)) return(NULL)
  if (!is.numeric(resolution) || length(resolution) != 1L ||
      !is.finite(resolution) || resolution <= 0)
    icf_stop("resolution", "must be one positive number, the time unit in ",
             "which the times were recorded")
  as.numeric(resolution)
}
