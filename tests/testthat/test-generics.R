# The model generics of stats and nlme, broom's tidy() and glance(), on
# both frailty laws: a value with a meaning, or an error saying why.

test_that("every generic gives a value or a clear error on both laws", {
  cases <- list(
    confint = function(f) confint(f), terms = function(f) terms(f),
    formula = function(f) formula(f), model.frame = function(f) model.frame(f),
    model.matrix = function(f) model.matrix(f), nobs = function(f) nobs(f),
    fitted = function(f) fitted(f), residuals = function(f) residuals(f),
    deviance = function(f) deviance(f), ranef = function(f) ranef(f),
    VarCorr = function(f) VarCorr(f), tidy = function(f) tidy(f),
    glance = function(f) glance(f))
  for (frailty in c("lognormal", "grid")) {
    fit <- icf_small_fit(frailty)
    for (m in names(cases)) {
      v <- cases[[m]](fit)
      expect_false(is.null(v), label = paste(m, frailty))
    }
    expect_error(df.residual(fit), "no residual degrees of freedom.*p_loo")
  }
})

test_that("each generic's value has the fit's own sizes and names", {
  # icf_sim(): 120 observations in 40 clusters, coefficients x1 and x2.
  checks <- list(
    confint = function(f, v) identical(dimnames(v), list(c("x1", "x2"), c("2.5 %", "97.5 %"))) &&
      all(v[, 1] < v[, 2]),
    formula = function(f, v) identical(deparse(v), deparse(icf_formula)),
    model.frame = function(f, v) nrow(v) == 120L,
    model.matrix = function(f, v) identical(dim(v), c(120L, 2L)) &&
      identical(colnames(v), c("x1", "x2")) &&
      isTRUE(all.equal(unname(v[, "x1"]), model.frame(f)$x1)),
    nobs = function(f, v) identical(v, 120L),
    fitted = function(f, v) length(v) == 120L && all(is.finite(v)),
    residuals = function(f, v) NROW(v) == 120L,
    deviance = function(f, v) length(v) == 1L && is.finite(v) && v > 0,
    ranef = function(f, v) nrow(v) == 40L && all(v$lower <= v$mean & v$mean <= v$upper),
    VarCorr = function(f, v) "sigma" %in% rownames(v) && v["sigma", "mean"] > 0,
    tidy = function(f, v) identical(v$term, c("x1", "x2")),
    glance = function(f, v) v$nobs == 120L && v$nclus == 40L && v$chains == 2L)
  for (frailty in c("lognormal", "grid")) {
    fit <- icf_small_fit(frailty)
    for (m in names(checks))
      expect_true(checks[[m]](fit, get(m)(fit)), label = paste(m, frailty))
  }
})

test_that("a fit without covariates has no coefficient rows, and the rest still works", {
  none <- icfrail(Surv(left, right, type = "interval2") ~ cluster(id),
                  data = icf_sim(nclus = 20, size = 2), chains = 1, iter = 200,
                  seed = 1, quiet = TRUE)
  expect_identical(dim(confint(none)), c(0L, 2L))
  expect_identical(nrow(tidy(none)), 0L)
  expect_identical(tidy(none, effects = "ran_pars")$term, "sigma")
  expect_identical(dim(model.matrix(none)), c(40L, 0L))
  expect_equal(unname(fitted(none, frailty = FALSE)), rep(0, 40))
})

test_that("confint gives posterior quantiles of the named parameters", {
  fit <- icf_small_fit()
  df <- as.data.frame(fit, pars = c("beta", "sigma", "frail"))
  ci <- confint(fit)
  expect_identical(dimnames(ci), list(c("x1", "x2"), c("2.5 %", "97.5 %")))
  expect_equal(ci["x2", ], quantile(df$x2, c(0.025, 0.975)), ignore_attr = TRUE)
  ci <- confint(fit, c("sigma", "frail[3]", "x1"), level = 0.8)
  expect_identical(colnames(ci), c("10 %", "90 %"))
  expect_equal(ci["frail[3]", ], quantile(df$`frail[3]`, c(0.1, 0.9)), ignore_attr = TRUE)
  expect_identical(rownames(confint(fit, 2)), "x2")
  expect_error(confint(fit, "gamma"), "'parm': no parameter gamma")
  expect_error(confint(fit, 3), "'parm': numbers must lie between 1 and 2")
  expect_error(confint(fit, level = 1.5), "'level'")
})

