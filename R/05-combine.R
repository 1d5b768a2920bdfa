# Chains run as separate jobs, merged into one fit.  A fit's chains are
# independent given the model and the data, so chains of one model run at
# different times or places (icfrail(chain_id =) for some chains of a seeded
# fit, or whole fits with seeds of their own) are together a sample from the
# same posterior, as long as everything that defines the model and the
# sampler is the same: the data, the model's terms and scaling, the
# baseline's components, the frailty grid, the priors, the sampler and its
# schedule.  Fits that differ in any of these are refused, naming it.
icfrail_combine <- function(...) {
  fits <- list(...)
  if (length(fits) == 1L && is.list(fits[[1L]]) && !inherits(fits[[1L]], "icfrail"))
    fits <- fits[[1L]]
  if (!length(fits) || !all(vapply(fits, inherits, TRUE, "icfrail")))
    stop("icfrail_combine(): every argument must be an icfrail fit", call. = FALSE)
  for (k in seq_along(fits)[-1L]) icf_check_same_model(fits[[1L]], fits[[k]], k)
  seeds <- unlist(lapply(fits, function(f) rep_len(f$settings$seed, length(f$chains))))
  ids <- unlist(lapply(fits, icf_chain_ids))
  same_seed <- length(unique(seeds)) == 1L
  twice <- duplicated(paste(seeds, ids))
  if (any(twice))
    stop(sprintf(paste("icfrail_combine(): chain %d of seed %d comes twice;",
                       "the same chain twice is no more information"),
                 ids[twice][1L], seeds[twice][1L]), call. = FALSE)
  chains <- unlist(lapply(fits, `[[`, "chains"), recursive = FALSE)
  starts <- unlist(lapply(fits, function(f) f$start$chains), recursive = FALSE)
  sampling <- unlist(lapply(fits, function(f) f$time$sampling))
  order <- if (same_seed) order(ids) else seq_along(chains)
  out <- fits[[1L]]
  out$chains <- chains[order]
  out$start$chains <- starts[order]
  out$settings$chains <- length(chains)
  out$settings$chain_id <- if (same_seed) ids[order] else seq_along(chains)
  # Chains of distinct seeds keep each their seed (one per chain).
  if (!same_seed) out$settings$seed <- seeds
  out$time$sampling <- sampling[order]
  for (part in c("prepare", "chains", "assemble"))
    out$time[[part]] <- sum(vapply(fits, function(f) f$time[[part]], 0))
  out$cache <- icf_new_cache()
  out
}

# The chains' ids within their seeded fit (all of them for a fit made before
# fits recorded them).
icf_chain_ids <- function(fit) {
  ids <- fit$settings$chain_id
  if (is.null(ids)) seq_along(fit$chains) else ids
}

# What must agree between two fits for their chains to be merged: the first
# part that differs is named.  A formula is compared as text, since fits
# run elsewhere carry environments of their own.
icf_check_same_model <- function(a, b, k) {
  sched <- c("iter", "warmup", "thin", "isave", "keep_frailties",
             "resolution", "sampler")
  parts <- list(
    "the frailty law" = function(f) f$frailty,
    "the model formula" = function(f) paste(deparse(f$formula), collapse = " "),
    "the data" = function(f) list(f$data, f$clusters, f$dropped),
    "the covariates' coding and scaling" = function(f)
      f$design[c("xlevels", "contrasts", "names", "center", "scale", "standardize")],
    "the baseline" = function(f) f$components,
    "the frailty grid" = function(f) f$grid,
    "the priors" = function(f) f$priors,
    "the sampler or its schedule (iter, warmup, thin)" = function(f) f$settings[sched],
    "the centre of the starting values" = function(f) f$start$centre)
  for (what in names(parts))
    if (!identical(parts[[what]](a), parts[[what]](b)))
      stop(sprintf("icfrail_combine(): fit %d differs from the first in %s", k, what),
           call. = FALSE)
  invisible(TRUE)
}
