# Special terms of the formula, read the way survival reads them: terms()
# is told the names of the specials, each special's variable is found in the
# terms' "specials" attribute, and the grouping term is later dropped by
# rebuilding the terms without it (icf_drop_grouping), never by `[.terms`.
#
# cluster(id) names the clusters that share a frailty; strata(z, ...) gives
# each level of z (of the combinations of several variables) a baseline of
# its own, survival's strata() making the levels ("z=a").  frailty(id), a
# coxph user's way of asking for a frailty per cluster, means the same when
# it has no further arguments; it is rewritten to cluster(id) before the
# model frame is built, so that both give the same fit.  Every other
# special, and every random-effect bar term (1 | id), is refused with one
# sentence on what is not fitted and what to write instead: none of them
# may become a covariate or vanish.

# What icfrail fits where other packages fit a frailty of their own kind.
icf_frailty_alternative <- paste(
  "icfrail fits a log-normal frailty per cluster (frailty = \"lognormal\")",
  "or one whose distribution is estimated on a grid (frailty = \"grid\"),",
  "with its spread estimated from the data: write cluster(id) and choose",
  "the 'frailty' argument")

icf_refused_specials <- c(
  offset = paste(
    "offsets are not supported (every term of the linear predictor has an",
    "estimated coefficient); enter the variable as a covariate"),
  tt = paste(
    "time-transformed covariates are not supported (each covariate acts",
    "on the hazard in the same way at all times); enter the covariate itself"),
  pspline = paste(
    "penalised splines are not supported (the coefficients have a flat",
    "prior); write a fixed spline basis such as splines::ns(x, df = 4)"),
  ridge = paste(
    "ridge penalties are not supported (the coefficients have a flat",
    "prior); enter the covariates without ridge()"),
  frailty.gamma = paste("a gamma frailty is not supported;",
                        icf_frailty_alternative),
  frailty.gaussian = paste("coxph's penalised Gaussian frailty is not",
                           "supported;", icf_frailty_alternative),
  frailty.t = paste("a t frailty is not supported;", icf_frailty_alternative),
  s = paste("smooth terms are not supported (the coefficients have a flat",
            "prior); write a fixed spline basis such as splines::ns(x, df = 4)"),
  te = "tensor-product smooths are not supported; write fixed spline bases and their interactions",
  ti = "tensor-product smooths are not supported; write fixed spline bases and their interactions",
  t2 = "tensor-product smooths are not supported; write fixed spline bases and their interactions")

icf_specials <- c("cluster", "frailty", "strata", names(icf_refused_specials))

# The terms of a formula whose response has been replaced by the raw
# columns (cbind(...)), after every special has been honoured or refused.
# The environment of the result holds cluster(), so that the model frame
# can be built without survival on the search path.
icf_formula_terms <- function(f, data) {
  f[[3L]] <- icf_strip_namespace(f[[3L]])
  tt <- icf_terms(f, data)
  icf_refuse_specials(tt)
  icf_refuse_bars(tt)
  icf_check_strata_terms(tt)
  groups <- icf_grouping_terms(tt)
  if (length(groups$rewrite)) {
    for (e in groups$rewrite)
      f[[3L]] <- icf_replace_call(f[[3L]], e, as.call(list(as.name("cluster"), e[[2L]])))
    tt <- icf_terms(f, data)
  }
  env <- new.env(parent = environment(f))
  assign("cluster", function(x) x, envir = env)
  assign("strata", survival::strata, envir = env)
  environment(tt) <- env
  tt
}

icf_terms <- function(f, data) {
  icf_unless_failed(if (is.null(data)) stats::terms(f, specials = icf_specials)
                    else stats::terms(f, specials = icf_specials, data = data),
                    function(e) icf_stop("formula", conditionMessage(e)))
}

