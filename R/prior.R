# Priors a user can set.  The model's hyperparameters:
#
#   sigma^2 ~ inverse-gamma(shape, scale)   the frailty spread; the samplers
#                                           move log(sigma), whose prior log
#                                           density is -2 shape log(sigma)
#                                           - scale / sigma^2
#   tau     ~ gamma(shape, rate)            precision of the baseline
#                                           coefficients' penalty
#   taufr   ~ gamma(shape, rate)            grid model: precision of the
#                                           frailty grid's coefficients
#   beta_j  ~ N(mean_j, sd_j^2) or flat     the regression coefficients
#
# An argument left NULL keeps the frailty law's own value (the one its
# library uses), so prior_control() with no argument is the libraries'
# model.  The coefficients' prior is flat unless beta_sd is finite.

prior_control <- function(sigma2_shape = NULL, sigma2_scale = NULL,
                          tau_shape = NULL, tau_rate = NULL,
                          taufr_shape = NULL, taufr_rate = NULL,
                          beta_mean = 0, beta_sd = Inf) {
  hyper <- list(sigma2_shape = sigma2_shape, sigma2_scale = sigma2_scale,
                tau_shape = tau_shape, tau_rate = tau_rate,
                taufr_shape = taufr_shape, taufr_rate = taufr_rate)
  for (arg in names(hyper)) {
    v <- hyper[[arg]]
    if (!is.null(v) && !(is.numeric(v) && length(v) == 1L && is.finite(v) && v > 0))
      icf_stop(arg, "must be NULL (the library's value) or one positive number")
  }
  if (!is.numeric(beta_mean) || !length(beta_mean) || !all(is.finite(beta_mean)))
    icf_stop("beta_mean", "must be finite numbers")
  if (!is.numeric(beta_sd) || !length(beta_sd) || anyNA(beta_sd) ||
      any(beta_sd <= 0))
    icf_stop("beta_sd", "must be positive numbers (Inf: a flat prior)")
  structure(c(hyper, list(beta_mean = beta_mean, beta_sd = beta_sd)),
            class = "icfrail_prior_control")
}

# The priors in force for a fit: the user's values over the law's (the
# frailty-law table holds each library's own, R/laws.R), and the
# coefficients' prior as one mean and sd per design column on the user's
# scale.  A named beta_mean or beta_sd sets the coefficients it names (the
# others keep a flat prior, or mean 0); an unnamed one has length 1 or one
# value per coefficient.
icf_resolve_prior <- function(prior, frailty, coef_names) {
  law <- icf_law(frailty)$priors
  pick <- function(name, which) {
    v <- prior[[paste0(name, "_", which)]]
    if (is.null(v)) law[[name]][[which]] else v
  }
  given <- function(name) !is.null(prior[[paste0(name, "_shape")]]) ||
    !is.null(prior[[paste0(name, "_", if (name == "sigma2") "scale" else "rate")]])
  if (is.null(law$taufr) && (!is.null(prior$taufr_shape) || !is.null(prior$taufr_rate)))
    icf_stop("prior", "taufr_shape and taufr_rate belong to the grid model; ",
             "the log-normal model has no frailty grid")
  out <- list(sigma2 = c(shape = pick("sigma2", "shape"), scale = pick("sigma2", "scale")),
              tau = c(shape = pick("tau", "shape"), rate = pick("tau", "rate")))
  if (!is.null(law$taufr))
    out$taufr <- c(shape = pick("taufr", "shape"), rate = pick("taufr", "rate"))
  out$given <- vapply(names(out), given, TRUE)
  out$tau_held <- law$tau_held
  out$beta <- data.frame(
    mean = icf_per_coefficient(prior$beta_mean, 0, coef_names, "beta_mean"),
    sd = icf_per_coefficient(prior$beta_sd, Inf, coef_names, "beta_sd"),
    row.names = coef_names)
  out
}

