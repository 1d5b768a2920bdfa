# plot(): every kind of picture on both models draws into a file, and the
# frailty density that the picture shows is a density.

png_of <- function(code, pattern = "plot-%d.png") {
  dir <- tempfile("icfrail-plot")
  dir.create(dir)
  grDevices::png(file.path(dir, pattern), width = 600, height = 500)
  value <- tryCatch(force(code), finally = grDevices::dev.off())
  list(files = list.files(dir, full.names = TRUE), value = value)
}

# The curves a picture draws (the display list's lines and points), each as
# list(x, y, type), with the picture's value.
drawn <- function(code) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  value <- force(code)
  items <- grDevices::recordPlot()[[1]]
  xy <- Filter(function(e) identical(e[[2]][[1]]$name, "C_plotXY"), items)
  list(value = value,
       curves = lapply(xy, function(e) list(x = e[[2]][[2]]$x, y = e[[2]][[2]]$y,
                                            type = e[[2]][[3]])))
}

lines_of <- function(pic) Filter(function(cv) cv$type == "l", pic$curves)

nd <- data.frame(x = c(35, 50, 65), g = factor(c("a", "b", "c"), c("a", "b", "c")))

# Zero-frailty survival of the rows of nd, averaged over the draws, from
# the library's baseline weights, the component curves written out and the
# design written out by hand: a times x rows matrix.
indep_survival <- function(fit, newdata, times) {
  x <- if (is.null(newdata)) matrix(fit$design$center, 1L)
       else cbind(newdata$x, newdata$g == "b", newdata$g == "c")
  eta <- res_draws(fit, "beta") %*% t(sweep(x, 2, fit$design$center))
  s <- 0
  for (d in seq_len(nrow(eta))) {
    s0 <- res_lib_baseline(fit, d, times)$left
    s <- s + outer(s0, exp(eta[d, ]), `^`)
  }
  s / nrow(eta)
}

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
    # Something was drawn besides the frame: lines or points with data.
    pic <- drawn(cases[[k]](res_fit(m)))
    expect_gt(length(pic$curves), 0L, label = paste(m, k))
  }
})