# survival::cluster(id) and the like are the specials themselves; terms()
# recognises only the bare names.
icf_strip_namespace <- function(e) {
  if (!is.call(e)) return(e)
  head <- e[[1L]]
  if (is.call(head) && (identical(head[[1L]], as.name("::")) ||
                        identical(head[[1L]], as.name(":::"))) &&
      as.character(head[[3L]]) %in% icf_specials)
    e[[1L]] <- head[[3L]]
  for (i in seq_along(e)[-1L]) if (!is.null(e[[i]])) e[[i]] <- icf_strip_namespace(e[[i]])
  e
}

icf_replace_call <- function(e, old, new) {
  if (identical(e, old)) return(new)
  if (is.call(e))
    for (i in seq_along(e)[-1L]) if (!is.null(e[[i]])) e[[i]] <- icf_replace_call(e[[i]], old, new)
  e
}

icf_term_text <- function(e) paste(deparse(e, width.cutoff = 500L), collapse = " ")

# The variables (calls) of the terms that are the special 'name'.
icf_special_vars <- function(tt, name) {
  pos <- attr(tt, "specials")[[name]]
  lapply(pos, function(p) attr(tt, "variables")[[p + 1L]])
}

icf_refuse_specials <- function(tt) {
  for (name in names(icf_refused_specials)) {
    v <- icf_special_vars(tt, name)
    if (length(v))
      icf_stop("formula", "the term '", icf_term_text(v[[1L]]), "': ",
               icf_refused_specials[[name]])
  }
  # terms() takes offset() out of the term labels whether or not it is a
  # special; it would otherwise be dropped without a word.
  off <- attr(tt, "offset")
  if (length(off))
    icf_stop("formula", "the term '",
             icf_term_text(attr(tt, "variables")[[off[1L] + 1L]]), "': ",
             icf_refused_specials[["offset"]])
}

# (1 | id), (x | id) and (1 || id) are random-effect terms of mixed-model
# formulas; terms() reads them as calls of `|`.
icf_refuse_bars <- function(tt) {
  vars <- as.list(attr(tt, "variables"))[-1L]
  if (attr(tt, "response") == 1L) vars <- vars[-1L]
  for (v in vars) {
    while (is.call(v) && identical(v[[1L]], as.name("("))) v <- v[[2L]]
    if (is.call(v) && (identical(v[[1L]], as.name("|")) ||
                       identical(v[[1L]], as.name("||")))) {
      group <- if (is.name(v[[3L]])) sprintf("cluster(%s)", icf_term_text(v[[3L]]))
               else "cluster(g) with g the grouping variable"
      what <- if (identical(v[[2L]], 1) || identical(v[[2L]], 1L))
        "random-effect terms are not supported; icfrail's random effect is one frailty per cluster on the log hazard, written "
      else
        "random slopes are not supported; icfrail's random effect is one frailty per cluster on the log hazard (a random intercept), written "
      icf_stop("formula", "the term '", icf_term_text(v), "': ", what, group)
    }
  }
}

# strata() terms: at most one (with one or more variables), never inside an
# interaction (a baseline per stratum already interacts with everything
# else), on variables that are not also covariates (whose effect would be
# confounded with the strata's own baselines).
icf_check_strata_terms <- function(tt) {
  st <- icf_special_vars(tt, "strata")
  if (length(st) == 0L) return(invisible())
  text <- icf_term_text(st[[1L]])
  if (length(st) > 1L)
    icf_stop("formula", "has more than one strata() term (",
             paste(vapply(st, icf_term_text, ""), collapse = ", "),
             "); write one, strata(a, b), for strata defined by two ",
             "variables together")
  pos <- attr(tt, "specials")$strata
  icf_refuse_interaction(tt, pos, paste0("the term '", text, "'"),
                         paste0("each stratum has a baseline of its own, ",
                                "which no covariate interacts with: write ",
                                text, " as a term of its own"))
  vars <- as.list(attr(tt, "variables"))[-1L]
  resp <- attr(tt, "response") == 1L
  others <- vars[-c(pos, attr(tt, "specials")$cluster,
                    attr(tt, "specials")$frailty, if (resp) 1L)]
  both <- intersect(all.vars(st[[1L]]), unlist(lapply(others, all.vars)))
  if (length(both))
    icf_stop("formula", "the variable '", both[1L], "' is both in '", text,
             "' and a covariate; a stratum's own baseline already takes ",
             "in every difference between the strata: keep one of the two")
  invisible()
}

