# predict(): the baseline rebuilt per draw must be the libraries' mixture,
# the covariates must reach beta the way the sampler saw them, and the
# marginal curves must integrate the fitted frailty distribution.

models <- c("lognormal", "grid")
times <- c(0, 0.3, 1, 2.5, 4, 7, 12)

test_that("the baseline of a draw is the libraries' mixture at the times, to 1e-12", {
  for (m in models) {
    fit <- res_fit(m)
    s <- predict(fit, times = times, frailty = "zero", summary = FALSE)
    nd <- dim(s)[1]
    for (d in c(1L, nd %/% 2L, nd)) {
      lib <- res_lib_baseline(fit, d, times)$left
      expect_equal(s[d, 1, ], lib, tolerance = 1e-12, info = paste(m, d))
      # And the mixture written out by hand from the component curves.
      gam <- res_lib_baseline(fit, d, times)$gam
      direct <- drop(res_components(fit, times, d) %*% gam)
      expect_equal(s[d, 1, ], direct, tolerance = 1e-12, info = paste(m, d))
    }
  }
})

test_that("the grid masses and moments of a draw are kestrel's, to 1e-12", {
  fit <- res_fit("grid")
  m <- asNamespace("icfrail")$icf_grid_masses(fit)
  for (d in c(1L, 77L, length(m$frmean))) {
    lib <- res_lib_grid(fit, d)
    expect_equal(m$thetafr[d, ], lib$thetafr, tolerance = 1e-12)
    expect_equal(c(m$frmean[d], m$frsd[d]), c(lib$frmean, lib$frsd), tolerance = 1e-12)
  }
})

test_that("a new row's survival is the library's survfunc1_ with the sampler's linear predictor", {
  for (m in models) {
    fit <- res_fit(m)
    nd <- data.frame(x = c(31, 50, 72), g = factor(c("c", "a", "b"), c("a", "b", "c")))
    s <- predict(fit, nd, times, frailty = "zero", summary = FALSE)
    d <- 7L
    base <- res_lib_baseline(fit, d, times)$left
    # The sampler's design: centred and scaled columns of model.matrix.
    x <- cbind(x = nd$x, gb = nd$g == "b", gc = nd$g == "c")
    xs <- sweep(sweep(x, 2, fit$design$center), 2, fit$design$scale, "/")
    for (i in 1:3) {
      eta <- sum(xs[i, ] * res_draws(fit, "beta_scaled")[d, ])
      # harrier exports kestrel's survfunc1_ under the name survfunc_.
      name <- if (m == "grid") "survfunc1_" else "survfunc_"
      lib <- .C(name, rep(eta, length(times)), length(times), base,
                base, l = double(length(times)), r = double(length(times)),
                PACKAGE = res_lib(fit))$l
      expect_equal(s[d, i, ], lib, tolerance = 1e-12, info = paste(m, i))
    }
  }
})

test_that("linear predictors of the data rows are the ones the sampler used", {
  fit <- res_fit("lognormal")
  dat <- res_data()
  # (frailty = "zero": the rows as of a cluster whose term is 0, though
  # their column id names the fit's clusters)
  lp <- predict(fit, dat, type = "lp", frailty = "zero", summary = FALSE)
  # fit$data is in the sampler's order; row_index maps it to the data rows.
  sampler <- res_draws(fit, "beta_scaled") %*% t(fit$data$xs)
  expect_equal(unname(lp[, fit$data$row_index]), unname(sampler),
               tolerance = 1e-12)
  # On the user's scale it is (x - center) . beta.
  b <- res_draws(fit, "beta")
  x0 <- sweep(fit$data$xmat, 2, fit$design$center)
  expect_equal(unname(lp[, fit$data$row_index]), unname(b %*% t(x0)),
               tolerance = 1e-10)
  # Without newdata the one row is the covariate centre: eta = 0.
  expect_equal(predict(fit, type = "lp")$estimate, 0)
})

test_that("survival is 1 at time 0 and never increases, for every draw", {
  nd <- data.frame(x = c(35, 65), g = factor(c("b", "c"), c("a", "b", "c")))
  for (m in models) for (fr in c("zero", "marginal")) {
    s <- predict(res_fit(m), nd, times, frailty = fr, summary = FALSE)
    expect_identical(unique(as.vector(s[, , 1])), 1, info = paste(m, fr))
    steps <- apply(s, c(1, 2), diff)
    expect_true(all(steps <= 1e-15), info = paste(m, fr))
    expect_true(all(s[, , length(times)] < s[, , 2]), info = paste(m, fr))
  }
})