test_that("a trace plot draws each chain's draws against their iterations", {
  fit <- res_fit("grid")
  pic <- drawn(plot(fit, which = c("sigma", "gb"), ask = FALSE))
  l <- lines_of(pic)
  for (k in seq_along(fit$chains)) {
    for (y in list(fit$chains[[k]]$sigma, fit$chains[[k]]$beta[, "gb"])) {
      hit <- vapply(l, function(cv) identical(unname(cv$y), unname(y)), NA)
      expect_identical(sum(hit), 1L)
      expect_identical(l[[which(hit)]]$x, as.double(fit$settings$isave))
    }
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

test_that("the survival plot draws each row's survival curve", {
  fit <- res_fit("lognormal")
  tt <- c(0, 0.5, 1:8)
  want <- indep_survival(fit, nd, tt)
  pic <- drawn(plot(fit, type = "survival", newdata = nd, times = tt, frailty = "zero"))
  curves <- lines_of(pic)
  expect_length(curves, 3L)
  for (i in 1:3) {
    expect_identical(curves[[i]]$x, tt)
    expect_equal(curves[[i]]$y, want[, i], tolerance = 1e-10, info = paste("row", i))
  }
  # Without newdata, the subject at the covariate centre; the marginal
  # curve of a fit with a tiny frailty spread is the zero-frailty one.
  pic <- drawn(plot(res_with_sigma(fit, 1e-6), type = "survival", times = tt))
  expect_equal(lines_of(pic)[[1]]$y, drop(indep_survival(fit, NULL, tt)), tolerance = 1e-7)
})

test_that("the survival plot of an existing cluster uses its frailty draws", {
  fit <- res_fit("lognormal")
  tt <- c(0, 1, 3, 6)
  x <- cbind(nd$x, nd$g == "b", nd$g == "c")
  eta <- res_draws(fit, "beta") %*% t(sweep(x, 2, fit$design$center))
  b <- res_draws(fit, "frail")[, 2]
  want <- 0
  for (d in seq_len(nrow(eta)))
    want <- want + outer(res_lib_baseline(fit, d, tt)$left, exp(eta[d, ] + b[d]), `^`)
  want <- want / nrow(eta)
  label <- fit$clusters$labels[2]
  pic <- drawn(plot(fit, type = "survival", newdata = nd, times = tt, cluster = label))
  for (i in 1:3)
    expect_equal(lines_of(pic)[[i]]$y, want[, i], tolerance = 1e-10, info = paste("row", i))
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
    # model half a cell above 0 (each cell runs from its grid point up),
    # less the top cell, which starts at the range's end 6: the cells
    # below it, each at its midpoint.
    mean_b <- drop(d %*% at) * (at[2] - at[1])
    sigma <- res_draws(fit, "sigma")
    if (m == "lognormal") expect_lt(max(abs(mean_b)), 1e-6)
    else {
      g <- fit$grid
      below <- vapply(seq_along(sigma), function(k) {
        gr <- res_lib_grid(fit, k)
        sum((gr$thetafr * (g$frgrid + 0.05 - gr$frmean))[-g$ngrid]) *
          sigma[k] / gr$frsd
      }, 0)
      expect_equal(mean_b, below, tolerance = 2e-3)
    }
  }
})

test_that("the frailty plot draws the posterior mean density of the frailty term", {
  for (m in c("lognormal", "grid")) {
    fit <- res_fit(m)
    sigma <- res_draws(fit, "sigma")
    curves <- lines_of(drawn(plot(fit, type = "frailty")))
    at <- curves[[1]]$x
    if (m == "lognormal") {
      want <- rowMeans(vapply(sigma, function(s) dnorm(at, 0, s), at))
      expect_length(curves, 1L)
    } else {
      # kestrel's density of the frailty f = frmean + frsd b / sigma, carried
      # to the term b, and none outside [-6, 6].
      want <- rowMeans(vapply(seq_along(sigma), function(d) {
        gr <- res_lib_grid(fit, d)
        f <- gr$frmean + (gr$frsd / sigma[d]) * at
        ifelse(abs(f) <= 6, res_lib_frdens(fit, gr, f), 0) * gr$frsd / sigma[d]
      }, at))
      # and the normal of the same spread for comparison, dashed.
      expect_length(curves, 2L)
      expect_equal(curves[[2]]$y, dnorm(at, 0, sqrt(mean(sigma^2))), tolerance = 1e-12)
    }
    expect_equal(curves[[1]]$y, want, tolerance = 1e-9, info = m)
  }
})

# The lines drawn, with the colour and line type of each (the display
# list's plot.xy calls), and the legend's labels, colours and line types.
styled <- function(code) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  force(code)
  items <- grDevices::recordPlot()[[1]]
  name <- function(e) e[[2]][[1]]$name
  xy <- Filter(function(e) identical(name(e), "C_plotXY") && e[[2]][[3]] == "l", items)
  seg <- Filter(function(e) identical(name(e), "C_segments"), items)
  txt <- Filter(function(e) identical(name(e), "C_text"), items)
  list(y = lapply(xy, function(e) e[[2]][[2]]$y),
       col = vapply(xy, function(e) as.character(e[[2]][[6]]), ""),
       lty = vapply(xy, function(e) as.character(e[[2]][[5]]), ""),
       legend = unlist(lapply(txt, function(e) e[[2]][[3]])),
       legend_col = unlist(lapply(seg, function(e) e[[2]][[6]])),
       legend_lty = unlist(lapply(seg, function(e) e[[2]][[7]])))
}

test_that("the hazard plot draws each row's posterior mean hazard", {
  for (m in c("lognormal", "grid")) {
    fit <- res_fit(m)
    tt <- c(0.5, 1:8)
    want <- predict(fit, nd, tt, type = "hazard", frailty = "zero")
    pic <- drawn(plot(fit, type = "hazard", newdata = nd, times = tt, frailty = "zero"))
    curves <- lines_of(pic)
    expect_length(curves, 3L)
    for (i in 1:3) {
      expect_identical(curves[[i]]$x, tt)
      expect_identical(curves[[i]]$y, want$estimate[want$row == i], info = paste(m, i))
    }
    expect_identical(pic$value, want)
    # Without newdata and with frailty = "zero", the baseline hazard, whose
    # slope of -log survival is the hazard.
    h <- lines_of(drawn(plot(fit, type = "hazard", frailty = "zero", times = 3)))[[1]]$y
    s <- predict(fit, times = 3 + c(-1, 1) * 1e-4, frailty = "zero", summary = FALSE)
    expect_equal(h, mean(-(log(s[, 1, 2]) - log(s[, 1, 1])) / 2e-4), tolerance = 1e-5)
  }
})

test_that("many curves differ in colour or line type, and the legend names each row", {
  fit <- res_fit("lognormal")
  many <- data.frame(x = seq(30, 70, length.out = 12),
                     g = factor(rep(c("a", "b", "c"), 4), c("a", "b", "c")))
  for (type in c("survival", "hazard")) {
    pic <- styled(plot(fit, type = type, newdata = many, times = 1:6, frailty = "zero"))
    expect_length(pic$y, 12L)
    style <- paste(pic$col, pic$lty)
    expect_false(anyDuplicated(style) > 0, label = type)
    # The first eight are eight different colours of Okabe and Ito's set,
    # without its yellow.
    expect_false(anyDuplicated(pic$col[1:8]) > 0)
    okabe_ito <- c("#000000", "#E69F00", "#56B4E9", "#009E73", "#0072B2",
                   "#D55E00", "#CC79A7", "#999999")
    expect_true(all(toupper(pic$col[1:8]) %in% okabe_ito))
    expect_identical(pic$legend,
                     sprintf("x = %s, g = %s", format(many$x, digits = 3), many$g))
    expect_identical(as.character(pic$legend_col), pic$col)
    expect_identical(as.character(pic$legend_lty), pic$lty)
  }
  # A cluster's curves say which cluster.
  pic <- styled(plot(fit, type = "survival", newdata = nd[1:2, ], times = 1:3,
                     cluster = fit$clusters$labels[4]))
  expect_identical(pic$legend, paste0(c("x = 35, g = a", "x = 50, g = b"),
                                      ", cluster ", fit$clusters$labels[4]))
})
