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
# expressions of the time, time2 and event arguments that were given.  The
# type and the number of arguments are decided as Surv() decides them:
# without a type, one or two arguments are right-censored data and three
# are counting-process data.
icf_response_parts <- function(formula) {
  if (length(formula) != 3L)
    icf_stop("formula", "has no response; write Surv(left, right, ",
             "type = \"interval2\") ~ covariates")
  lhs <- formula[[2L]]
  if (!icf_is_surv_call(lhs)) return(list(kind = "object", lhs = lhs))
  m <- tryCatch(as.list(match.call(survival::Surv, lhs))[-1L],
                error = function(e) icf_stop("formula", "the response ",
                                             icf_term_text(lhs), ": ",
                                             conditionMessage(e)))
  if (!is.null(m$origin))
    icf_stop("formula", "Surv(origin = ) is not supported; shift the times")
  args <- m[intersect(c("time", "time2", "event"), names(m))]
  if (is.null(args$time)) icf_stop("formula", "Surv() has no time argument")
  type <- m$type
  if (is.null(type)) {
    kind <- if (length(args) == 3L) "counting" else "right"
  } else {
    if (!is.character(type) || length(type) != 1L)
      icf_stop("formula", "give Surv()'s type as a quoted string")
    types <- c("right", "left", "interval", "counting", "interval2", "mstate")
    kind <- types[pmatch(type, types)]
    if (is.na(kind))
      icf_stop("formula", "Surv(type = \"", type, "\") is not a type of ",
               "Surv(); use \"interval2\", \"interval\", \"left\" or \"right\"")
  }
  if (!kind %in% c("right", "left", "interval", "interval2", "counting"))
    icf_stop("formula", "Surv type \"", kind, "\" is not supported ",
             "(the model has no competing states); ",
             "use \"interval2\", \"interval\", \"left\", right-censored ",
             "Surv(time, status) or Surv(start, stop, status) for delayed entry")
  need <- if (kind %in% c("interval", "counting")) 3L
          else if (is.null(type)) length(args) else 2L
  if (length(args) != need)
    icf_stop("formula", "Surv(type = \"", kind, "\") takes ", need,
             " arguments (",
             switch(kind, interval = "time, time2 and event codes 0-3",
                    interval2 = "the left and the right end",
                    counting = "the entry time, the time and the status",
                    "the time and the status"), "), not ", length(args))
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
    v <- icf_or_null(eval(resp$args[[a]], data, env))
    if (is.null(v)) next
    arg_text <- paste(deparse(resp$args[[a]], nlines = 1L), collapse = "")
    # Surv(time, status) matches the status to its time2 argument.
    status <- a == "event" || (resp$kind %in% c("right", "left") && a == "time2")
    # (Surv(start, stop, status): time2 is the stop time, event the status.)
    # Surv(type = "interval") takes codes 0-3, not TRUE/FALSE.
    ok <- is.numeric(v) || (is.logical(v) && ((status && resp$kind != "interval") ||
                                               all(is.na(v))))
    if (!ok)
      icf_stop("formula", "the ", if (status) "status" else "time",
               " argument '", arg_text, "' of Surv() is of class ",
               class(v)[1L], "; it must be ",
               if (!status) "numeric"
               else if (resp$kind == "interval") "numeric, the codes 0, 1, 2, 3"
               else "numeric or logical")
  }
  invisible(TRUE)
}

# The raw columns of the response as a matrix with columns time, time2 and
# event (those given); Surv(time) alone gives a single column.
icf_raw_response <- function(mf) {
  raw <- stats::model.response(mf)
  if (!is.matrix(raw)) raw <- matrix(raw, ncol = 1L, dimnames = list(NULL, "time"))
  raw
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
    # Surv() reads a left end of -Inf as no lower bound (left-censored).
    stop_rows((time < 0 & time != -Inf) | time2 < 0, "negative times")
    stop_rows(time > time2, "left end greater than right end")
    stop_rows(time == Inf, "infinite left end")
  } else if (resp$kind == "interval") {
    stop_rows(!is.na(event) & !event %in% 0:3,
              "event codes other than 0, 1, 2, 3")
    open <- event == 3
    stop_rows((time < 0 & !(open & time == -Inf)) | (open & time2 < 0),
              "negative times")
    stop_rows(open & time > time2, "left end greater than right end")
    stop_rows(is.infinite(time) & !(open & time == -Inf), "infinite left end")
  } else if (resp$kind == "counting") {
    stop_rows(time < 0 | time2 < 0, "negative times")
    stop_rows(is.infinite(time) | is.infinite(time2), "infinite times")
    stop_rows(time >= time2, paste("entry (start) times not before the stop",
                                   "times of Surv(start, stop, status)"))
    icf_check_status(event, ids, FALSE)
  } else {
    stop_rows(time < 0, "negative times")
    stop_rows(is.infinite(time), "infinite times")
    status <- if (is.null(time2)) event else time2
    if (!is.null(status)) icf_check_status(status, ids, is.null(resp$type) &&
                                             is.null(resp$args$event))
  }
  invisible(TRUE)
}