# The grouping terms, cluster() and frailty(): at most one, never inside an
# interaction, with a single variable.  Returns the frailty() calls to be
# rewritten to cluster().
icf_grouping_terms <- function(tt) {
  cl <- icf_special_vars(tt, "cluster")
  fr <- icf_special_vars(tt, "frailty")
  all <- c(cl, fr)
  if (length(all) > 1L)
    icf_stop("formula", "has more than one grouping term (",
             paste(vapply(all, icf_term_text, ""), collapse = ", "),
             "); the model has one frailty per cluster of a single grouping: ",
             "keep one, or write cluster(interaction(a, b)) for clusters ",
             "defined by two variables together")
  if (length(all) == 0L) return(list(rewrite = list()))
  e <- all[[1L]]
  text <- icf_term_text(e)
  pos <- c(attr(tt, "specials")$cluster, attr(tt, "specials")$frailty)
  icf_refuse_interaction(tt, pos, paste0("the grouping term '", text, "'"),
                         paste0("a frailty multiplies the hazard of the ",
                                "whole cluster and has no interaction with ",
                                "covariates: write ", text, " as a term of its own"))
  args <- as.list(e)[-1L]
  if (length(fr)) {
    ok <- length(args) == 1L && (is.null(names(args)) || names(args) %in% c("", "x"))
    if (!ok)
      icf_stop("formula", "the term '", text, "': frailty() with further ",
               "arguments (a distribution, a method, a variance) is not ",
               "supported; ", icf_frailty_alternative)
    return(list(rewrite = list(e)))
  }
  if (length(args) != 1L || (!is.null(names(args)) && !names(args) %in% c("", "x")))
    icf_stop("formula", "the term '", text, "': cluster() takes one variable; ",
             "write cluster(interaction(a, b)) for clusters defined by two ",
             "variables together")
  list(rewrite = list())
}

# The terms without the grouping term (and strata()), as survival drops a
# special: rebuilt
# from the remaining labels, with predvars and dataClasses carried over so
# that new data are evaluated as the fit's data were (spline bases, factor
# classes).
icf_drop_grouping <- function(tt, pos) {
  fac <- attr(tt, "factors")
  drop <- which(colSums(fac[pos, , drop = FALSE] > 0) > 0)
  labels <- attr(tt, "term.labels")[-drop]
  resp <- if (attr(tt, "response") == 1L) tt[[2L]]
  f <- if (length(labels))
    stats::reformulate(labels, response = resp, intercept = TRUE,
                       env = environment(tt))
  else stats::reformulate("1", response = resp, env = environment(tt))
  out <- stats::terms(f)
  keep <- match(rownames(attr(out, "factors")) %||%
                  vapply(as.list(attr(out, "variables"))[-1L], icf_term_text, ""),
                rownames(fac))
  if (!is.null(attr(tt, "predvars")))
    attr(out, "predvars") <- attr(tt, "predvars")[c(1L, keep + 1L)]
  if (!is.null(attr(tt, "dataClasses")))
    attr(out, "dataClasses") <- attr(tt, "dataClasses")[keep]
  out
}

# Refuses a special term (variables pos of the terms object tt) that
# appears inside an interaction: `what` names it, `why` says why it cannot.
icf_refuse_interaction <- function(tt, pos, what, why) {
  fac <- attr(tt, "factors")
  inter <- fac[pos, , drop = TRUE] > 0 & attr(tt, "order") > 1L
  if (any(inter))
    icf_stop("formula", what, " appears inside the interaction '",
             colnames(fac)[inter][1L], "'; ", why)
}