test_that("with a tiny frailty spread the marginal and zero-frailty curves agree; with a wide one they do not", {
  nd <- data.frame(x = c(40, 60), g = factor(c("a", "b"), c("a", "b", "c")))
  for (m in models) {
    tiny <- res_with_sigma(res_fit(m), 1e-6)
    marg <- predict(tiny, nd, times, frailty = "marginal")
    zero <- predict(tiny, nd, times, frailty = "zero")
    # The difference is of order sigma^2 for the normal; in the grid model
    # of order sigma, the frailty's cells running from each grid point to
    # the next, so that the term has mean 0.05 sigma / frsd.
    expect_lt(max(abs(marg$estimate - zero$estimate)), 1e-7)
    expect_lt(max(abs(marg$upper - zero$upper)), 1e-7)
    wide <- res_with_sigma(res_fit(m), 1)
    marg <- predict(wide, nd, times, frailty = "marginal")
    zero <- predict(wide, nd, times, frailty = "zero")
    expect_gt(max(abs(marg$estimate - zero$estimate)), 0.02)
  }
})

test_that("the marginal survival of a draw is the integral over its frailty distribution", {
  nd <- data.frame(x = 58, g = factor("b", c("a", "b", "c")))
  cases <- expand.grid(model = models, sigma = c(0.4, 2.5), time = c(1, 4),
                       stringsAsFactors = FALSE)
  d <- 5L
  for (k in seq_len(nrow(cases))) {
    cs <- cases[k, ]
    fit <- res_with_sigma(res_fit(cs$model), cs$sigma)
    got <- unname(predict(fit, nd, cs$time, frailty = "marginal", summary = FALSE)[d, 1, 1])
    s0 <- res_lib_baseline(fit, d, cs$time)$left
    eta <- unname(predict(fit, nd, type = "lp", summary = FALSE)[d, 1])
    if (cs$model == "lognormal") {
      want <- integrate(function(b) s0^exp(eta + b) * dnorm(b, 0, cs$sigma),
                        -12 * cs$sigma, 12 * cs$sigma, rel.tol = 1e-11,
                        subdivisions = 500L)$value
    } else {
      # The sampler's frailty f has kestrel's cell density on [-6, 6].
      gr <- res_lib_grid(fit, d)
      f_term <- function(f) cs$sigma * (f - gr$frmean) / gr$frsd
      g <- fit$grid$frgrid
      cells <- vapply(1:120, function(j) integrate(function(f)
        s0^exp(eta + f_term(f)) * res_lib_frdens(fit, gr, f),
        g[j] + 1e-9, g[j] + 0.1 - 1e-9, rel.tol = 1e-11)$value, 0)
      want <- sum(cells) / sum(gr$thetafr[1:120])
    }
    expect_equal(got, want, tolerance = 1e-6, info = paste(cs, collapse = " "))
  }
})

test_that("cumulative hazards are -log survival, and bands nest by level", {
  fit <- res_fit("grid")
  nd <- data.frame(x = 45, g = factor("c", c("a", "b", "c")))
  s <- predict(fit, nd, times, summary = FALSE)
  h <- predict(fit, nd, times, type = "cumhaz", summary = FALSE)
  expect_equal(h, -log(s))
  p95 <- predict(fit, nd, times)
  p50 <- predict(fit, nd, times, level = 0.5)
  expect_equal(p95$estimate, apply(s, 3, mean))
  expect_equal(p95$lower, unname(apply(s, 3, quantile, 0.025)))
  expect_true(all(p95$lower <= p50$lower & p50$upper <= p95$upper))
  expect_identical(names(p95), c("row", "time", "estimate", "lower", "upper"))
  expect_identical(p95$time, times)
})

