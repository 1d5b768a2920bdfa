# Priors a user can set.  The model's hyperparameters:
#
#   sigma   the frailty spread: a prior on sigma itself (half-normal,
#           half-Student-t or exponential, each with a scale) or the
#           libraries' inverse-gamma(shape, scale) on sigma^2; the families
#           are the table icf_sigma_families below
#   tau     ~ gamma(shape, rate)            precision of the baseline
#                                           coefficients' penalty
#   taufr   ~ gamma(shape, rate)            grid model: precision of the
#                                           frailty grid's coefficients
#   beta_j  ~ N(mean_j, sd_j^2) or flat     the regression coefficients
#   mu, log(scale) of each stratum's Weibull anchor (the default sampler
#           only): independent normals centred at the anchor's fit, sds
#           anchor_mu_sd and anchor_scale_sd (icf_anchor_prior below)
#
# An argument left NULL keeps the default: for tau, taufr and an
# inverse-gamma prior of sigma^2 the value the law's library uses; for the
# family of sigma's prior the law's front-end default (R/01-laws.R), or the
# library's own prior under sampler = "library", so that the library's
# sampler runs the library's model.  The coefficients' prior is flat unless
# beta_sd is finite.

prior_control <- function(sigma_family = NULL, sigma_scale = NULL, sigma_df = NULL,
                          sigma2_shape = NULL, sigma2_scale = NULL,
                          tau_shape = NULL, tau_rate = NULL,
                          taufr_shape = NULL, taufr_rate = NULL,
                          beta_mean = 0, beta_sd = Inf,
                          anchor_mu_sd = NULL, anchor_scale_sd = NULL) {
  hyper <- list(sigma_scale = sigma_scale, sigma_df = sigma_df,
                sigma2_shape = sigma2_shape, sigma2_scale = sigma2_scale,
                tau_shape = tau_shape, tau_rate = tau_rate,
                taufr_shape = taufr_shape, taufr_rate = taufr_rate,
                anchor_mu_sd = anchor_mu_sd, anchor_scale_sd = anchor_scale_sd)
  for (arg in names(hyper)) {
    v <- hyper[[arg]]
    if (!is.null(v) && !(is.numeric(v) && length(v) == 1L && is.finite(v) && v > 0))
      icf_stop(arg, "must be NULL (the default) or one positive number")
  }
  if (!is.null(sigma_family)) {
    if (!is.character(sigma_family) || length(sigma_family) != 1L ||
        !sigma_family %in% names(icf_sigma_families))
      icf_stop("sigma_family", "must be one of ",
               paste0("\"", names(icf_sigma_families), "\"", collapse = ", "))
  }
  ig <- !is.null(sigma2_shape) || !is.null(sigma2_scale)
  own <- !is.null(sigma_scale) || !is.null(sigma_df)
  fam <- if (!is.null(sigma_family)) sigma_family
         else if (ig) "inverse-gamma" else if (own) "half-normal"
  if (ig && fam != "inverse-gamma")
    icf_stop("sigma2_shape", "and sigma2_scale set the inverse-gamma prior of sigma^2; ",
             "with sigma_family = \"", fam, "\" give sigma_scale (and sigma_df)")
  if (own && identical(fam, "inverse-gamma"))
    icf_stop("sigma_scale", "and sigma_df belong to the priors on sigma itself; ",
             "the inverse-gamma prior of sigma^2 takes sigma2_shape and sigma2_scale")
  if (!is.null(sigma_df) && !identical(fam, "half-t"))
    icf_stop("sigma_df", "belongs to sigma_family = \"half-t\"")
  if (!is.numeric(beta_mean) || !length(beta_mean) || !all(is.finite(beta_mean)))
    icf_stop("beta_mean", "must be finite numbers")
  if (!is.numeric(beta_sd) || !length(beta_sd) || anyNA(beta_sd) ||
      any(beta_sd <= 0))
    icf_stop("beta_sd", "must be positive numbers (Inf: a flat prior)")
  structure(c(list(sigma_family = fam), hyper,
              list(beta_mean = beta_mean, beta_sd = beta_sd)),
            class = "icfrail_prior_control")
}

