# The draws, pooled or per chain, and the model quantities rebuilt from
# them.  These internal functions are the ground on which prediction, plots
# and cluster log-likelihoods stand; each mirrors the libraries' own
# arithmetic, vectorised over draws.

# The monitored parameters of one chain as a draws x parameters matrix:
# beta on the user's scale (named by the design columns), sigma, ksi, tau
# and, in the grid model, taufr.  'pars' may add "phiraw", "phifrraw",
# "frail" (the frailties, columns named by cluster label) and "beta_scaled".
# The column names are the variable names of every draws format
# (icf_variable_names).
icf_chain_matrix <- function(ch, pars) {
  blocks <- lapply(pars, function(p) {
    v <- ch[[p]]
    if (is.null(v)) return(NULL)
    if (is.matrix(v)) {
      colnames(v) <- icf_variable_names(p, colnames(v))
      v
    } else matrix(v, ncol = 1L, dimnames = list(NULL, p))
  })
  do.call(cbind, blocks[!vapply(blocks, is.null, TRUE)])
}

# Variable names of a block's columns.  A coefficient keeps the name of its
# design column (as coef() names it), unless that name is one of the
# model's own parameters or starts with "." (posterior's reserved names),
# when it becomes "b_<name>"; frailties are "frail[<cluster label>]".
icf_variable_names <- function(block, columns) {
  if (length(columns) == 0L) return(character(0))
  switch(block,
    beta = {
      clash <- columns %in% icf_model_parameters() | startsWith(columns, ".") |
        startsWith(columns, "frail[")
      ifelse(clash, paste0("b_", columns), columns)
    },
    beta_scaled = paste0(icf_variable_names("beta", columns), "[scaled]"),
    frail = paste0("frail[", columns, "]"),
    columns)
}

# The scalar parameters of every frailty law (sigma, ksi, tau, taufr).
icf_model_parameters <- function()
  c(setdiff(unique(unlist(lapply(icf_laws, `[[`, "pars"))), "beta"),
    icf_anchor_pars)

# The law's monitored parameters, and the Weibull anchor's where the fit
# has its draws (the default sampler's).
icf_default_pars <- function(fit) {
  pars <- icf_law(fit$frailty)$pars
  ch <- fit$chains
  if (is.list(ch) && length(ch) && !is.null(ch[[1L]]$anchor_mu))
    pars <- c(pars, icf_anchor_pars)
  pars
}

icf_anchor_pars <- c("anchor_mu", "anchor_scale")

icf_known_pars <- c("beta", "beta_scaled", "sigma", "ksi", "tau", "taufr",
                    "anchor_mu", "anchor_scale", "phiraw", "phifrraw", "frail")

icf_check_pars <- function(fit, pars) {
  if (is.null(pars)) return(icf_default_pars(fit))
  if (!is.character(pars) || anyNA(pars))
    stop("'pars' must name blocks of draws among: ",
         paste(icf_known_pars, collapse = ", "), call. = FALSE)
  bad <- setdiff(pars, icf_known_pars)
  if (length(bad))
    stop("unknown 'pars': ", paste(bad, collapse = ", "), "; known: ",
         paste(icf_known_pars, collapse = ", "), call. = FALSE)
  if (any(c("sigma", "frail") %in% pars))
    icf_need_frailties(fit$frailty, "'pars'")
  if ("frail" %in% pars && is.null(fit$chains[[1L]]$frail))
    stop("'pars': the fit was made with keep_frailties = FALSE, so it has ",
         "no frailty draws", call. = FALSE)
  pars
}

# The draws in posterior's formats.  posterior's .iteration counts the
# kept draws 1, ..., n within each chain; the sampler's own iteration
# numbers are fit$settings$isave (coda's time axis in as.mcmc.list).
as_draws_array.icfrail <- function(x, pars = NULL, ...) {
  pars <- icf_check_pars(x, pars)
  mats <- lapply(icf_chains(x), icf_chain_matrix, pars = pars)
  a <- array(unlist(mats, use.names = FALSE),
             c(nrow(mats[[1L]]), ncol(mats[[1L]]), length(mats)))
  a <- aperm(a, c(1L, 3L, 2L))
  dimnames(a) <- list(iteration = NULL, chain = NULL,
                      variable = colnames(mats[[1L]]))
  posterior::as_draws_array(a)
}

