# Refusals of the front end.  The compiled samplers check nothing, so every
# fault in the user's input is caught here, before a library sees it, and
# the message names the argument at fault and, for faults in the data, the
# user's own rows (their row names in 'data').

icf_stop <- function(arg, ...) {
  stop(sprintf("icfrail(): '%s': %s", arg, paste0(...)), call. = FALSE)
}

# "rows 3, 17, 20" with a long list cut short, so that a message stays
# readable when a whole column is at fault.
icf_rows <- function(ids, max_shown = 10L) {
  ids <- as.character(ids)
  n <- length(ids)
  shown <- paste(utils::head(ids, max_shown), collapse = ", ")
  if (n > max_shown) shown <- sprintf("%s, ... (%d rows)", shown, n)
  paste(if (n == 1L) "row" else "rows", shown)
}

# Refuses when 'bad' (a logical over the rows, NA counting as FALSE) marks
# any row.
icf_stop_rows <- function(bad, ids, arg, what) {
  bad <- !is.na(bad) & bad
  if (any(bad)) icf_stop(arg, what, " in ", icf_rows(ids[bad]))
  invisible(TRUE)
}

# A whole number within [lower, upper], or a refusal naming the argument.
icf_count <- function(x, arg, lower, upper = .Machine$integer.max) {
  ok <- is.numeric(x) && length(x) == 1L && is.finite(x) && x == round(x) &&
    x >= lower && x <= upper
  if (!ok) {
    range <- if (upper < .Machine$integer.max)
      sprintf("between %d and %d", as.integer(lower), as.integer(upper))
    else sprintf(">= %d", as.integer(lower))
    icf_stop(arg, "must be a whole number ", range, ", not ",
             paste(deparse(x, nlines = 1L), collapse = ""))
  }
  as.integer(x)
}

# The value of a choice argument (one of 'choices', a unique abbreviation
# allowed, the first when left at its default), or a refusal that names
# the function, the argument and every choice.  'hint' adds a sentence for
# a value that is a known mistake, e.g. hint = c(cluster = "...").
icf_choice <- function(value, choices, arg, fun, hint = NULL) {
  if (identical(value, choices)) return(choices[1L])
  k <- if (is.character(value) && length(value) == 1L && !is.na(value))
    pmatch(value, choices) else NA_integer_
  if (!is.na(k)) return(choices[k])
  shown <- if (is.character(value) && length(value) == 1L)
    sprintf("\"%s\"", value)
  else paste(deparse(value, nlines = 1L), collapse = "")
  listed <- sprintf("\"%s\"", choices)
  listed <- if (length(listed) == 1L) listed
            else paste(paste(listed[-length(listed)], collapse = ", "), "or",
                       listed[length(listed)])
  extra <- if (is.character(value) && length(value) == 1L && !is.na(value) &&
               value %in% names(hint)) paste0("; ", hint[[value]]) else ""
  stop(sprintf("%s(): '%s' must be %s%s, not %s%s", fun, arg,
               if (length(choices) == 1L) "" else "one of ", listed, shown,
               extra), call. = FALSE)
}

# The value of expr, or otherwise(e) when it fails with an ordinary error e:
# for steps whose failure has a fallback or a message of its own.  An
# elapsed or CPU time limit reaches R code as an ordinary error, and R has
# cleared the limit by then, so such an error is signalled again instead of
# being taken for a failed step (the fit would otherwise go on, without its
# limit, from another start).  Interrupts are not errors and pass through.
icf_unless_failed <- function(expr, otherwise) {
  tryCatch(expr, error = function(e)
    if (icf_is_time_limit(e)) stop(e) else otherwise(e))
}

icf_or_null <- function(expr) icf_unless_failed(expr, function(e) NULL)

icf_time_limit_messages <- c("reached elapsed time limit",
                             "reached CPU time limit",
                             "reached session elapsed time limit",
                             "reached session CPU time limit")

icf_is_time_limit <- function(e) {
  msg <- conditionMessage(e)
  any(msg == icf_time_limit_messages |
        msg == gettext(icf_time_limit_messages, domain = "R"))
}