# The prior of the Weibull anchor, S_a(t) = exp(-exp((log(t / time_scale) -
# mu) / scale)), the last component of the baseline (R/03-baseline.R),
# which the default sampler moves (src/common/anchor_move.h) and the
# library's holds at its fit (R/03-anchor.R).  Per stratum, independently,
#     mu ~ N(mu_fit, sd_mu^2),    log(scale) ~ N(log(scale_fit), sd_ls^2),
# centred at the fit, whose role it keeps: the anchor is one component of
# a mixture whose log-normal components can follow any smooth curve over
# the observed times, so alone it is weakly identified, and where its
# weight 1 - ksi is small the data hardly constrain it.  A wide prior
# (sds 1 and 0.5) then lets it drift over the prior as ksi grows: a funnel
# in (ksi, mu, log scale) that random-walk moves cross slowly (on the grid
# model's caries fit the least bulk ESS fell from 1297 to 84, anchor_mu's,
# with R-hat 1.036, even with the joint move of anchor_move.h).
# sd_mu = 0.25 and sd_ls = 0.125 close the funnel (least bulk ESS 742)
# and still leave the data in charge where they speak: the posterior sd of
# mu is 0.08 on caries (whose anchor carries 85% of the baseline), which
# the prior narrows by less than 5%, and it lets the anchor's
# characteristic time lie within a factor e^0.5 = 1.65 of the fit's, its
# shape 1 / scale within a factor e^0.25 = 1.28 (95%).  Both act on
# log(t / time_scale), so they are the same in every unit of time.  NULL
# for the library's sampler, a law that holds the anchor (its law table's
# anchor_moves NULL) and a cure baseline (no anchor), else a data frame,
# a row per stratum.
icf_anchor_prior_sd <- c(mu = 0.25, logscale = 0.125)

icf_anchor_prior <- function(prior, model, sampler) {
  comp <- model$components
  if (sampler != "default" || comp$cure ||
      is.null(icf_law(model$frailty)$anchor_moves)) return(NULL)
  w <- comp$strata_weibull
  if (is.null(w)) w <- rbind(comp$weibull)
  data.frame(mu_mean = unname(w[, "mu"]),
             mu_sd = prior$anchor_mu_sd %||% icf_anchor_prior_sd[["mu"]],
             logscale_mean = unname(log(w[, "scale"])),
             logscale_sd = prior$anchor_scale_sd %||% icf_anchor_prior_sd[["logscale"]],
             given = !is.null(prior$anchor_mu_sd) || !is.null(prior$anchor_scale_sd),
             row.names = if (!is.null(model$strata)) model$strata$levels else "anchor")
}

# The entry's options of the anchor move: its prior, its start (the fit's
# anchor, the values of the component columns the chain starts from),
# each row's log times and each stratum's reference points.
icf_anchor_options <- function(a, model) {
  comp <- model$components
  w <- comp$strata_weibull
  if (is.null(w)) w <- rbind(comp$weibull)
  lt <- icf_anchor_log_times(model)
  moves <- icf_law(model$frailty)$anchor_moves
  list(anchor_move = TRUE,
       anchor_prior = as.double(t(as.matrix(a[c("mu_mean", "mu_sd", "logscale_mean",
                                                "logscale_sd")]))),
       anchor_start = as.double(t(w[, c("mu", "scale"), drop = FALSE])),
       anchor_logtime = as.double(c(lt$left, lt$right, lt$entry)),
       anchor_ref = icf_anchor_ref(model, lt),
       anchor_steps = as.integer(moves[["steps"]]),
       anchor_joint_moves = as.integer(moves[["joint"]]),
       anchor_curve_moves = as.integer(moves[["curve"]]),
       anchor_shift_moves = as.integer(moves[["shift"]]),
       anchor_sigma_moves = as.integer(moves[["sigma"]]))
}

# The reference points of the curve move of ksi and the anchor
# (anchor_curve_move, src/common/anchor_move.h), which keeps the baseline
# at two log times where the data fix it: the quartiles of the stratum's
# finite interval ends above 0.  Per stratum the two log times, then the
# log-normal components at each; a stratum with fewer than two distinct
# such ends gets u1 = u2, which the move skips.
icf_anchor_ref <- function(model, lt) {
  comp <- model$components
  st <- model$strata$index %||% rep(1L, length(lt$left))
  ln <- seq_len(comp$ncomp - 1L)
  unlist(lapply(seq_len(max(st)), function(k) {
    u <- c(lt$left[st == k], lt$right[st == k])
    u <- stats::quantile(u[is.finite(u)], c(0.25, 0.75), names = FALSE, type = 1)
    if (length(u) < 2L || !(u[2L] > u[1L])) u <- c(0, 0)
    v <- icf_component_surv(exp(u) * (comp$time_scale %||% 1), comp, k)
    c(u, v[1L, ln], v[2L, ln])
  }), use.names = FALSE)
}

