# The data in the order the samplers need and the design on the scale they
# sample on.

# Observations sorted cluster by cluster (the samplers keep each cluster's
# observations together), in an order that depends on the data only and not
# on the user's row order: cluster label, then the interval ends, then the
# covariates (after the ends, the entry times under delayed entry).  Rows
# that tie on all of these are identical, so their order does not matter.
# Radix ordering is used because it does not depend on the locale.
icf_canonical_order <- function(d) {
  key <- d$cluster
  if (is.null(key)) key <- rep(0L, length(d$left))
  else if (is.factor(key)) key <- as.integer(key)
  else if (!is.numeric(key)) key <- as.character(key)
  keys <- c(list(key, d$left, d$right), if (!is.null(d$entry)) list(d$entry),
            lapply(seq_len(ncol(d$xmat)), function(j) d$xmat[, j]))
  do.call(order, c(unname(keys), list(method = "radix")))
}

# Cluster labels and sizes of the sorted data; without a cluster() term
# (the model without frailty) every observation is a cluster of its own,
# labelled by its row name, so that by-cluster output is by observation.
icf_clusters <- function(cluster, ids) {
  labels <- if (is.null(cluster)) ids else as.character(cluster)
  run <- rle(labels)
  if (anyDuplicated(run$values))
    stop("internal: clusters are not contiguous after sorting")
  list(labels = run$values, clussize = as.integer(run$lengths),
       membership = rep(seq_along(run$values), run$lengths))
}

# The covariates of the clusters rather than of their members: the columns
# of the design (on the sampler's scale, rows sorted cluster by cluster)
# that take one value on every observation of each cluster, bit for bit.
# Such a coefficient trades off against the frailties (moving it by d and
# every frailty term by -d x_c leaves the likelihood unchanged), and the
# default sampler moves it along that line (the interweaving move of the
# samplers' shift_move.cpp).  Returns their 1-based column numbers.
icf_cluster_level <- function(xs, clussize) {
  if (ncol(xs) == 0L || nrow(xs) == 0L) return(integer(0))
  first <- rep(cumsum(c(1L, clussize))[seq_along(clussize)], clussize)
  same <- vapply(seq_len(ncol(xs)), function(j)
    identical(xs[, j], xs[first, j]), TRUE)
  which(same)
}

# Centring and scaling.  beta has a flat prior (or a normal one, carried to
# this scale by R/01-prior.R), so sampling the coefficients of the
# standardised columns is a pure reparametrisation; the baseline then
# belongs to a subject at the covariate means, and the random-walk steps,
# which start at the same size for every coefficient, suit every column.
# The full-rank test is made on the centred columns together with the
# intercept, so a constant column counts as aliased.
icf_standardize <- function(xmat, standardize) {
  p <- ncol(xmat)
  if (p == 0L)
    return(list(xs = xmat, center = numeric(0), scale = numeric(0)))
  # Means and standard deviations are taken of the columns divided by a
  # power of two near their largest magnitude, so that neither sums nor
  # squares of huge (1e200) or tiny (1e-200) values overflow or underflow;
  # a power of two changes no rounding, so ordinary columns give the same
  # bits as without it.
  mag <- icf_binary_magnitude(xmat)
  center <- colMeans(sweep(xmat, 2L, mag, "/")) * mag
  xc <- sweep(xmat, 2L, center)
  icf_check_spread(xc, colnames(xmat))
  qx <- qr(cbind(1, xc), tol = 1e-7)
  if (qx$rank < p + 1L) {
    aliased <- colnames(xmat)[qx$pivot[(qx$rank + 1L):(p + 1L)] - 1L]
    icf_stop("formula", "the design matrix is not of full column rank; ",
             "aliased columns: ", paste(aliased, collapse = ", "))
  }
  if (!standardize) {
    return(list(xs = xmat, center = stats::setNames(numeric(p), colnames(xmat)),
                scale = stats::setNames(rep(1, p), colnames(xmat))))
  }
  scale <- icf_column_sd(xc)
  xs <- sweep(xc, 2L, scale, "/")
  bad <- colSums(!is.finite(xs)) > 0L | !is.finite(scale) | !is.finite(center)
  if (any(bad))
    icf_stop("formula", "covariate columns too large in magnitude to centre ",
             "and scale: ", paste(colnames(xmat)[bad], collapse = ", "),
             "; rescale them")
  list(xs = xs, center = center, scale = scale)
}

# Standard deviations of the centred columns xc, by the same scaling.
icf_column_sd <- function(xc) {
  mag <- icf_binary_magnitude(xc)
  sqrt(colSums(sweep(xc, 2L, mag, "/")^2) / max(nrow(xc) - 1L, 1L)) * mag
}

icf_binary_magnitude <- function(x) {
  m <- apply(abs(x), 2L, max)
  ifelse(m > 0, 2^floor(log2(m)), 1)
}

# A covariate whose spread lies far outside the range of ordinary numbers
# has coefficients that cannot be sampled or summarised: with a standard
# deviation of 1e-200 the coefficient is of order 1e200 and its posterior
# variance overflows; with 1e200 it is of order 1e-200 and a random-walk
# step on the user's scale never moves the linear predictor by a sensible
# amount.  Such columns are refused with a request to rescale them.
icf_spread_limit <- 1e100

icf_check_spread <- function(xc, names) {
  sd <- icf_column_sd(xc)
  bad <- is.finite(sd) & sd > 0 & (sd < 1 / icf_spread_limit | sd > icf_spread_limit)
  bad <- bad | !is.finite(sd)
  if (any(bad))
    icf_stop("formula", "covariate columns with a standard deviation outside ",
             "[1e-100, 1e100] (", paste(sprintf("%s: %.3g", names[bad], sd[bad]),
                                       collapse = ", "),
             "); rescale them")
}