as_draws.icfrail <- function(x, pars = NULL, ...) as_draws_array.icfrail(x, pars)

as_draws_df.icfrail <- function(x, pars = NULL, ...)
  posterior::as_draws_df(as_draws_array.icfrail(x, pars))

as_draws_list.icfrail <- function(x, pars = NULL, ...)
  posterior::as_draws_list(as_draws_array.icfrail(x, pars))

as_draws_matrix.icfrail <- function(x, pars = NULL, ...)
  posterior::as_draws_matrix(as_draws_array.icfrail(x, pars))

as_draws_rvars.icfrail <- function(x, pars = NULL, ...)
  posterior::as_draws_rvars(as_draws_array.icfrail(x, pars))

# One row per draw, chain 1's draws first, with posterior's meta columns.
as.data.frame.icfrail <- function(x, row.names = NULL, optional = FALSE,
                                  pars = NULL, ...) {
  pars <- icf_check_pars(x, pars)
  chains <- icf_chains(x)
  parts <- lapply(seq_along(chains), function(k) {
    m <- icf_chain_matrix(chains[[k]], pars)
    data.frame(.chain = k, .iteration = seq_len(nrow(m)),
               as.data.frame(m, optional = TRUE), check.names = FALSE)
  })
  out <- do.call(rbind, parts)
  out <- cbind(out[1:2], .draw = seq_len(nrow(out)), out[-(1:2)])
  rownames(out) <- row.names
  out
}

as.mcmc.list.icfrail <- function(x, pars = NULL, ...) {
  pars <- icf_check_pars(x, pars)
  s <- x$settings
  coda::mcmc.list(lapply(icf_chains(x), function(ch)
    coda::mcmc(icf_chain_matrix(ch, pars), start = s$isave[1L], thin = s$thin)))
}

# The chains of a fit, once they are known to agree with each other and
# with the saved iterations: at least one chain, the same blocks of draws in
# every chain, and one draw per saved iteration (fit$settings$isave) in
# every block.  Chains may be dropped, repeated or their draws' values
# edited: every method counts the chains it is given, and reads beta on the
# user's scale as the one copy of the coefficients (beta_scaled, which the
# model's arithmetic uses, is formed from it here).  A fit
# whose parts describe different numbers of draws is refused with what
# disagrees, rather than read in parts that do not belong together.
icf_chains <- function(fit) {
  chains <- fit$chains
  if (!inherits(fit, "icfrail")) return(chains)   # parts of a fit, in tests
  refuse <- function(...)
    stop("this fit is not self-consistent: ", ..., "; the draws of a fit ",
         "cannot be cut by hand (refit it, with other 'iter', 'warmup' or ",
         "'thin', or keep whole chains)", call. = FALSE)
  if (!is.list(chains) || !length(chains))
    refuse("fit$chains holds no chain")
  blocks <- intersect(c("beta", icf_default_pars(fit), "phiraw", "phifrraw", "frail"),
                      names(chains[[1L]]))
  ndraws <- length(fit$settings$isave)
  for (k in seq_along(chains)) {
    ch <- chains[[k]]
    if (!all(blocks %in% names(ch)))
      refuse("chain ", k, " lacks ", paste(setdiff(blocks, names(ch)), collapse = ", "))
    n <- vapply(ch[blocks], NROW, 1L)
    if (any(n != ndraws))
      refuse("chain ", k, " holds ", n[n != ndraws][1L], " draws of ",
             names(n)[n != ndraws][1L], ", not one per saved iteration (",
             ndraws, ", fit$settings$isave)")
    if (!is.null(ch$beta))
      chains[[k]]$beta_scaled <- sweep(ch$beta, 2L, fit$design$scale, "*")
  }
  chains
}