# The families of sigma's prior, one entry each:
#   label(p)       the prior as summaries print it
#   default        the parameters a user left out
#   cdf(s, p), quantile(q, p)   of sigma
#   logsd(p)       the prior sd of log(sigma)
#   option         the sampler entry's family name (NULL: the inverse-gamma
#                  prior, passed as "prior_sigma2")
# The half-normal and half-t priors on a group-level sd are those of Gelman
# (2006, Bayesian Analysis 1:515-534); the exponential one is the penalised
# complexity prior of a normal random effect's sd (Simpson, Rue, Riebler,
# Martins and Sorbye 2017, Statistical Science 32:1-28), whose rate
# -log(alpha) / U sets P(sigma > U) = alpha.
#
# The sds of log(sigma): log|Z| has variance trigamma(1/2) / 4 for Z normal;
# for a t variable add that of log(chi^2_df / df) / 2, trigamma(df / 2) / 4
# (independent); the log of an exponential variable has variance
# trigamma(1); under sigma^2 ~ inverse-gamma(a, b), log(sigma) is
# -log(G) / 2 + const with G ~ gamma(a), of variance trigamma(a) / 4.
icf_sigma_families <- list(
  "half-normal" = list(
    label = function(p) sprintf("sigma ~ half-normal(scale %s)", icf_num(p[["scale"]])),
    default = c(scale = 1),
    cdf = function(s, p) 2 * stats::pnorm(s / p[["scale"]]) - 1,
    quantile = function(q, p) p[["scale"]] * stats::qnorm((1 + q) / 2),
    logsd = function(p) sqrt(trigamma(0.5)) / 2,
    option = "half-normal"),
  "half-t" = list(
    label = function(p) sprintf("sigma ~ half-t(%s df, scale %s)", icf_num(p[["df"]]),
                                icf_num(p[["scale"]])),
    default = c(scale = 1, df = 3),
    cdf = function(s, p) 2 * stats::pt(s / p[["scale"]], p[["df"]]) - 1,
    quantile = function(q, p) p[["scale"]] * stats::qt((1 + q) / 2, p[["df"]]),
    logsd = function(p) sqrt(trigamma(0.5) + trigamma(p[["df"]] / 2)) / 2,
    option = "half-t"),
  "exponential" = list(
    label = function(p) sprintf("sigma ~ exponential(mean %s)", icf_num(p[["scale"]])),
    default = c(scale = 1),
    cdf = function(s, p) stats::pexp(s, 1 / p[["scale"]]),
    quantile = function(q, p) stats::qexp(q, 1 / p[["scale"]]),
    logsd = function(p) sqrt(trigamma(1)),
    option = "exponential"),
  "inverse-gamma" = list(
    label = function(p) sprintf("sigma^2 ~ inverse-gamma(%s, %s)", icf_num(p[["shape"]]),
                                icf_num(p[["scale"]])),
    default = NULL,
    # sigma^2 < s^2 exactly when the gamma(shape, rate = scale) variable
    # 1 / sigma^2 exceeds 1 / s^2.
    cdf = function(s, p) stats::pgamma(1 / s^2, shape = p[["shape"]], rate = p[["scale"]],
                                       lower.tail = FALSE),
    quantile = function(q, p) 1 / sqrt(stats::qgamma(q, shape = p[["shape"]],
                                                     rate = p[["scale"]],
                                                     lower.tail = FALSE)),
    logsd = function(p) sqrt(trigamma(p[["shape"]])) / 2,
    option = NULL)
)