test_that("the summary of several rows and times says which row and time each value is", {
  fit <- res_fit("lognormal")
  nd <- data.frame(x = c(70, 30, 50), g = factor(c("a", "c", "b"), c("a", "b", "c")),
                   row.names = c("old", "young", "mid"))
  tt <- c(4, 0.3, 7, 1.5)                    # not in increasing order
  for (type in c("survival", "cumhaz")) {
    s <- predict(fit, nd, tt, type = type, summary = FALSE)
    p <- predict(fit, nd, tt, type = type)
    expect_identical(nrow(p), length(tt) * nrow(nd))
    expect_setequal(paste(p$row, p$time), paste(rep(1:3, 4), rep(tt, each = 3)))
    for (r in seq_len(nrow(p))) {
      v <- s[, p$row[r], match(p$time[r], tt)]
      expect_equal(c(p$estimate[r], p$lower[r], p$upper[r]),
                   c(mean(v), unname(quantile(v, c(0.025, 0.975)))),
                   info = paste(type, "row", r))
    }
  }
  # Independently of the draws: survival falls with time in each row and,
  # in every draw at each time, with the row's linear predictor (the
  # posterior means need not keep that order: rows 1 and 3 have nearly the
  # same mean linear predictor but not the same spread).
  p <- predict(fit, nd, tt)
  for (i in 1:3) {
    e <- p$estimate[p$row == i]
    expect_false(is.unsorted(-e[order(p$time[p$row == i])]))
  }
  s <- predict(fit, nd, tt, summary = FALSE)
  eta <- predict(fit, nd, type = "lp", summary = FALSE)
  for (k in which(tt != 0.3)) for (pair in list(c(1, 2), c(1, 3), c(2, 3))) {
    ds <- s[, pair[1], k] - s[, pair[2], k]
    de <- eta[, pair[1]] - eta[, pair[2]]
    apart <- ds != 0 & de != 0
    expect_gt(sum(apart), 0)
    expect_identical(sign(ds[apart]), -sign(de[apart]),
                     label = paste("rows", pair[1], pair[2], "at", tt[k]))
  }
})

test_that("bad newdata, times and level are refused with a message that says why", {
  fit <- res_fit("lognormal")
  ok <- data.frame(x = 50, g = factor("a", c("a", "b", "c")))
  bad <- list(
    list(quote(predict(fit, data.frame(g = "a"), 1)), "'newdata': no column 'x'"),
    list(quote(predict(fit, data.frame(x = c(1, NA), g = "a"), 1)), "row 2"),
    list(quote(predict(fit, data.frame(x = 1, g = "z"), 1)), "'g' has the level 'z' in row 1"),
    list(quote(predict(fit, ok, -1)), "non-negative"),
    list(quote(predict(fit, ok, 1, level = 1)), "level"),
    list(quote(predict(fit, as.list(ok), 1)), "data frame"),
    # choice arguments name every choice
    list(quote(predict(fit, ok, 1, type = "density")),
         "predict\\(\\): 'type' must be one of \"survival\", \"cumhaz\", \"hazard\" or \"lp\", not \"density\""),
    list(quote(predict(fit, ok, 1, frailty = "cluster")),
         "'frailty' must be one of \"marginal\" or \"zero\", not \"cluster\"; for clusters of the fit give their labels as cluster ="),
    list(quote(predict(fit, ok, 1, frailty = c("zero", "marginal"))),
         "'frailty' must be one of \"marginal\" or \"zero\", not c\\(\"zero\", \"marginal\"\\)"),
    list(quote(plot(fit, type = "hazzard")),
         "plot\\(\\): 'type' must be one of \"trace\", \"survival\", \"hazard\" or \"frailty\", not \"hazzard\""),
    list(quote(icfrail_library("falcon")),
         "icfrail_library\\(\\): 'name' must be one of \"kestrel\" or \"harrier\", not \"falcon\""))
  for (b in bad) expect_error(eval(b[[1]]), b[[2]], info = deparse(b[[1]]))
})

test_that("choice arguments still take their unique abbreviations", {
  fit <- res_fit("lognormal")
  expect_identical(predict(fit, times = 1:2, type = "cum"), predict(fit, times = 1:2, type = "cumhaz"))
  expect_identical(predict(fit, times = 1, frailty = "z"), predict(fit, times = 1, frailty = "zero"))
  expect_identical(icfrail_library("h"), icfrail_library("harrier"))
})

test_that("the component densities are minus the slopes of the component curves", {
  ns <- asNamespace("icfrail")
  for (m in models) {
    fit <- res_fit(m)
    t <- c(0.05, 0.7, 2, 6.5, 15)
    dlt <- 1e-5 * t
    slope <- -(res_components(fit, t + dlt) - res_components(fit, t - dlt)) / (2 * dlt)
    got <- ns$icf_component_density(t, fit$components)
    expect_equal(got, slope, tolerance = 1e-7, info = m)
    # Time 0 and infinity: no density in the log-normal components, the
    # limit of the anchor's at 0, none at infinity.
    ends <- ns$icf_component_density(c(0, Inf), fit$components)
    expect_identical(ends[, -ncol(ends)], matrix(0, 2, ncol(ends) - 1L))
    w <- fit$components$weibull
    lim <- if (w[["scale"]] < 1) 0 else Inf
    expect_identical(ends[, ncol(ends)], c(lim, 0))
    cure <- fit$components
    cure$cure <- TRUE
    expect_identical(ns$icf_component_density(t, cure)[, ncol(ends)], rep(0, length(t)))
  }
})