# The fit's sampling settings, with the number of chains it holds.
icf_settings <- function(fit) {
  s <- fit$settings
  s$chains <- length(icf_chains(fit))
  s
}

# Pooled draws of one block over all chains (chain 1's draws first).
icf_pooled <- function(fit, name) {
  parts <- lapply(icf_chains(fit), `[[`, name)
  if (is.matrix(parts[[1L]])) do.call(rbind, parts) else unlist(parts)
}

# Component survival values at 'times' for the reference subject (the one
# at the covariate centre, x = center): a length(times) x ncomp matrix.  The
# baseline survival of one draw is this matrix times that draw's gam.
# With strata, the components of the stratum given (one, or one per time),
# whose anchor is its own.
icf_components <- function(fit, times, stratum = NULL) {
  if (!is.numeric(times) || anyNA(times) || any(times < 0))
    stop("'times' must be non-negative numbers", call. = FALSE)
  icf_component_surv(times, fit$components, stratum)
}

# The strata of a fit: the number of baselines, and each of the fit's rows'
# stratum (in the sampler's order; all 1 without strata()).
icf_nstrata <- function(fit) if (is.null(fit$strata)) 1L else length(fit$strata$levels)
icf_row_strata <- function(fit)
  if (is.null(fit$strata)) rep(1L, fit$nobs) else fit$strata$index

# Baseline survival values S0 per draw at times t_i of rows of stratum
# st_i (a draws x length(times) matrix): each row's own stratum's mixture
# (icf_mixture_at).
icf_baseline_at <- function(fit, times, st, draws = NULL) {
  out <- NULL
  for (k in unique(st)) {
    rows <- which(st == k)
    v <- icf_mixture_at(fit, times[rows], if (is.null(fit$strata)) NULL else k,
                        draws)
    if (is.null(out)) out <- matrix(0, nrow(v), length(st))
    out[, rows] <- v
  }
  out
}

# The baseline per draw at 'times' (draws x length(times)) of stratum's
# baseline: each draw's mixture weights gam over the component curves
# (icf_components), or with density = TRUE over their densities, so the
# density -S0'.  Where the fit has draws of the Weibull anchor (the default
# sampler's), the last component is each draw's own anchor; otherwise the
# fixed one (sampler = "library", a fit made before the anchor moved).
icf_mixture_at <- function(fit, times, stratum = NULL, draws = NULL,
                           density = FALSE) {
  comp <- if (density) icf_component_density(times, fit$components, stratum)
          else icf_components(fit, times, stratum)
  gam <- icf_mixture_weights(fit, stratum)
  if (!is.null(draws)) gam <- gam[draws, , drop = FALSE]
  a <- icf_anchor_draws(fit, stratum, draws)
  if (is.null(a)) return(gam %*% t(comp))
  nc <- ncol(gam)
  ts <- fit$components$time_scale %||% 1
  u <- matrix(log(times / ts), nrow(gam), length(times), byrow = TRUE)
  last <- if (density) icf_anchor_density(u, a$mu, a$scale, ts)
          else icf_anchor_surv(u, a$mu, a$scale)
  gam[, -nc, drop = FALSE] %*% t(comp[, -nc, drop = FALSE]) + gam[, nc] * last
}

# Each draw's Weibull anchor, mu and scale (of stratum k's in a stratified
# fit), for the draws numbered in 'draws' (all by default); NULL for a fit
# without anchor draws.
icf_anchor_draws <- function(fit, stratum = NULL, draws = NULL) {
  mu <- icf_pooled(fit, "anchor_mu")
  if (is.null(mu) || isTRUE(fit$components$cure)) return(NULL)
  scale <- icf_pooled(fit, "anchor_scale")
  if (!is.null(fit$strata)) {
    if (is.null(stratum)) stop("a stratified fit has an anchor per stratum")
    mu <- mu[, stratum]
    scale <- scale[, stratum]
  }
  if (!is.null(draws)) {
    mu <- mu[draws]
    scale <- scale[draws]
  }
  list(mu = unname(mu), scale = unname(scale))
}