# The priors in force for a fit: the user's values over the defaults (the
# frailty-law table holds each library's own hyperparameters and the front
# end's default prior of sigma, R/01-laws.R), and the coefficients' prior as
# one mean and sd per design column on the user's scale.  A named beta_mean
# or beta_sd sets the coefficients it names (the others keep a flat prior,
# or mean 0); an unnamed one has length 1 or one value per coefficient.
icf_resolve_prior <- function(prior, frailty, coef_names, sampler = "default") {
  this <- icf_law(frailty)
  law <- this$priors
  pick <- function(name, which) {
    v <- prior[[paste0(name, "_", which)]]
    if (is.null(v)) law[[name]][[which]] else v
  }
  given <- function(name) !is.null(prior[[paste0(name, "_shape")]]) ||
    !is.null(prior[[paste0(name, "_rate")]])
  # The gamma priors of every law's own parameters (the table's own$priors)
  # belong to that law alone.
  for (other in icf_laws) for (p in setdiff(other$own$priors, this$own$priors))
    if (given(p))
      icf_stop("prior", p, "_shape and ", p, "_rate belong to the ", other$name,
               " model; the ", this$short, " model has no ", p)
  has_sigma <- this$frailties
  sigma_given <- !vapply(prior[c("sigma_family", "sigma_scale", "sigma_df",
                                 "sigma2_shape", "sigma2_scale")], is.null, NA)
  if (!has_sigma && any(sigma_given))
    icf_stop("prior", paste(names(which(sigma_given)), collapse = ", "),
             " set a prior of sigma; ", this$absent)
  out <- list(sigma = if (has_sigma) icf_resolve_sigma_prior(prior, law, sampler))
  for (p in c("tau", this$own$priors))
    out[[p]] <- c(shape = pick(p, "shape"), rate = pick(p, "rate"))
  out$given <- c(sigma = isTRUE(out$sigma$given),
                 vapply(setdiff(names(out), "sigma"), given, TRUE))
  out$tau_held <- law$tau_held
  out$beta <- data.frame(
    mean = icf_per_coefficient(prior$beta_mean, 0, coef_names, "beta_mean"),
    sd = icf_per_coefficient(prior$beta_sd, Inf, coef_names, "beta_sd"),
    row.names = coef_names)
  out
}

# sigma's prior in force: family, parameters, whether the user chose it,
# and whether its values are the library's own (then the entry needs no
# option and runs the library's arithmetic).
icf_resolve_sigma_prior <- function(prior, law, sampler) {
  fam <- prior$sigma_family
  if (is.null(fam)) {
    if (sampler == "library") fam <- "inverse-gamma"
    else return(c(law$sigma, given = FALSE, library = FALSE))
  }
  if (fam == "inverse-gamma") {
    par <- c(shape = if (is.null(prior$sigma2_shape)) law$sigma2[["shape"]] else prior$sigma2_shape,
             scale = if (is.null(prior$sigma2_scale)) law$sigma2[["scale"]] else prior$sigma2_scale)
    return(list(family = fam, par = par, given = !is.null(prior$sigma_family),
                library = is.null(prior$sigma2_shape) && is.null(prior$sigma2_scale)))
  }
  # The law's default family keeps the law's default parameters.
  par <- if (identical(fam, law$sigma$family)) law$sigma$par
         else icf_sigma_families[[fam]]$default
  if (!is.null(prior$sigma_scale)) par[["scale"]] <- prior$sigma_scale
  if (!is.null(prior$sigma_df)) par[["df"]] <- prior$sigma_df
  list(family = fam, par = par, given = TRUE, library = FALSE)
}

# sigma's prior of a fit (fits made before the prior on sigma itself hold
# only the inverse-gamma one, as sigma2).
icf_sigma_prior <- function(fit) {
  p <- fit$priors
  if (!is.null(p[["sigma"]])) return(p[["sigma"]])   # [[ ]]: $ matches sigma2
  list(family = "inverse-gamma", par = p$sigma2, given = isTRUE(p$given[["sigma2"]]),
       library = !isTRUE(p$given[["sigma2"]]))
}

# A function of sigma's prior sp (icf_sigma_prior()), from its family's
# entry in icf_sigma_families: what = "cdf" gives P(sigma < s) at s = ...,
# "quantile" the quantiles of sigma at the probabilities ..., "logsd" the
# prior sd of log(sigma).
icf_sigma_fn <- function(what, sp, ...) icf_sigma_families[[sp$family]][[what]](..., sp$par)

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

