# The fit object: the chains on the user's scale, together with everything
# needed to rebuild the model from the draws (baseline components, bases,
# frailty grid, design scaling) for prediction, plots and cluster
# log-likelihoods.  The structure is listed in man/icfrail.Rd (Value).

icf_fit <- function(call, formula, model, sched, runs, settings) {
  comp <- model$components
  scale <- model$scale
  names_beta <- colnames(model$xmat)
  labels <- model$clusters$labels
  nit <- sched$iter - 1L
  own <- icf_law(model$frailty)$own
  chains <- lapply(runs, function(r) {
    colnames(r$beta_scaled) <- names_beta
    r$beta <- sweep(r$beta_scaled, 2L, scale, "/")
    colnames(r$phiraw) <- icf_phiraw_names(comp$ncoef, model$strata)
    if (!is.null(model$strata)) {
      colnames(r$tau) <- icf_stratum_names("tau", model$strata)
      colnames(r$ksi) <- icf_stratum_names("ksi", model$strata)
    }
    for (p in names(own$draws)[own$draws != "1"])
      colnames(r[[p]]) <- sprintf("%s[%d]", p, seq_len(ncol(r[[p]])))
    if (!is.null(r$frail)) colnames(r$frail) <- labels
    names(r$accepted$beta) <- names_beta
    colnames(r$steps$beta) <- names_beta
    if (!is.null(r$accepted$frail)) names(r$accepted$frail) <- labels
    r$acceptance <- lapply(r$accepted, function(a) a / nit)
    if (!is.null(r$shape_made))
      r$acceptance$shape <- r$accepted$shape / pmax(r$shape_made, 1L)
    if (!is.null(r$ridge_made))
      r$acceptance$ridge <- r$accepted$ridge / max(r$ridge_made, 1L)
    if (!is.null(r$ridge_partial_made))
      r$acceptance$ridge_partial <-
        r$accepted$ridge_partial / max(r$ridge_partial_made, 1L)
    if (!is.null(r$partial_made))
      r$acceptance$partial <- r$accepted$partial / max(r$partial_made, 1L)
    if (!is.null(r$shift_block_made))
      r$acceptance$shift_block <- r$accepted$shift_block / max(r$shift_block_made, 1L)
    if (!is.null(r$jumps_made))
      r$acceptance$jump <- r$accepted$jump / max(r$jumps_made, 1L)
    for (m in names(r$block_tries))
      r$acceptance[[m]] <- r$accepted[[m]] / max(r$block_tries[[m]], 1L)
    r[c("beta", "beta_scaled", "sigma", "ksi", "tau", "taufr", "phiraw",
        "phifrraw", "frail", "accepted", "acceptance", "steps",
        "logpost_start", "console", "seconds", "threads", "uniform_seed",
        "ridge")]
  })
  chains <- lapply(chains, function(r) r[!vapply(r, is.null, TRUE)])
  rows <- model$ids
  structure(list(
    call = call,
    formula = formula,
    frailty = model$frailty,
    nobs = length(model$left),
    nclus = length(labels),
    dropped = model$dropped,
    model = model$frame,
    data = list(left = model$left, right = model$right, entry = model$entry,
                xmat = model$xmat, xs = model$xs,
                cluster = model$clusters$membership,
                rows = rows,
                row_index = if (is.null(settings$data_rows)) as.integer(rows)
                            else match(rows, settings$data_rows)),
    clusters = list(labels = labels, clussize = model$clusters$clussize),
    design = list(terms = model$terms, xlevels = model$xlevels,
                  contrasts = model$contrasts, names = names_beta,
                  center = model$center, scale = scale,
                  standardize = settings$standardize),
    components = comp,
    strata = model$strata,
    grid = if (!is.null(model$grid))
      model$grid[c("frgrid", "ngrid", "ncoeffr", "wbasisfr", "phifrtrans",
                   "phifrmean", "penmatfr")],
    start = icf_fit_starts(model, runs),
    priors = settings$priors,
    settings = c(sched, settings[c("chains", "chain_id", "seed", "seed_given",
                                   "keep_frailties", "resolution", "sampler",
                                   "threads")],
                 list(plan = icf_plan_name())),
    chains = chains,
    cache = icf_new_cache()
  ), class = "icfrail")
}

# Names of the draws of a stratified baseline: tau[z=a], ksi[z=a] and
# phiraw[z=a,1], ..., the stratum as survival's strata() labels it.
icf_stratum_names <- function(p, strata)
  sprintf("%s[%s]", p, strata$levels)

icf_phiraw_names <- function(ncoef, strata) {
  if (is.null(strata)) return(sprintf("phiraw[%d]", seq_len(ncoef)))
  sprintf("phiraw[%s,%d]", rep(strata$levels, each = ncoef),
          rep(seq_len(ncoef), length(strata$levels)))
}

# The centre of the chains' starts and each chain's drawn start, with beta
# on the user's scale as well.
icf_fit_starts <- function(model, runs) {
  user <- function(b) stats::setNames(b / model$scale, colnames(model$xmat))
  centre <- model$start[c("beta", "logsigma", "ksilogit", "frail")]
  centre$beta_user <- user(centre$beta)
  list(centre = centre,
       chains = lapply(runs, function(r) c(r$start, list(beta_user = user(r$start$beta)))))
}

# The kind of future plan the chains ran under ("sequential",
# "multisession", ...), kept for the record.
icf_plan_name <- function() {
  setdiff(class(future::plan()), c("FutureStrategy", "tweaked"))[1L]
}

# Results derived from a fit that are dear to compute and fixed once the
# draws are (the cluster log likelihoods behind LPML, loo and waic) are
# worked out when first asked for and kept in an environment inside the fit.
# An environment is shared, not copied, when the fit is assigned or passed
# on, so every copy of a fit gains from the first computation; a fit saved
# and loaded again carries its results with it.
#
# A copy can also be changed (chains dropped or combined, draws edited)
# while it shares the environment, so each value is kept together with the
# parts of the fit it was computed from, and used only while they are
# identical.  identical() returns at once for the very same vectors, so the
# check costs nothing for an unchanged fit.

icf_new_cache <- function() new.env(parent = emptyenv())

icf_cache_basis <- function(fit) {
  unclass(fit)[c("frailty", "chains", "data", "components", "grid")]
}

# The value kept under 'key' for this fit's draws, or 'value' evaluated and
# kept.  A fit made before fits carried a cache computes every time.
icf_cached <- function(fit, key, value) {
  cache <- fit$cache
  if (!is.environment(cache)) return(value)
  basis <- icf_cache_basis(fit)
  kept <- cache[[key]]
  if (!is.null(kept) && identical(kept$basis, basis)) return(kept$value)
  cache[[key]] <- list(basis = basis, value = value)
  cache[[key]]$value
}