# Mixture weights gam = (ksi * theta, 1 - ksi) per draw (a draws x ncomp
# matrix, chains stacked in order), with theta from phiraw exactly as the
# libraries compute it: phi = phimean + phitrans phiraw, shifted by
# log(sum(exp(wbasis phi))) so that the unnormalised weights sum to one,
# then theta = softmax(wbasis phi).
#
# With strata, the weights of stratum k (an index into fit$strata$levels):
# its ncoef columns of phiraw and its column of ksi.
icf_mixture_weights <- function(fit, stratum = NULL) {
  comp <- fit$components
  phiraw <- icf_pooled(fit, "phiraw")
  ksi <- icf_pooled(fit, "ksi")
  if (!is.null(fit$strata)) {
    if (is.null(stratum)) stop("a stratified fit has weights per stratum")
    phiraw <- phiraw[, (stratum - 1L) * comp$ncoef + seq_len(comp$ncoef),
                     drop = FALSE]
    ksi <- ksi[, stratum]
  }
  theta <- icf_softmax_weights(phiraw, comp$phitrans, comp$phimean, comp$wbasis)
  cbind(ksi * theta, 1 - ksi)
}

# The phiupdate/thetaupdate arithmetic for a draws x ncoef matrix of raw
# coefficients: a draws x nrow(wbasis) matrix of weights.  The baseline's
# theta is renormalised (thetaupdate); the grid masses are not
# (thetafrupdate), since the shift already makes them sum to one.
icf_softmax_weights <- function(raw, trans, mean, wbasis, normalise = TRUE) {
  phi <- sweep(raw %*% t(trans), 2L, mean, "+")
  phi <- phi - log(rowSums(exp(phi %*% t(wbasis))))
  e <- exp(phi %*% t(wbasis))
  if (normalise) e / rowSums(e) else e
}

# Grid masses thetafr per draw of the grid model (draws x ngrid), with the
# mean and standard deviation of each draw's grid distribution.
icf_grid_masses <- function(fit) {
  if (is.null(fit$grid)) stop("the ", icf_law(fit$frailty)$label, " model has no frailty grid")
  g <- fit$grid
  thetafr <- icf_softmax_weights(icf_pooled(fit, "phifrraw"), g$phifrtrans,
                                 g$phifrmean, g$wbasisfr, normalise = FALSE)
  frmean <- drop(thetafr %*% g$frgrid)
  frvar <- rowSums(thetafr * outer(frmean, g$frgrid, function(m, x) (x - m)^2))
  list(thetafr = thetafr, frmean = frmean, frsd = sqrt(frvar))
}

# Each cluster's frailty term (its log relative hazard) per draw: the
# frailty itself in the log-normal model, sigma * (frail - frmean) / frsd in
# the grid model.  A draws x nclus matrix; needs keep_frailties = TRUE.
icf_frailty_terms <- function(fit) {
  frail <- icf_pooled(fit, "frail")
  if (is.null(frail)) stop("the fit was made with keep_frailties = FALSE")
  icf_law(fit$frailty)$frailty_terms(fit, frail)
}

# The design of new data on the user's scale, with the fit's columns (no
# intercept, no cluster term): the covariate part of the linear predictor is
# this matrix times beta, for a subject compared with the reference subject
# at fit$design$center, whose baseline the components describe.
icf_newdata_design <- function(fit, newdata) {
  tt <- fit$design$terms
  mf <- stats::model.frame(tt, newdata, xlev = fit$design$xlevels,
                           na.action = stats::na.pass)
  x <- stats::model.matrix(tt, mf, contrasts.arg = fit$design$contrasts)
  x[, fit$design$names, drop = FALSE]
}