# The options of the sampler entry that carry the priors.  Only what
# differs from the library is passed: an absent option is the library's own
# value, in the library's own precision, so a fit under the library's
# priors gives the library's chains bit for bit.  The coefficients' prior
# goes on the sampler's scale: the standardised column j is x_j / scale_j
# after centring, so its coefficient is beta_j * scale_j (centring moves the
# baseline, not beta).
icf_prior_options <- function(priors, scale) {
  opt <- list()
  sp <- priors$sigma
  fam <- if (!is.null(sp)) icf_sigma_families[[sp$family]]
  if (is.null(sp)) {
    # no frailty spread: nothing to pass
  } else if (!is.null(fam$option)) {
    opt$prior_sigma_family <- fam$option
    opt$prior_sigma <- c(sp$par[["scale"]],
                         if (is.na(sp$par["df"])) 1 else sp$par[["df"]])
  } else if (!sp$library) {
    opt$prior_sigma2 <- unname(sp$par)
  }
  # tau's and the law's own gamma priors, as the user gave them.
  for (p in setdiff(names(priors$given), "sigma"))
    if (priors$given[[p]]) opt[[paste0("prior_", p)]] <- unname(priors[[p]])
  b <- priors$beta
  icf_check_beta_prior(b, scale)
  if (any(is.finite(b$sd) | b$mean != 0)) {
    opt$beta_prior_mean <- as.double(b$mean * scale)
    opt$beta_prior_sd <- as.double(b$sd * scale)
  }
  opt
}

# The normal priors of the coefficients that the sampler can follow, on its
# scale (mean and sd times the column's sd, scale_j).  Its random walk moves
# a coefficient by steps of at least icf_beta_step_floor (0.001 times the
# proposal factor, 0.5 or 1), so a prior narrower than that leaves every
# proposal rejected and the coefficient frozen at its start; and a prior
# centred beyond log(.Machine$double.xmax) per sd of the covariate puts its
# mass where the relative hazard of a one-sd change overflows, and its log
# density ratio of two nearby coefficients loses their difference (so it
# acts as a flat prior).  Such values are refused with the range that works.
icf_beta_step_floor <- 0.001
icf_beta_mean_bound <- log(.Machine$double.xmax)

icf_check_beta_prior <- function(b, scale) {
  normal <- is.finite(b$sd)
  narrow <- normal & b$sd * scale < icf_beta_step_floor
  far <- normal & abs(b$mean * scale) > icf_beta_mean_bound
  for (k in which(narrow))
    icf_stop("beta_sd", "for ", rownames(b)[k], " is ", icf_num(b$sd[k]),
             "; on this covariate's scale (sd ", icf_num(scale[k]), ") the ",
             "sampler cannot follow a prior narrower than ",
             icf_num(icf_beta_step_floor / scale[k]), ": give at least that ",
             "(or Inf, a flat prior)")
  for (k in which(far))
    icf_stop("beta_mean", "for ", rownames(b)[k], " is ", icf_num(b$mean[k]),
             "; on this covariate's scale (sd ", icf_num(scale[k]), ") a ",
             "prior mean must lie within +-",
             icf_num(icf_beta_mean_bound / scale[k]), ", where the relative ",
             "hazard of one sd stays finite")
  invisible(TRUE)
}

# The priors in force, as the lines that print(), summary() and
# prior_summary() show; implied adds what sigma's prior implies.
icf_prior_lines <- function(fit, implied = FALSE) {
  p <- fit$priors
  src <- function(name) if (isTRUE(p$given[[name]])) "set by the user"
                        else "the library's default"
  sp <- if (icf_law(fit$frailty)$frailties) icf_sigma_prior(fit)
  lines <- c(
    if (!is.null(sp)) sprintf("%s, %s: P(sigma < 0.1) = %s, median sigma %s",
            icf_sigma_families[[sp$family]]$label(sp$par),
            if (sp$given) "set by the user" else if (sp$library) "the library's default"
            else "the default",
            icf_num(icf_sigma_fn("cdf", sp, 0.1)),
            icf_num(icf_sigma_fn("quantile", sp, 0.5))),
    if (implied && !is.null(sp)) icf_sigma_implied(sp))
  for (g in c("tau", icf_law(fit$frailty)$own$priors))
    lines <- c(lines, sprintf("%s ~ gamma(%s, rate %s), %s", g,
                              icf_num(p[[g]][["shape"]]),
                              icf_num(p[[g]][["rate"]]), src(g)))
  a <- p$anchor
  if (!is.null(a))
    lines <- c(lines, sprintf(paste(
      "Weibull anchor%s: mu ~ normal(%s, sd %s), log(scale) ~ normal(%s, sd %s),",
      "on log(t / %s), centred at its fit; %s"),
      if (nrow(a) > 1L) paste0("[", rownames(a), "]") else "",
      icf_num(a$mu_mean), icf_num(a$mu_sd), icf_num(a$logscale_mean),
      icf_num(a$logscale_sd), icf_num(fit$components$time_scale %||% 1),
      ifelse(a$given, "sds set by the user", "the default")))
  b <- p$beta
  if (nrow(b)) {
    flat <- !is.finite(b$sd)
    lines <- c(lines, if (all(flat)) "beta: flat, the library's default"
      else sprintf("%s ~ %s", rownames(b), ifelse(flat, "flat",
        sprintf("normal(%s, sd %s), set by the user", icf_num(b$mean), icf_num(b$sd)))))
  }
  lines
}