test_that("a draw's hazard is minus the slope of its log survival", {
  nd <- data.frame(x = 58, g = factor("b", c("a", "b", "c")))
  tt <- c(0.5, 2, 5)
  dlt <- 1e-4
  d <- 6L
  # Survival of draw d at t written out: the library's baseline and, for a
  # new cluster, integrate() over the frailty (log-normal model) or
  # kestrel's cells (grid model).
  surv <- function(fit, t, marginal, eta) {
    s0 <- res_lib_baseline(fit, d, t)$left
    if (!marginal) return(s0^exp(eta))
    sigma <- res_draws(fit, "sigma")[d]
    if (fit$frailty == "lognormal")
      return(integrate(function(b) s0^exp(eta + b) * dnorm(b, 0, sigma),
                       -12 * sigma, 12 * sigma, rel.tol = 1e-12,
                       subdivisions = 500L)$value)
    gr <- res_lib_grid(fit, d)
    g <- fit$grid$frgrid
    cells <- vapply(1:120, function(j) integrate(function(f)
      s0^exp(eta + sigma * (f - gr$frmean) / gr$frsd) * res_lib_frdens(fit, gr, f),
      g[j] + 1e-9, g[j] + 0.1 - 1e-9, rel.tol = 1e-12)$value, 0)
    sum(cells) / sum(gr$thetafr[1:120])
  }
  cases <- expand.grid(model = models, frailty = c("zero", "marginal"),
                       stringsAsFactors = FALSE)
  for (k in seq_len(nrow(cases))) {
    cs <- cases[k, ]
    fit <- res_fit(cs$model)
    eta <- unname(predict(fit, nd, type = "lp", summary = FALSE)[d, 1])
    at <- if (cs$model == "grid" && cs$frailty == "marginal") tt[2] else tt
    got <- predict(fit, nd, at, type = "hazard", frailty = cs$frailty,
                   summary = FALSE)[d, 1, ]
    want <- vapply(at, function(t) {
      up <- surv(fit, t + dlt, cs$frailty == "marginal", eta)
      lo <- surv(fit, t - dlt, cs$frailty == "marginal", eta)
      -(log(up) - log(lo)) / (2 * dlt)
    }, 0)
    expect_equal(unname(got), want, tolerance = 1e-5, info = paste(cs, collapse = " "))
  }
  # A new cluster's hazard lies below the zero-frailty one's late on (the
  # frail leave first) when the spread is wide.
  fit <- res_with_sigma(res_fit("lognormal"), 2)
  p <- predict(fit, nd, 6, type = "hazard", frailty = "marginal")
  z <- predict(fit, nd, 6, type = "hazard", frailty = "zero")
  expect_lt(p$estimate, z$estimate)
  # Without times, the hazard's default times leave out 0.
  expect_gt(min(predict(fit, type = "hazard")$time), 0)
})

test_that("newdata's grouping column is used as cluster =, with a message", {
  fit <- res_fit("lognormal")
  dat <- res_data()[c(3, 8, 9), ]
  tt <- c(1, 4)
  by_cluster <- predict(fit, dat, tt, cluster = dat$id)
  expect_message(got <- predict(fit, dat, tt),
                 "newdata's column 'id' names clusters of the fit, whose frailty draws are used \\(as cluster = newdata\\$id\\)")
  expect_identical(got, by_cluster)
  expect_identical(attr(got, "cluster"), as.character(dat$id))
  # An explicit frailty asks for a new cluster: no message.
  expect_no_message(marg <- predict(fit, dat, tt, frailty = "marginal"))
  expect_equal(marg, predict(fit, dat[c("x", "g")], tt), ignore_attr = "newdata")
  # Labels the fit has not: the column is left aside, and the message says so.
  new <- transform(dat, id = c(101, 102, 3))
  expect_message(got <- predict(fit, new, tt),
                 "column 'id' is not used \\(values such as '101', '102' are not clusters of the fit\\).*give cluster =")
  expect_equal(got, marg, ignore_attr = "newdata")
  expect_message(got <- predict(res_fit("lognormal", keep_frailties = FALSE), dat, tt),
                 "not used \\(the fit was made with keep_frailties = FALSE\\)")
})