test_that("model.frame, terms and model.matrix come from the fit when the data are gone", {
  fit <- local({
    d <- icf_sim(nclus = 12, size = 2)
    d$g <- factor(rep(c("a", "b", "c"), length.out = nrow(d)))
    icfrail(Surv(left, right, type = "interval2") ~ x1 + g + cluster(id),
            data = d[24:1, ], chains = 1, iter = 100, seed = 1, quiet = TRUE)
  })
  d <- icf_sim(nclus = 12, size = 2)[24:1, ]
  mf <- model.frame(fit)
  expect_identical(rownames(mf), rownames(d))
  expect_identical(names(mf)[1], "Surv(left, right, type = \"interval2\")")
  expect_s3_class(mf[[1]], "Surv")
  expect_equal(mf$x1, d$x1)
  expect_identical(attr(terms(fit), "term.labels"), c("x1", "g", "cluster(id)"))
  expect_identical(formula(fit), Surv(left, right, type = "interval2") ~ x1 + g + cluster(id),
                   ignore_attr = TRUE)
  x <- model.matrix(fit)
  expect_identical(colnames(x), c("x1", "gb", "gc"))
  expect_identical(rownames(x), rownames(d))
  expect_equal(unname(x[, "x1"]), d$x1)
  expect_equal(unname(x[, "gc"]), as.numeric(mf$g == "c"))
})

test_that("terms expand a '.' of the formula as the fit did, with the user's response", {
  d <- icf_sim(nclus = 12, size = 2)
  fit <- icfrail(Surv(left, right, type = "interval2") ~ . - id + cluster(id),
                 data = d, chains = 1, iter = 100, seed = 1, quiet = TRUE)
  tt <- terms(fit)
  expect_identical(attr(tt, "term.labels"), c("x1", "x2", "cluster(id)"))
  expect_identical(tt[[2]], quote(Surv(left, right, type = "interval2")))
  expect_identical(names(model.frame(fit))[1], "Surv(left, right, type = \"interval2\")")
})

test_that("fitted gives posterior mean linear predictors, with or without the cluster's term", {
  fit <- icf_small_fit()
  d <- icf_sim()
  x <- as.matrix(d[c("x1", "x2")])
  centred <- sweep(x, 2, fit$design$center)
  expect_equal(unname(fitted(fit, frailty = FALSE)), drop(centred %*% coef(fit)))
  expect_identical(names(fitted(fit)), rownames(d))
  frail <- colMeans(as.data.frame(fit, pars = "frail")[-(1:3)])
  expect_equal(unname(fitted(fit)),
               drop(centred %*% coef(fit)) + unname(frail[paste0("frail[", d$id, "]")]))
  expect_error(fitted(fit, type = "hazard"),
               "fitted(): 'type' must be one of \"lp\" or \"risk\", not \"hazard\"",
               fixed = TRUE)
})

test_that("Cox-Snell residual intervals hold the posterior mean cumulative hazards at the ends", {
  fit <- icf_small_fit("grid")
  d <- icf_sim()
  r <- residuals(fit)
  expect_s3_class(r, "Surv")
  expect_identical(attr(r, "type"), "interval")
  m <- as.matrix(r)
  open <- is.na(d$right)
  expect_identical(unname(m[open, "status"]), rep(0, sum(open)))
  expect_true(all(m[d$left == 0, "time1"] == 0))
  # Row 2 (cluster 1), through prediction's own survival arithmetic.
  h <- predict(fit, d[2, ], times = c(d$left[2], d$right[2]), type = "cumhaz",
               cluster = d$id[2])$estimate
  expect_equal(unname(m[2, c("time1", "time2")]), h)
  expect_error(residuals(fit, type = "martingale"), "only \"coxsnell\"")
})

test_that("deviance is the posterior mean of -2 log L with the frailties integrated out", {
  fit <- icf_small_fit()
  ll <- rowSums(loglik_clusters(fit))
  dev <- deviance(fit)
  expect_true(is.finite(dev))
  # Jensen: the mean of -2 log L lies between its extremes and above -2 log mean L.
  expect_true(dev >= -2 * max(ll) && dev <= -2 * min(ll))
  expect_gt(dev, -2 * (max(ll) + log(mean(exp(ll - max(ll))))))
  # The value itself, on a short log-normal fit: each draw's log likelihood
  # is the sum over clusters of log integral prod p_j(b) N(b; 0, sigma^2) db,
  # here by integrate() over the library's own likelihood terms.
  small <- icfrail(Surv(left, right, type = "interval2") ~ x + g + cluster(id),
                   data = res_data(), chains = 1, iter = 12, seed = 5, quiet = TRUE)
  sigma <- res_draws(small, "sigma")
  per_draw <- vapply(seq_along(sigma), function(d) sum(vapply(seq_len(small$nclus), function(c) {
    j <- which(small$data$cluster == c)
    lik <- function(b) vapply(b, function(v) exp(sum(lib_loglik(small, d, j, v))), 0)
    log(integrate(function(b) lik(b) * dnorm(b, 0, sigma[d]), -12 * sigma[d], 12 * sigma[d],
                  rel.tol = 1e-10, subdivisions = 500L)$value)
  }, 0)), 0)
  expect_equal(deviance(small), mean(-2 * per_draw), tolerance = 1e-8)
})

