# The default sampler's grid masses, exp((wbasisfr u)_g) / sum_m exp((wbasisfr
# u)_m) with u = phimean + phifrtrans phifrraw (option normalised_masses),
# against the library's exp((wbasisfr phifr)_g), phifr = u - log sum_m
# exp((wbasisfr u)_m).  Where the rows of wbasisfr sum to one the two are the
# same masses but for rounding, so the same chain, whose random-walk
# proposals do not read the masses, makes the same decisions; the shape
# move carries the frailties by the masses' quantiles, so its frailties
# agree to rounding, not to the bit.  A basis whose rows do not sum to one
# makes the two targets differ and the chains part.

gm_values <- function(niter, wbasisfr = NULL) {
  v <- sp_fixed_baseline(niter)
  grid <- icfrail:::icf_grid(8L)
  v[c("taufr", "ncoeffr", "phifrtrans", "phifrraw", "phifrmean", "wbasisfr",
      "ngrid", "frgrid", "penmatfr")] <-
    list(1, grid$ncoeffr, grid$phifrtrans, grid$phifrraw_start,
         grid$phifrmean, if (is.null(wbasisfr)) grid$wbasisfr else wbasisfr,
         grid$ngrid, grid$frgrid, grid$penmatfr)
  v
}

gm_pair <- function(v, opt, seed = 3L) {
  lib <- sp_run("mhfr_", v, opt, seed)
  def <- sp_run("mhfr_", v, c(opt, normalised_masses = TRUE), seed)
  list(lib = lib, def = def)
}

test_that("normalised masses give the library's chain but for rounding", {
  v <- gm_values(300L)
  for (opt in list(list(), list(shape_moves = 2L))) {
    p <- gm_pair(v, opt)
    for (x in c("sigmachain", "phifrrawchain", "taufrchain", "frailchain",
                "phifrrawacc", "frailacc"))
      expect_equal(p$def[[x]], p$lib[[x]], tolerance = 1e-9, label = x)
    # every proposal accepted alike
    expect_identical(p$def$phifrrawacc, p$lib$phifrrawacc)
    if (length(opt)) {
      expect_identical(p$def$shapeacc, p$lib$shapeacc)
      # the quantile map reads the masses: the option is in force
      expect_false(identical(p$def$frailchain, p$lib$frailchain))
    }
  }
})

test_that("with basis rows that do not sum to one the two targets differ", {
  v <- gm_values(300L)
  v$wbasisfr <- v$wbasisfr * 1.05
  p <- gm_pair(v, list())
  expect_false(isTRUE(all.equal(p$def$phifrrawchain, p$lib$phifrrawchain,
                                tolerance = 1e-6)))
})

test_that("the option normalised_masses is a flag", {
  v <- gm_values(20L)
  expect_error(sp_run("mhfr_", v, list(normalised_masses = 2), 1L),
               "normalised_masses")
})