# What sigma's prior says about the clusters: its median and central 95%
# range, and the same for the hazard ratio between two clusters whose
# frailty terms lie one sd apart, exp(sigma), a monotone function of sigma
# whose quantiles are therefore exp() of sigma's.
icf_sigma_implied <- function(sp) {
  q <- icf_sigma_fn("quantile", sp, c(0.5, 0.025, 0.975))
  c(sprintf("  implies sigma: median %s, 95%% range %s to %s", icf_num(q[1L]),
            icf_num(q[2L]), icf_num(q[3L])),
    sprintf("  hazard ratio between clusters one sd apart: median %s, 95%% range %s to %s",
            icf_num(exp(q[1L])), icf_num(exp(q[2L])), icf_num(exp(q[3L]))))
}

icf_num <- function(x) as.character(signif(x, 3))

# The priors of a fitted model, as rstanarm and brms users call it.
prior_summary <- function(object, ...) UseMethod("prior_summary")

prior_summary.icfrail <- function(object, ...) {
  structure(list(lines = icf_prior_lines(object, implied = TRUE), priors = object$priors,
                 label = icf_law(object$frailty)$label),
            class = "icfrail_prior_summary")
}

print.icfrail_prior_summary <- function(x, ...) {
  cat(sprintf("Priors of the %s model:\n", x$label))
  cat(paste0("  ", x$lines, "\n"), sep = "")
  invisible(x)
}

# The jump move of the log-normal model (src/harrier/jump_move.cpp) carries
# a chain between the main mode and the narrow one near sigma = 0 that a
# prior with most of its mass there makes.  It runs only under such a
# prior: P(sigma < 0.1) > 0.5, the rule icf_sigma_prior_check() calls a
# spike (the libraries' inverse-gamma(1, 0.001) puts 0.905 there; the
# half-normal(1) default 0.080).
icf_needs_jump <- function(sp) icf_sigma_spike(sp)

# The one rule for a spike: more than half the prior mass of sigma below
# icf_spike_edge.
icf_spike_edge <- 0.1
icf_sigma_spike <- function(sp) icf_sigma_fn("cdf", sp, icf_spike_edge) > 0.5

# The options list of the sampler entry: the priors, and the moves of the
# default sampler, which sampler = "library" leaves out so that the chains
# are the library's: the joint scale move of sigma and the frailties, the
# log-normal model's mode-jumping move (under a prior with a spike near 0
# only, icf_needs_jump; after warm-up in every jump_every-th iteration
# only, the law table's, if it accepted no jump during warm-up) and its
# wider range of the frailties (the law table's frail_limit), the grid
# model's frailty steps adapted with a proposal off the grid read as the
# rejection it is (offgrid_rejects), the interweaving move of the coefficients of cluster-level covariates
# (R/03-design.R), and the block moves of the baseline and of the grid
# (icf_block_options()); and its arithmetic, the likelihood terms formed
# from logarithms of the baseline values instead of powers (log_powers).
icf_sampler_options <- function(priors, sampler, model, sched = NULL) {
  opt <- icf_prior_options(priors, model$scale)
  if (sampler != "default") return(opt)
  opt$log_powers <- TRUE
  law <- icf_law(model$frailty)
  if (law$scale_move) opt$scale_move <- TRUE
  if (!is.null(law$jump_every) && icf_needs_jump(priors$sigma)) {
    opt$jump_move <- TRUE
    opt$jump_every <- as.integer(law$jump_every)
  }
  if (!is.null(law$frail_limit)) opt$frail_limit <- law$frail_limit
  if (!is.null(law$shape_moves)) opt$shape_moves <- as.integer(law$shape_moves)
  if (!is.null(law$ridge_moves)) opt$ridge_moves <- as.integer(law$ridge_moves)
  if (!is.null(law$partial_ridge_moves))
    opt$partial_ridge_moves <- as.integer(law$partial_ridge_moves)
  if (!is.null(law$partial_moves))
    opt$partial_moves <- as.integer(law$partial_moves)
  if (isTRUE(law$offgrid_rejects)) opt$offgrid_rejects <- TRUE
  if (!is.null(law$default_nadapt) && !is.null(sched))
    opt$nadapt <- as.integer(sched$nadapt)
  if (length(model$cluster_level)) {
    opt$shift_columns <- as.integer(model$cluster_level)
    if (!is.null(law$shift_block_moves) && length(model$cluster_level) >= 2L)
      opt$shift_block_moves <- as.integer(law$shift_block_moves)
  }
  opt <- c(opt, icf_block_options(model, sched))
  if (!is.null(law$baseline_block_repeats))
    opt$baseline_block_repeats <- as.integer(law$baseline_block_repeats)
  if (!is.null(priors$anchor)) opt <- c(opt, icf_anchor_options(priors$anchor, model))
  opt
}

