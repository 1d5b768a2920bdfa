# Reference arithmetic shared by the tests: plain R that rounds, adds and
# multiplies in the libraries' own order, so that a reference computed from
# the model's definition agrees with a compiled routine to the last bit.

# x rounded to single precision and widened again (R has no float type; for
# the products and quotients of small numbers used here, rounding the exact
# double result is the single-precision result).
ref_f32 <- function(x) readBin(writeBin(as.double(x), raw(), size = 4), "double",
                               size = 4, n = length(x))

# Nearest integer with halves away from zero (R's round() sends halves to
# the even neighbour).  x - trunc(x) is exact, so the test of the half is;
# floor(abs(x) + 0.5) is not (0.49999999999999994 + 0.5 rounds to 1).
ref_round_away <- function(x) {
  r <- trunc(x)
  r + sign(x) * (abs(x - r) >= 0.5)
}

# A sum from 0.0, one double addition at a time in increasing index.  R's
# sum() accumulates in extended precision, so it can differ in the last bits.
ref_sum <- function(v) {
  s <- 0
  for (x in v) s <- s + x
  s
}

# a %*% x with every element accumulated from 0.0, adding a[i, j] * x[j] in
# increasing j: the libraries' order (%*% goes to BLAS, whose order is its
# own).  A plain vector a is read as a matrix of nrow rows.
ref_mv <- function(a, x, nrow = NROW(a)) {
  a <- matrix(a, nrow = nrow)
  y <- numeric(nrow)
  for (j in seq_along(x)) y <- y + a[, j] * x[j]
  y
}

# The grid cell that kestrel reads for a frailty: 10 (x + c) rounded, plus
# 60, clamped to [1, ngrid]; no cell of its own (NaN, or beyond the 32-bit
# integer range) reads cell 1.  c is 0.05 held in single precision.
ref_cell <- function(frail, ngrid) {
  k <- ref_round_away((frail + 0.05000000074505806) * 10) + 60
  out <- ifelse(is.na(k) | k < -2^31 | k > 2^31 - 1 | k <= 0, 1, pmin(k, ngrid))
  as.integer(out)
}

# A B-spline basis of ncoef functions on [lo, hi] (cubic, or of degree
# ncoef - 1 when fewer than four), clamped, with equally spaced interior
# knots, evaluated at x by the splines package and scaled so that each row
# sums to one.
ref_bspline <- function(x, ncoef, lo = min(x), hi = max(x)) {
  if (ncoef == 0) return(matrix(0, length(x), 0))
  if (ncoef == 1) return(matrix(1, length(x), 1))
  degree <- min(3L, ncoef - 1L)
  knots <- ref_knots(ncoef, lo, hi)
  b <- splines::splineDesign(knots, pmin(pmax(x, lo), hi), ord = degree + 1,
                             outer.ok = TRUE)
  b / rowSums(b)
}

ref_knots <- function(ncoef, lo, hi) {
  degree <- min(3L, ncoef - 1L)
  ninner <- ncoef - degree - 1L
  inner <- if (ninner > 0) seq(lo, hi, length.out = ninner + 2)[-c(1, ninner + 2)]
           else numeric(0)
  c(rep(lo, degree + 1), inner, rep(hi, degree + 1))
}
