# Results derived from a fit that are dear to compute and fixed once the
# draws are (the cluster log likelihoods behind LPML, loo and waic) are
# worked out when first asked for and kept in an environment inside the fit.
# An environment is shared, not copied, when the fit is assigned or passed
# on, so every copy of a fit gains from the first computation; a fit saved
# and loaded again carries its results with it.

icf_new_cache <- function() new.env(parent = emptyenv())

# The value kept under 'key', or 'value' evaluated and kept.  A fit made
# before fits carried a cache computes every time.
icf_cached <- function(fit, key, value) {
  cache <- fit$cache
  if (!is.environment(cache)) return(value)
  if (is.null(cache[[key]])) cache[[key]] <- value
  cache[[key]]
}