# The block moves of the baseline (and of the grid): tau moved with the
# penalised part of phiraw, and phiraw with logit(ksi) by a proposal whose
# covariance is learnt in warm-up and fixed after it (the fit's warm-up;
# none without a schedule); in the grid model also the draw of the level
# of phifrraw, along which only the bounds of phifrraw act.  Each penalty's free directions, the
# null space of the penalty on the sampler's coordinates (trans' penmat
# trans), go to the sampler as the projection onto them.
icf_block_options <- function(model, sched) {
  comp <- model$components
  grid <- model$grid
  warmup <- if (is.null(sched)) NULL else sched$warmup
  opt <- list(baseline_block = TRUE,
              block_adapt = as.integer(if (is.null(warmup)) 0L else warmup),
              phiraw_null = icf_null_projection(comp$penmat, comp$phitrans),
              phiraw_flat = icf_flat_projection(comp$phitrans))
  if (!is.null(grid)) {
    opt$grid_level <- TRUE
    opt$phifrraw_null <- icf_null_projection(grid$penmatfr, grid$phifrtrans)
    opt$phifrraw_flat <- icf_flat_projection(grid$phifrtrans)
  }
  opt
}

# The projection onto the coefficients that trans maps to constants: the
# standardisation of phi = mean + trans raw takes a constant out (the rows
# of the bases sum to one), so the posterior is flat along them.
icf_flat_projection <- function(trans) {
  v <- solve(trans, rep(1, nrow(trans)))
  p <- tcrossprod(v) / sum(v * v)
  storage.mode(p) <- "double"
  p
}

# The orthogonal projection onto the null space of trans' penmat trans,
# from its eigenvectors with eigenvalues below 1e-9 of the largest.
icf_null_projection <- function(penmat, trans) {
  pen <- crossprod(trans, penmat %*% trans)
  e <- eigen((pen + t(pen)) / 2, symmetric = TRUE)
  v <- e$vectors[, e$values <= 1e-9 * max(abs(e$values)), drop = FALSE]
  p <- tcrossprod(v)
  storage.mode(p) <- "double"
  p
}

print.icfrail_prior_control <- function(x, ...) {
  hyper <- unlist(x[c("sigma_scale", "sigma_df", "sigma2_shape", "sigma2_scale",
                      "tau_shape", "tau_rate", "taufr_shape", "taufr_rate",
                      "anchor_mu_sd", "anchor_scale_sd")])
  cat("Priors for icfrail():",
      if (!is.null(x$sigma_family)) paste0("sigma_family = \"", x$sigma_family, "\"",
                                           if (length(hyper)) ","),
      if (length(hyper)) paste(names(hyper), "=", icf_num(hyper), collapse = ", ")
      else if (is.null(x$sigma_family)) "the defaults", "\n")
  sd <- x$beta_sd
  b <- if (all(!is.finite(sd))) "flat" else
    paste0("normal, mean ", paste(icf_num(x$beta_mean), collapse = " "), ", sd ",
           paste(icf_num(sd), collapse = " "),
           if (!is.null(names(sd))) paste0(" (", paste(names(sd), collapse = " "), ")"))
  cat("Coefficients:", b, "\n")
  invisible(x)
}