icf_per_coefficient <- function(v, default, coef_names, arg) {
  p <- length(coef_names)
  if (!is.null(names(v))) {
    bad <- setdiff(names(v), coef_names)
    if (length(bad) || anyDuplicated(names(v)) || any(names(v) == ""))
      icf_stop(arg, "names must be coefficients of the model (",
               paste(coef_names, collapse = ", "), "); not ",
               paste(bad, collapse = ", "))
    out <- stats::setNames(rep(default, p), coef_names)
    out[names(v)] <- v
    return(unname(out))
  }
  if (length(v) == 1L) return(rep(v, p))
  if (length(v) != p)
    icf_stop(arg, "has ", length(v), " values for ", p, " coefficients (",
             paste(coef_names, collapse = ", "), "); give 1, ", p,
             " or a named vector")
  v
}

# The options of the sampler entry that carry the priors.  Only what the
# user set is passed: an absent option is the library's own value, in the
# library's own precision, so a default fit gives the library's chains bit
# for bit.  The coefficients' prior goes on the sampler's scale: the
# standardised column j is x_j / scale_j after centring, so its coefficient
# is beta_j * scale_j (centring moves the baseline, not beta).
icf_prior_options <- function(priors, scale) {
  opt <- list()
  if (priors$given[["sigma2"]]) opt$prior_sigma2 <- unname(priors$sigma2)
  if (priors$given[["tau"]]) opt$prior_tau <- unname(priors$tau)
  if (!is.null(priors$taufr) && priors$given[["taufr"]])
    opt$prior_taufr <- unname(priors$taufr)
  b <- priors$beta
  if (any(is.finite(b$sd) | b$mean != 0)) {
    opt$beta_prior_mean <- as.double(b$mean * scale)
    opt$beta_prior_sd <- as.double(b$sd * scale)
  }
  opt
}

# The priors in force, as the lines that print(), summary() and
# prior_summary() show.
icf_prior_lines <- function(fit) {
  p <- fit$priors
  src <- function(name) if (isTRUE(p$given[[name]])) "set by the user"
                        else "the library's default"
  s2 <- p$sigma2
  lines <- c(
    sprintf("sigma^2 ~ inverse-gamma(%s, %s), %s: P(sigma < 0.1) = %s, median sigma %s",
            icf_num(s2[["shape"]]), icf_num(s2[["scale"]]), src("sigma2"),
            icf_num(icf_prior_sigma_cdf(0.1, s2)), icf_num(icf_prior_sigma_quantile(0.5, s2))),
    sprintf("tau ~ gamma(%s, rate %s), %s", icf_num(p$tau[["shape"]]),
            icf_num(p$tau[["rate"]]), src("tau")))
  if (!is.null(p$taufr))
    lines <- c(lines, sprintf("taufr ~ gamma(%s, rate %s), %s",
                              icf_num(p$taufr[["shape"]]),
                              icf_num(p$taufr[["rate"]]), src("taufr")))
  b <- p$beta
  if (nrow(b)) {
    flat <- !is.finite(b$sd)
    lines <- c(lines, if (all(flat)) "beta: flat, the library's default"
      else sprintf("%s ~ %s", rownames(b), ifelse(flat, "flat",
        sprintf("normal(%s, sd %s), set by the user", icf_num(b$mean), icf_num(b$sd)))))
  }
  lines
}

icf_num <- function(x) as.character(signif(x, 3))

# Prior probability that sigma lies below s, and prior quantiles of sigma,
# when sigma^2 ~ inverse-gamma(shape, scale): sigma^2 < s^2 exactly when
# the gamma(shape, rate = scale) variable 1/sigma^2 exceeds 1/s^2.
icf_prior_sigma_cdf <- function(s, sigma2) {
  stats::pgamma(1 / s^2, shape = sigma2[["shape"]], rate = sigma2[["scale"]],
                lower.tail = FALSE)
}

icf_prior_sigma_quantile <- function(p, sigma2) {
  1 / sqrt(stats::qgamma(p, shape = sigma2[["shape"]], rate = sigma2[["scale"]],
                         lower.tail = FALSE))
}