# A right- or left-censored status as Surv() reads it: 0/1 (FALSE/TRUE), or
# 1/2 when the largest code is 2.  Codes Surv() would turn into NA are
# refused, and so is a 2 next to a 0, where it is not clear whether the
# status is 0/1 with wrong codes or 1/2 with wrong codes.  'untyped' is
# TRUE for Surv(a, b) without a type, which may have been meant as interval
# ends.
icf_check_status <- function(status, ids, untyped) {
  # (Surv() itself would warn on taking the max of no status at all.)
  if (all(is.na(status)))
    icf_stop("formula", "the status in Surv() is missing in every row")
  hint <- if (untyped)
    paste0("; Surv() without a type reads its second argument as the ",
           "status: for the ends of intervals write Surv(left, right, ",
           "type = \"interval2\")")
  bad <- !is.na(status) & !status %in% c(0, 1, 2)
  if (any(bad))
    icf_stop("formula", "status codes other than 0/1 (or 1/2) in ",
             icf_rows(ids[bad]), hint)
  two <- !is.na(status) & status == 2
  zero <- !is.na(status) & status == 0
  if (any(two) && any(zero))
    icf_stop("formula", "status codes 0 and 2 together (0 in ",
             icf_rows(ids[zero]), ", 2 in ", icf_rows(ids[two]), "): ",
             "Surv() reads a status whose largest code is 2 as 1/2 coding, ",
             "in which 0 is no code; give the status as 0/1 or as 1/2", hint)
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
#
# Under delayed entry (entry times e, or Surv(start, stop, status), whose
# start is the entry) a row is seen only if its event comes after e, and
# its likelihood is the interval's probability given survival to e.  The
# event is then known to lie after e: an interval's left end must not be
# before e (rows where it is are refused: the data would say that the event
# may have come before the row was under observation); an exact time t
# needs e < t and becomes (max(t - resolution, e), t].  Returns entry as
# well: NULL without delayed entry, or with every entry at time 0, which
# is the same model.
icf_interval_ends <- function(y, resolution, ids, entry = NULL) {
  type <- attr(y, "type")
  if (type == "counting") {
    entry <- unname(y[, "start"])
    y <- survival::Surv(y[, "stop"], y[, "status"])
    type <- "right"
  }
  if (type %in% c("right", "left")) {
    # status 1 is an event at the time; 0 is censoring after it (right) or
    # before it (left), coded as in Surv(type = "interval").
    t1 <- y[, "time"]
    event <- y[, "status"] == 1
    status <- ifelse(event, 1, if (type == "right") 0 else 2)
    t2 <- t1
  } else {
    t1 <- y[, "time1"]
    t2 <- y[, "time2"]
    status <- y[, "status"]
    # (-Inf, t2] of Surv(type = "interval"): no lower bound.
    t1[status == 3 & t1 == -Inf] <- 0
  }
  left <- ifelse(status == 2, 0, t1)
  right <- ifelse(status == 0, Inf, ifelse(status == 2, t1, t2))
  exact <- status == 1 | (status == 3 & t1 == t2)
  right[exact] <- t1[exact]
  if (!is.null(entry)) {
    icf_stop_rows(!exact & entry > left, ids, "entry", paste(
      "entry times after the left end of the interval (the event could",
      "have come before the row was under observation; a left-censored",
      "row observed from its entry is the interval (entry, time])"))
    icf_stop_rows(exact & entry >= right, ids, "entry",
                  "entry times at or after the exact event time")
  }
  if (any(exact)) {
    if (is.null(resolution))
      icf_stop("formula", "exact event times (left end = right end) in ",
               icf_rows(ids[exact]), "; their likelihood is zero. Give ",
               "'resolution', the time unit in which times were recorded, ",
               "to read an exact time t as the interval (t - resolution, t]")
    left[exact] <- pmax(t1[exact] - resolution,
                        if (is.null(entry)) 0 else entry[exact])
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
  if (!is.null(entry) && all(entry == 0)) entry <- NULL
  list(left = unname(left), right = unname(right),
       entry = if (!is.null(entry)) unname(as.double(entry)))
}

# The entry argument of icfrail(): a column name of 'data' or a numeric
# vector with one value per row of 'data', checked for its kind and length
# here; its values are checked row by row in the model frame
# (icf_check_entry_rows), after subset, before na.action.
icf_entry_arg <- function(entry, data) {
  if (is.null(entry)) return(NULL)
  usage <- paste("must be the name of a column of 'data' or a numeric",
                 "vector with one entry time per row of 'data'")
  if (is.character(entry)) {
    if (length(entry) != 1L || is.na(entry)) icf_stop("entry", usage)
    if (!is.data.frame(data) || !entry %in% names(data))
      icf_stop("entry", "\"", entry, "\" is not a column of 'data'; it ", usage)
    what <- sprintf("column \"%s\"", entry)
    entry <- data[[entry]]
  } else what <- "vector"
  if (!is.numeric(entry) || is.object(entry) || is.matrix(entry))
    icf_stop("entry", "the ", what, " is of class ", class(entry)[1L],
             "; entry times must be numeric")
  if (is.data.frame(data) && length(entry) != nrow(data))
    icf_stop("entry", "has ", length(entry), " values; it needs one per row ",
             "of 'data' (", nrow(data), ")")
  as.double(entry)
}

# Entry times as the model frame holds them ("(entry)"), row by row:
# refused where missing, negative or infinite.  A missing entry time is not
# left to na.action, which would drop the row without a word.
icf_check_entry_rows <- function(entry, ids) {
  icf_stop_rows(is.na(entry), ids, "entry", "missing entry times")
  icf_stop_rows(entry < 0, ids, "entry", "negative entry times")
  icf_stop_rows(is.infinite(entry), ids, "entry", "infinite entry times")
  invisible(TRUE)
}

icf_check_resolution <- function(resolution) {
  if (is.null(resolution)) return(NULL)
  if (!is.numeric(resolution) || length(resolution) != 1L ||
      !is.finite(resolution) || resolution <= 0)
    icf_stop("resolution", "must be one positive number, the time unit in ",
             "which the times were recorded")
  as.numeric(resolution)
}
