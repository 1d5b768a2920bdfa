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
