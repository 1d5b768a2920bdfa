# make demo and make check install the package from its built tarball, so
# that vignette("icfrail") opens the vignette; they say so with
# ICFRAIL_VIGNETTE_BUILT=true.  (A quick install from the sources, as the
# sanitizer run makes, has no built vignette.)
test_that("the built vignette is installed", {
  skip_if_not(identical(Sys.getenv("ICFRAIL_VIGNETTE_BUILT"), "true"),
              "the package was not installed from its built tarball")
  v <- utils::vignette("icfrail", package = "icfrail")
  expect_s3_class(v, "vignette")
  expect_true(file.exists(file.path(v$Dir, "doc", v$PDF)))
  expect_match(v$PDF, "\\.html$")
})
