# Integrals over a cluster's frailty term b (its log relative hazard), per
# saved draw.  Prediction for a new cluster and the marginal likelihood of a
# fitted cluster both average a function of b over the frailty distribution
# of the draw:
#
#   log-normal model  b ~ N(0, sigma^2);
#   grid model        b = sigma * (f - frmean) / frsd, where the sampler's
#                     frailty f is continuous on [-6, 6] with the
#                     piecewise-constant density thetafr[k] / 0.1 on cell k.
#                     The cell of f is the one kestrel's density routine
#                     reads: [g_k, g_k + 0.1) up to 7.5e-10 (its rounding
#                     constant), g_k = (k - 61) / 10.  frmean and frsd are
#                     the moments of the point masses, as in the sampler.
#
# A rule is a pair of draws x nodes matrices: the nodes b and their weights,
# each row summing to one.

# Gauss-Legendre rule on [-1, 1].
icf_gauss_legendre <- function(n) {
  n <- as.integer(n)
  if (n == 1L) return(list(x = 0, w = 2))
  k <- seq_len(n - 1L)
  J <- matrix(0, n, n)
  J[cbind(k, k + 1L)] <- J[cbind(k + 1L, k)] <- k / sqrt(4 * k^2 - 1)
  e <- eigen(J, symmetric = TRUE)
  o <- order(e$values)
  x <- e$values[o]
  x <- (x - rev(x)) / 2
  w <- 2 * e$vectors[1L, o]^2
  list(x = x, w = w / sum(w) * 2)
}

# Log-normal model, for bounded integrands such as a survival probability:
# the trapezoid rule in z = b / sigma over [-8.5, 8.5] with normal weights.
# exp(-H exp(b)) is analytic and bounded in the strip |Im b| < pi / 2, so
# the rule converges geometrically in the number of nodes; 101 nodes give
# errors below 1e-7 for sigma up to 4 (a Gauss-Hermite rule of 80 nodes is
# a hundred times worse there, its nodes being too sparse in the middle of
# a wide normal).
icf_lognormal_rule <- function(sigma, nodes = 101L) {
  z <- seq(-8.5, 8.5, length.out = nodes)
  w <- stats::dnorm(z)
  w <- w / sum(w)
  list(b = outer(sigma, z), w = matrix(w, length(sigma), nodes, byrow = TRUE))
}

# Grid model: within each cell the frailty is uniform, so each cell gets a
# Gauss-Legendre rule of 'per_cell' nodes, weighted by the cell's mass.  The
# last grid point's cell starts at 6 - 7.5e-10, and the sampler keeps f <= 6,
# so that cell holds no mass in the model and is left out; the masses of the
# other cells are renormalised to the distribution the sampler's frailties
# actually have (a change of order thetafr[121], a few parts in 1e9).
# Cells whose mass is below 'drop' in every draw are left out too (only
# sensible for integrands bounded by 1 whose result is not itself tiny).
icf_grid_rule <- function(masses, sigma, frgrid, per_cell = 2L, drop = 0) {
  thetafr <- masses$thetafr
  step <- frgrid[2L] - frgrid[1L]
  cells <- seq_len(length(frgrid) - 1L)
  if (drop > 0) {
    keep <- apply(thetafr[, cells, drop = FALSE], 2L, max) >= drop
    cells <- cells[keep]
  }
  gl <- icf_gauss_legendre(per_cell)
  f <- as.vector(outer(step * (1 + gl$x) / 2, frgrid[cells], "+"))
  w <- thetafr[, rep(cells, each = per_cell), drop = FALSE] *
    rep(rep(gl$w / 2, times = length(cells)), each = nrow(thetafr))
  w <- w / rowSums(w)
  b <- outer(-masses$frmean, f, "+") * (sigma / masses$frsd)
  list(b = b, w = w)
}

# The rule for a fit's draws, for bounded integrands (prediction).
icf_frailty_rule <- function(fit, nodes = NULL) {
  sigma <- icf_pooled(fit, "sigma")
  icf_law(fit$frailty)$rule(fit, sigma, nodes)
}

# log(sum(exp(x))) over the rows of a matrix, without overflow.
icf_row_logsumexp <- function(x) {
  x <- as.matrix(x)
  m <- x[cbind(seq_len(nrow(x)), max.col(x, ties.method = "first"))]
  m[!is.finite(m)] <- 0
  m + log(rowSums(exp(x - m)))
}
