# plot(): every kind of picture on both models draws into a file, and the
# frailty density that the picture shows is a density.

png_of <- function(code, pattern = "plot-%d.png") {
  dir <- tempfile("icfrail-plot")
  dir.create(dir)
  grDevices::png(file.path(dir, pattern), width = 600, height = 500)
  value <- tryCatch(force(code), finally = grDevices::dev.off())
  list(files = list.files(dir, full.names = TRUE), value = value)
}

nd <- data.frame(x = c(35, 50, 65), g = factor(c("a", "b", "c"), c("a", "b", "c")))

test_that("each kind of plot runs on both models and writes a non-empty PNG", {
  cases <- list(
    trace = function(fit) plot(fit, ask = FALSE),
    trace_some = function(fit) plot(fit, which = c("sigma", "gb"), ask = FALSE),
    survival = function(fit) plot(fit, type = "survival", newdata = nd),
    survival_centre = function(fit) plot(fit, type = "survival", frailty = "zero",
                                         times = seq(0, 9, 0.5)),
    frailty = function(fit) plot(fit, type = "frailty"),
    frailty_no_draws = function(fit) {
      fit$chains <- lapply(fit$chains, function(ch) ch[names(ch) != "frail"])
      plot(fit, type = "frailty")
    })
  for (m in c("lognormal", "grid")) for (k in names(cases)) {
    out <- png_of(cases[[k]](res_fit(m)))
    expect_gte(length(out$files), 1L)
    expect_true(all(file.size(out$files) > 1000), info = paste(m, k))
  }
})

test_that("traces go a few parameters to a page, and 'which' picks them", {
  fit <- res_fit("grid")
  pars <- colnames(as.matrix(as.mcmc.list(fit)))
  out <- png_of(plot(fit, ask = FALSE, per_page = 2))
  expect_length(out$files, ceiling(length(pars) / 2))
  out <- png_of(plot(fit, which = 2:3, ask = FALSE))
  expect_length(out$files, 1L)
  expect_error(png_of(plot(fit, which = "nonesuch")), "'which'")
  expect_error(png_of(plot(fit, which = 99)), "'which'")
})

test_that("the survival plot draws what predict() gives, one curve per row", {
  fit <- res_fit("lognormal")
  out <- png_of(plot(fit, type = "survival", newdata = nd, times = 0:8))
  expect_equal(out$value, predict(fit, nd, 0:8))
  expect_identical(sort(unique(out$value$row)), 1:3)
})

test_that("the grid model's frailty density reads kestrel's cells", {
  fit <- res_fit("grid")
  dens_of <- asNamespace("icfrail")$icf_frailty_density_draws
  d <- 9L
  gr <- res_lib_grid(fit, d)
  sigma <- res_draws(fit, "sigma")[d]
  # Frailties on and next to grid points and cell edges, inside [-6, 6].
  f <- c(-5.999999, -5.95, -1.2, -0.1000001, -0.05, 0, 0.0999, 0.1, 2.35, 5.9, 5.99)
  b <- sigma * (f - gr$frmean) / gr$frsd
  got <- dens_of(fit, b)[d, ]
  # kestrel's density of f, carried to the scale of the term.
  expect_equal(got, res_lib_frdens(fit, gr, f) * gr$frsd / sigma, tolerance = 1e-9)
  # Outside the range the sampler keeps the frailties in, no density.
  out <- sigma * (c(-6.3, 6.2) - gr$frmean) / gr$frsd
  expect_identical(dens_of(fit, out)[d, ], c(0, 0))
})

test_that("the frailty density of every draw integrates to one, and the plot shows its mean", {
  dens_of <- asNamespace("icfrail")$icf_frailty_density_draws
  for (m in c("lognormal", "grid")) {
    fit <- res_fit(m)
    at <- seq(-12, 12, length.out = 24001)
    d <- dens_of(fit, at)
    mass <- rowSums(d) * (at[2] - at[1])
    expect_equal(mass, rep(1, nrow(d)), tolerance = 2e-3, info = m)
    # The mean of the frailty term: 0 in the log-normal model; in the grid
    # model half a cell above 0 (each cell runs from its grid point up).
    mean_b <- drop(d %*% at) * (at[2] - at[1])
    sigma <- res_draws(fit, "sigma")
    if (m == "lognormal") expect_lt(max(abs(mean_b)), 1e-6)
    else {
      frsd <- vapply(seq_along(sigma), function(k) res_lib_grid(fit, k)$frsd, 0)
      expect_equal(mean_b, 0.05 * sigma / frsd, tolerance = 2e-2)
    }
    out <- png_of(plot(fit, type = "frailty"))
    expect_equal(out$value$estimate, colMeans(dens_of(fit, out$value$term)))
  }
})