test_that("ranef and VarCorr summarise the clusters' frailty terms and their spread", {
  fit <- icf_small_fit()
  re <- ranef(fit, level = 0.9)
  frail <- as.data.frame(fit, pars = "frail")[-(1:3)]
  expect_identical(re$cluster, as.character(sort(unique(icf_sim()$id))))
  expect_equal(re$mean, unname(colMeans(frail)))
  expect_equal(re$upper, unname(apply(frail, 2, quantile, 0.95)))
  expect_identical(re$size, rep(3L, 40))
  vc <- VarCorr(fit)
  sigma <- as.data.frame(fit)$sigma
  expect_equal(vc["sigma", "mean"], mean(sigma))
  expect_equal(vc["sigma^2", "median"], median(sigma^2))
  expect_output(print(vc), "log-normal frailty; 95% interval")
  bare <- icfrail(icf_formula, data = icf_sim(nclus = 10), chains = 1, iter = 50,
                  seed = 1, quiet = TRUE, keep_frailties = FALSE)
  expect_error(ranef(bare), "keep_frailties = FALSE")
  expect_error(residuals(bare), "keep_frailties = FALSE")
  expect_error(predict(bare, cluster = "1"), "'cluster': .*keep_frailties = FALSE")
})

test_that("broom's tidy gives one row per coefficient with estimate, sd and interval", {
  skip_if_not_installed("broom")
  for (frailty in c("lognormal", "grid")) {
    fit <- icf_small_fit(frailty)
    t <- broom::tidy(fit)
    expect_identical(t$term, c("x1", "x2"))
    expect_equal(t$estimate, unname(coef(fit)))
    expect_equal(t$std.error, unname(sqrt(diag(vcov(fit)))))
    expect_equal(cbind(t$conf.low, t$conf.high), unname(confint(fit)))
    # The same from the draws themselves: mean, sd and the 2.5% and 97.5%
    # quantiles of each coefficient's pooled draws.
    b <- rbind(fit$chains[[1]]$beta, fit$chains[[2]]$beta)
    expect_equal(t$estimate, unname(colMeans(b)), tolerance = 1e-12)
    expect_equal(t$std.error, unname(apply(b, 2, sd)), tolerance = 1e-12)
    expect_equal(t$conf.low, unname(apply(b, 2, quantile, 0.025)), tolerance = 1e-12)
    expect_equal(t$conf.high, unname(apply(b, 2, quantile, 0.975)), tolerance = 1e-12)
    all <- broom::tidy(fit, effects = c("fixed", "ran_pars", "ran_vals"),
                       conf.int = FALSE, exponentiate = TRUE)
    expect_identical(all$effect, rep(c("fixed", "ran_pars", "ran_vals"), c(2, 1, 40)))
    expect_equal(all$estimate[1], mean(exp(fit$chains[[1]]$beta[, 1]) / 2 +
                                         exp(fit$chains[[2]]$beta[, 1]) / 2))
    expect_false("conf.low" %in% names(all))
    g <- broom::glance(fit)
    expect_identical(nrow(g), 1L)
    expect_identical(g$nobs, 120L)
    expect_equal(g$rhat_max, max(summary(fit, lpml = FALSE)$table$Rhat))
  }
  expect_error(tidy(fit, effects = "random"), "'effects' must be among")
})

test_that("predict for an existing cluster uses that cluster's frailty draws", {
  fit <- icf_small_fit()
  nd <- data.frame(x1 = c(0, 1), x2 = c(1, 0))
  times <- c(2, 5)
  zero <- predict(fit, nd, times = times, frailty = "zero", summary = FALSE)
  b <- as.data.frame(fit, pars = "frail")
  own <- predict(fit, nd, times = times, cluster = "7", summary = FALSE)
  expect_equal(own, zero^exp(b$`frail[7]`))
  mixed <- predict(fit, nd, times = times, cluster = c("7", "9"))
  expect_identical(attr(mixed, "frailty"), "cluster")
  expect_identical(attr(mixed, "cluster"), c("7", "9"))
  expect_equal(mixed$estimate[mixed$row == 2],
               colMeans(zero[, 2, ]^exp(b$`frail[9]`)))
  expect_error(predict(fit, nd, cluster = "zz"), "'cluster': no cluster 'zz'")
  expect_error(predict(fit, nd, cluster = c("1", "2", "3")), "one per row of 'newdata' \\(2\\)")
  # Fewer labels than rows, but more than one, are refused, not recycled.
  nd4 <- nd[c(1, 2, 1, 2), ]
  expect_error(predict(fit, nd4, cluster = c("7", "9")), "one per row of 'newdata' \\(4\\)")
  expect_error(predict(fit, nd4, cluster = c("7", "9", "7")), "one per row of 'newdata' \\(4\\)")
})
