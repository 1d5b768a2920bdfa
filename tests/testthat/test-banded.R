# The grid evaluations' products over the rows' bands (matvec_band,
# common/linalg.h; quadupdate with bands) and the standardisation's memo of
# its last exponentials (ExpMemo) against the full products written out in
# R (ref_mv: every element summed from 0 in increasing column): the same
# bits for every finite vector, signed zeros included, and the full
# product's NaNs where the vector holds an infinity or a NaN.  The chains'
# own agreement with the R version of the sampler is test-mhfr.R's.

band_probe <- function(a, x, x0 = x) {
  info <- load_probe("kestrel")
  on.exit(unload_probe(info))
  a <- as.matrix(a)
  .C("bandproducts_", nrow(a), ncol(a), as.double(a), as.double(x),
     as.double(x0), y = double(nrow(a)), quad = double(1),
     phi = double(ncol(a)), nread = integer(1), NAOK = TRUE,
     PACKAGE = info[["name"]])
}

band_bits <- function(v) writeBin(as.double(v), raw())

test_that("banded products have the full products' bits", {
  set.seed(2)
  basis <- ref_bspline((-60:60) / 10, 20L, -6, 6)
  pen <- mh_penalty(20L)
  # a banded matrix with a zero row, zeros inside a band and negative zeros
  odd <- matrix(0, 7, 5)
  odd[cbind(c(1, 1, 2, 3, 3, 5, 6, 7), c(1, 3, 2, 4, 5, 5, 1, 5))] <- rnorm(8)
  odd[4, 2] <- -0
  cases <- list(
    basis = list(a = basis, x = rnorm(20, 0, 5)),
    penalty = list(a = pen, x = rnorm(20)),
    # terms that cancel to zero and signed zeros in x
    zeros = list(a = pen, x = c(0, -0, 1, 1, 1, -0, rep(c(2, -2), 7))),
    tiny = list(a = basis, x = c(1e-300, -1e-310, rnorm(18, 0, 1e-200))),
    odd = list(a = odd, x = c(-0, rnorm(4))))
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    r <- band_probe(cs$a, cs$x)
    expect_identical(band_bits(r$y), band_bits(ref_mv(cs$a, cs$x)), label = nm)
    if (nrow(cs$a) == ncol(cs$a))
      expect_identical(band_bits(r$quad), band_bits(mhref_quad(cs$x, cs$a, ncol(cs$a))),
                       label = nm)
  }
  # The bands leave most of the basis out (four of twenty columns a row).
  expect_lt(mean(basis != 0), 0.25)
})

test_that("an infinite or NaN element gives the full product's NaNs", {
  basis <- ref_bspline((-60:60) / 10, 20L, -6, 6)
  pen <- mh_penalty(20L)
  for (bad in c(Inf, -Inf, NaN)) {
    x <- seq(-1, 1, length.out = 20)
    x[7] <- bad
    r <- band_probe(basis, x)
    ref <- ref_mv(basis, x)
    expect_identical(is.nan(r$y), is.nan(ref))
    # 0 * Inf reaches the rows outside column 7's support, which a sum
    # over the bands alone would leave finite
    expect_true(all(is.nan(r$y[basis[, 7] == 0])))
    expect_identical(r$y[!is.nan(ref)], ref[!is.nan(ref)])
    expect_identical(is.nan(band_probe(pen, x)$quad), TRUE)
  }
})

test_that("the standardisation reads back the exponentials of unchanged rows", {
  basis <- ref_bspline((-60:60) / 10, 20L, -6, 6)
  x0 <- -((1:20 - 10.5) / 3)^2 / 2
  for (j in c(1L, 9L, 20L)) {
    x <- x0
    x[j] <- x[j] + 0.37
    r <- band_probe(basis, x, x0)
    ref <- x - log(ref_sum(exp(ref_mv(basis, x))))
    expect_identical(band_bits(r$phi), band_bits(ref), label = j)
    # the rows outside column j's support keep their arguments
    expect_identical(r$nread, sum(ref_mv(basis, x) == ref_mv(basis, x0)), label = j)
    expect_identical(r$nread, sum(basis[, j] == 0), label = j)
  }
  # nothing changed: every row read back
  expect_identical(band_probe(basis, x0, x0)$nread, nrow(basis))
})