# Does the posterior of sigma sit where its prior puts its mass?  The one
# answer that summary(), the chain-agreement report and the R-hat advice
# share.  Two cases:
#   - a spike: the prior puts more than half its mass below sigma = 0.1 (an
#     inverse-gamma prior of sigma^2 with a small scale), which gives the
#     posterior a narrow mode there with every frailty near 0; at_spike when
#     the draws' median lies in it;
#   - a prior that the data hardly narrowed: the posterior contraction of
#     log(sigma), 1 - var(posterior) / var(prior) (Schad, Betancourt and
#     Vasishth 2021, Psychological Methods 26:103-126), below one half, so
#     that the data took less than half the prior's variance away
#     (icf_sigma_families$logsd gives the prior's sd).  On the log scale the
#     measure needs no finite prior variance of sigma, and a posterior that
#     is only bounded away from 0 by the data still counts as narrowed.
# below: the share of the draws under 0.1, for the chains that visited the
# spike.
icf_sigma_prior_check <- function(fit, sigma = icf_pooled(fit, "sigma")) {
  sp <- icf_sigma_prior(fit)
  edge <- icf_spike_edge
  spike <- icf_sigma_spike(sp)
  post_sd <- stats::sd(log(sigma))
  prior_sd <- icf_sigma_fn("logsd", sp)
  list(prior = sp, label = icf_sigma_families[[sp$family]]$label(sp$par),
       mass = icf_sigma_fn("cdf", sp, edge), spike = spike, median = stats::median(sigma),
       below = mean(sigma < edge), at_spike = spike && stats::median(sigma) < edge,
       post_sd = post_sd, prior_sd = prior_sd,
       contraction = 1 - (post_sd / prior_sd)^2,
       wide = isTRUE(post_sd^2 > 0.5 * prior_sd^2))
}

# The notes of summary() on sigma's prior, from icf_sigma_prior_check().
icf_sigma_prior_notes <- function(ck) {
  c(if (ck$at_spike) sprintf(paste(
      "the posterior median of sigma (%.3g) lies below 0.1, where its",
      "%s prior puts %.0f%% of its mass: the frailty spread may be the",
      "prior's rather than the data's; %s"),
      ck$median, ck$label, 100 * ck$mass, icf_spike_remedy()),
    if (ck$wide) sprintf(paste(
      "the posterior of log(sigma) (sd %.2f) keeps more than half the variance",
      "of its %s prior's (sd %.2f; contraction %.2f): the data say little",
      "about the frailty spread"),
      ck$post_sd, ck$label, ck$prior_sd, ck$contraction))
}

# The cure for a prior's spike near sigma = 0: a prior on sigma itself,
# which has none.
icf_spike_remedy <- function() {
  sp <- list(family = "half-normal", par = c(scale = 1))
  sprintf(paste("a prior on sigma itself has no such mode, e.g. prior =",
                "prior_control(sigma_family = \"half-normal\", sigma_scale = 1)",
                "(P(sigma < 0.1) = %s)"), icf_num(icf_sigma_fn("cdf", sp, 0.1)))
}

# What the R-hat warning of summary() advises.  Where a chain sits apart
# its own line says what to do.  For sigma the cause decides: draws in the
# spike that the prior makes near 0 (icf_sigma_prior_check) call for a prior
# without one; a large sigma, where sigma and the frailties trade off along
# a ridge, for the joint scale move and longer chains.  For the rest a
# longer chain helps only while the traces still drift.
icf_rhat_remedy <- function(fit, high, apart) {
  if (length(apart)) return("see the chains that sit apart")
  drift <- "longer chains help only while the traces still drift (plot(fit))"
  if (!"sigma" %in% high) return(drift)
  library_sampler <- icf_law(fit$frailty)$scale_move &&
    identical(fit$settings$sampler, "library")
  ck <- icf_sigma_prior_check(fit)
  if (ck$spike && ck$below > 0.05)
    return(paste0(
      sprintf("sigma has %.0f%% of its draws below 0.1, in the mode its %s prior makes there: ",
              100 * ck$below, ck$label),
      if (library_sampler)
        "refit with sampler = \"default\" (its jump move crosses between the modes), or ",
      icf_spike_remedy(), "; ", drift))
  if (ck$median > 1.5)
    return(paste0(
      sprintf(paste("sigma is large (median %s), where it and the frailties trade",
                    "off and mix slowly: "), icf_num(ck$median)),
      if (library_sampler)
        "refit with sampler = \"default\" (its scale move moves them together), or ",
      "run longer chains (a larger iter, e.g. ", 4L * fit$settings$iter, ")"))
  drift
}
