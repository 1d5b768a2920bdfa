# What new data must look like for predict(): every column the fit's
# covariates were computed from, without missing values, of the kind the
# fit read (numbers, TRUE/FALSE or categories), and with no category the
# fit has no coefficient for.  The fit records the columns and their kinds
# (icf_column_kinds, stored with the design's terms); new data are checked
# against that record before model.frame() sees them, so that every fault is
# reported in icfrail's words with the column and the rows.

# The kind of a column as the design reads it.
icf_column_kind <- function(v) {
  if (is.factor(v) || is.character(v)) "factor"
  else if (is.logical(v)) "logical"
  else if (is.numeric(v)) "numeric"
  else class(v)[1L]
}

icf_kind_text <- c(factor = "categories (a factor or text)",
                   logical = "TRUE/FALSE values", numeric = "numbers")

# The columns the covariate terms 'tt' are computed from, with their kinds:
# those of 'data' when the fit had a data frame, else the variables found
# in the formula's environment.
icf_column_kinds <- function(tt, data) {
  names <- all.vars(tt)
  cols <- if (!is.null(data)) data[intersect(names, base::names(data))]
          else {
            found <- lapply(names, get0, envir = environment(tt), mode = "any")
            keep <- vapply(found, function(v) is.atomic(v) && !is.null(v), NA)
            stats::setNames(found[keep], names[keep])
          }
  vapply(cols, icf_column_kind, "")
}

icf_stop_newdata <- function(...) stop("'newdata': ", ..., call. = FALSE)

# Refuses new data that the fit's design cannot read as the fit read its
# own data.  Called by predict() before the design of the new rows is
# built.
icf_check_newdata <- function(fit, newdata) {
  tt <- fit$design$terms
  kinds <- attr(tt, "columns")
  if (is.null(kinds)) return(invisible(TRUE))
  rows <- rownames(newdata)
  absent <- setdiff(names(kinds), names(newdata))
  if (length(absent))
    icf_stop_newdata("no column ", paste0("'", absent, "'", collapse = ", "),
                     "; the fit's covariates are computed from ",
                     paste0("'", names(kinds), "'", collapse = ", "))
  for (col in names(kinds)) {
    v <- newdata[[col]]
    miss <- if (is.matrix(v)) rowSums(is.na(v)) > 0 else is.na(v)
    if (any(miss))
      icf_stop_newdata("missing values (NA) in column '", col, "' in ",
                       icf_rows(rows[miss]), "; predictions need every covariate")
    kind <- icf_column_kind(v)
    want <- kinds[[col]]
    if (kind != want) {
      shown <- paste(utils::head(format(v), 3L), collapse = ", ")
      icf_stop_newdata("column '", col, "' holds ",
                       icf_kind_text[kind] %|NA|% paste("values of class", kind),
                       " (", shown, "), but the fit read it as ",
                       icf_kind_text[want] %|NA|% paste("values of class", want),
                       "; give it as in the fit's data")
    }
  }
  icf_check_newdata_levels(fit, newdata, rows)
  invisible(TRUE)
}

`%|NA|%` <- function(a, b) if (is.na(a)) b else unname(a)

# Categories the fit has no coefficient for.  The covariates are evaluated
# as the design evaluates them (factor(dose), interaction(a, b)), without
# the fit's levels, so that a new level is seen rather than an error.
icf_check_newdata_levels <- function(fit, newdata, rows) {
  tt <- fit$design$terms
  xlev <- fit$design$xlevels
  if (!length(xlev)) return(invisible(TRUE))
  mf <- tryCatch(stats::model.frame(tt, newdata, na.action = stats::na.pass),
                 error = function(e) icf_stop_newdata(
                   "cannot evaluate the covariates: ", conditionMessage(e)))
  for (name in names(xlev)) {
    v <- as.character(mf[[name]])
    new <- !is.na(v) & !v %in% xlev[[name]]
    if (any(new))
      icf_stop_newdata("'", name, "' has ",
                       if (length(unique(v[new])) == 1L) "the level " else "the levels ",
                       paste0("'", unique(v[new]), "'", collapse = ", "),
                       " in ", icf_rows(rows[new]), ", not among the levels ",
                       "of the fit's data (", paste(xlev[[name]], collapse = ", "), ")")
  }
  invisible(TRUE)
}