# The priors of a fitted model, as rstanarm and brms users call it.
prior_summary <- function(object, ...) UseMethod("prior_summary")

prior_summary.icfrail <- function(object, ...) {
  structure(list(lines = icf_prior_lines(object), priors = object$priors,
                 label = icf_law(object$frailty)$label),
            class = "icfrail_prior_summary")
}

print.icfrail_prior_summary <- function(x, ...) {
  cat(sprintf("Priors of the %s model:\n", x$label))
  cat(paste0("  ", x$lines, "\n"), sep = "")
  invisible(x)
}

# The options list of the sampler entry: the priors the user set, and the
# moves of the default sampler, which sampler = "library" leaves out so that
# the chains are the library's: the joint scale move of sigma and the
# frailties, the log-normal model's mode-jumping move (after warm-up in
# every jump_every-th iteration only, the law table's, if it accepted no
# jump during warm-up) and its wider range
# of the frailties (the law table's frail_limit), and the interweaving move
# of the coefficients of cluster-level covariates (R/design.R).
icf_sampler_options <- function(priors, sampler, model) {
  opt <- icf_prior_options(priors, model$scale)
  if (sampler != "default") return(opt)
  law <- icf_law(model$frailty)
  if (law$scale_move) opt$scale_move <- TRUE
  if (!is.null(law$jump_every)) {
    opt$jump_move <- TRUE
    opt$jump_every <- as.integer(law$jump_every)
  }
  if (!is.null(law$frail_limit)) opt$frail_limit <- law$frail_limit
  if (!is.null(law$shape_moves)) opt$shape_moves <- as.integer(law$shape_moves)
  if (!is.null(law$ridge_moves)) opt$ridge_moves <- as.integer(law$ridge_moves)
  if (length(model$cluster_level))
    opt$shift_columns <- as.integer(model$cluster_level)
  opt
}

print.icfrail_prior_control <- function(x, ...) {
  hyper <- unlist(x[c("sigma2_shape", "sigma2_scale", "tau_shape", "tau_rate",
                      "taufr_shape", "taufr_rate")])
  cat("Priors for icfrail():",
      if (length(hyper)) paste(names(hyper), "=", icf_num(hyper), collapse = ", ")
      else "the library's hyperparameters", "\n")
  sd <- x$beta_sd
  b <- if (all(!is.finite(sd))) "flat" else
    paste0("normal, mean ", paste(icf_num(x$beta_mean), collapse = " "), ", sd ",
           paste(icf_num(sd), collapse = " "),
           if (!is.null(names(sd))) paste0(" (", paste(names(sd), collapse = " "), ")"))
  cat("Coefficients:", b, "\n")
  invisible(x)
}

# One line for print(fit): the priors the user set, or that all are the
# library's.
icf_prior_brief <- function(fit) {
  lines <- icf_prior_lines(fit)
  set <- lines[grepl("set by the user", lines)]
  if (!length(set)) return("Priors: the library's (see prior_summary())")
  paste0("Priors set by the user: ",
         paste(sub(", set by the user.*$", "", set), collapse = "; "),
         "; the others the library's (see prior_summary())")
}

# What the R-hat warning of summary() advises.  Where a chain sits apart
# its own line says what to do; otherwise for sigma of the log-normal model
# the cures are the scale move and a prior away from the mode near 0, and
# for the rest a longer chain helps only while the traces still drift.
icf_rhat_remedy <- function(fit, high, apart) {
  if (length(apart)) return("see the chains that sit apart")
  if ("sigma" %in% high && icf_prior_sigma_cdf(0.1, fit$priors$sigma2) > 0.5)
    return(paste0(
      if (icf_law(fit$frailty)$scale_move && identical(fit$settings$sampler, "library"))
        "for sigma refit with sampler = \"default\" (its scale move mixes sigma) or "
      else "for sigma ",
      "set a weakly informative prior (prior_control(sigma2_scale = 0.1)); ",
      "longer chains help only while the traces still drift (plot(fit))"))
  "longer chains help only while the traces still drift (plot(fit))"
}
