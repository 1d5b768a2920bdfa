# strata(): a baseline of its own per stratum, coefficients and frailties
# shared.  The compiled chains' log posterior and the front end's per-row
# baseline are checked against the model's arithmetic written out here; the
# refusals as a table; a small fit through its outputs.

# The weights gam = (ksi theta, 1 - ksi) of raw coefficients p and logit
# ksi k, theta the softmax of wbasis phi with phi = phimean + phitrans p
# shifted so that exp(wbasis phi) sums to one; and phi itself.
st_weights <- function(p, k, a) {
  nw <- a$nweight
  wb <- matrix(a$wbasis, nw)
  phi <- a$phimean + drop(matrix(a$phitrans, a$ncoef) %*% p)
  phi <- phi - log(sum(exp(drop(wb %*% phi))))
  e <- exp(drop(wb %*% phi))
  ksi <- 1 / (1 + exp(-k))
  list(gam = c(ksi * e / sum(e), 1 - ksi), phi = phi, ksi = ksi)
}

# log(S0(l)^r - S0(r)^r) per row under gam.
st_loglik_rows <- function(gam, a, r) {
  sl <- drop(matrix(a$basleft, a$nobs) %*% gam)
  sr <- drop(matrix(a$basright, a$nobs) %*% gam)
  log(sl^r - sr^r)
}

# The prior terms of one stratum's baseline up to a constant: tau's gamma
# (shape, rate) with phi's Gaussian of precision tau penmat, and ksi's
# log(ksi (1 - ksi)).
st_prior_terms <- function(tau, w, a, shape, rate) {
  quad <- sum(w$phi * drop(matrix(a$penmat, a$ncoef) %*% w$phi))
  (a$ncoef / 2 + shape - 1) * log(tau) - (quad / 2 + rate) * tau +
    log(w$ksi) + log(1 - w$ksi)
}

st_stratified <- function(inputs, stratum, phiraw, tau, ksilogit) {
  inputs$nstrata <- 2L
  inputs$stratum <- as.integer(stratum)
  inputs$phiraw <- as.double(phiraw)
  inputs$tau <- as.double(tau)
  inputs$ksilogit <- as.double(ksilogit)
  inputs
}

test_that("the chains' log posterior gives each row its own stratum's baseline", {
  prior <- c(shape = 2, rate = 0.5)
  # sigma's half-normal prior keeps the grid case's tiny sigma from
  # swamping the difference.
  opt <- list(prior_tau = unname(prior), prior_sigma_family = "half-normal",
              prior_sigma = c(1, 1))
  p1 <- c(0.3, -0.2, 0.1)
  p2 <- c(-0.4, 0.5, 0.2)
  cases <- list(
    lognormal = local({
      fx <- mln_fixture(clussize = c(4L, 3L, 5L), ncov = 1L,
                        start = list(frail = c(0.3, -0.2, 0.1)))
      a <- fx$args
      list(sampler = "mhfrln_", inputs = entry_inputs("mhfrln_", a),
           r = exp(rep(a$frail, a$clussize) + drop(matrix(a$xmat, a$nobs) %*% a$beta)))
    }),
    # A negligible sigma makes the grid model's frailty terms 0 to 1e-13.
    grid = local({
      fx <- mhfr_fixture(clussize = c(5L, 3L, 4L), ncov = 1L)
      a <- mhfr_args(fx, 1L, logsigma = -25, beta = 0.4)
      list(sampler = "mhfr_", inputs = entry_inputs("mhfr_", a),
           r = exp(drop(matrix(a$xmat, a$nobs) %*% a$beta)))
    }))
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    a <- cs$inputs
    a$niter <- 1L
    a$nsave <- 0L
    stratum <- rep_len(c(1L, 2L, 2L), a$nobs)
    one <- a
    one$phiraw <- p1
    one$tau <- 1.5
    one$ksilogit <- -0.3
    two <- st_stratified(a, stratum, c(p1, p2), c(1.5, 0.7), c(-0.3, 0.8))
    got <- call_entry(cs$sampler, two, opt)$logpost_start -
      call_entry(cs$sampler, one, opt)$logpost_start
    w1 <- st_weights(p1, -0.3, a)
    w2 <- st_weights(p2, 0.8, a)
    ll1 <- st_loglik_rows(w1$gam, a, cs$r)
    ll2 <- st_loglik_rows(w2$gam, a, cs$r)
    want <- sum((ll2 - ll1)[stratum == 2L]) +
      st_prior_terms(0.7, w2, a, prior[["shape"]], prior[["rate"]])
    expect_equal(got, want, tolerance = 1e-10, label = nm)
  }
})

test_that("the entries refuse strata that do not match their counts", {
  fx <- mln_fixture()
  a <- entry_inputs("mhfrln_", fx$args)
  n <- a$nobs
  ok <- st_stratified(a, rep(1:2, length.out = n), rep(0, 2 * a$ncoef),
                      c(1, 1), c(0, 0))
  cases <- list(
    list(list(stratum = rep(3L, n)), "'stratum' must hold strata in 1..nstrata .*entry 1 does not"),
    list(list(stratum = c(NA, rep(1L, n - 1L))), "'stratum' must hold strata in 1..nstrata"),
    list(list(stratum = rep(1L, n - 1L)), "'stratum' has length"),
    list(list(stratum = rep(1, n)), "'stratum' must be integer"),
    list(list(nstrata = 0L), "'nstrata' is 0; it must be at least 1"),
    list(list(tau = 1), "'tau' has length 1, not 2"),
    list(list(phiraw = rep(0, a$ncoef)), "'phiraw' has length"),
    list(list(ksilogit = c(0, 0, 0)), "'ksilogit' has length 3, not 2"))
  for (cs in cases) {
    bad <- ok
    bad[names(cs[[1]])] <- cs[[1]]
    expect_error(call_entry("mhfrln_", bad), cs[[2]])
  }
  bad <- a
  bad$stratum <- rep(1L, n)
  expect_error(call_entry("mhfrln_", bad), "'stratum' needs 'nstrata'")
})

# Two strata of different baseline shapes, clusters spanning both.
st_data <- local({
  d <- icf_sim(nclus = 24, size = 4, seed = 8)
  d$kind <- rep(c("molar", "molar", "incisor", "incisor"), 24)
  d
})
st_formula <- Surv(left, right, type = "interval2") ~ x1 + x2 + strata(kind) +
  cluster(id)
st_fit <- function(frailty = "lognormal", ...)
  icfrail(st_formula, data = st_data, frailty = frailty, chains = 2, iter = 300,
          seed = 5, quiet = TRUE, ...)

test_that("a stratified fit draws a baseline per stratum, named by its level", {
  for (law in c("lognormal", "grid")) {
    fit <- st_fit(law)
    ch <- fit$chains[[1]]
    expect_identical(colnames(ch$tau), c("tau[incisor]", "tau[molar]"))
    expect_identical(colnames(ch$ksi), c("ksi[incisor]", "ksi[molar]"))
    expect_identical(ncol(ch$phiraw), 2L * fit$components$ncoef)
    expect_identical(colnames(ch$phiraw)[fit$components$ncoef + 1L], "phiraw[molar,1]")
    vars <- posterior::variables(posterior::as_draws(fit))
    expect_true(all(c("tau[incisor]", "ksi[molar]") %in% vars))
    # The same draws on one thread and on two, and with strata() written
    # with its package.
    expect_identical(icf_draws_of(fit), icf_draws_of(st_fit(law, threads = 2)))
    f <- Surv(left, right, type = "interval2") ~ x1 + x2 +
      survival::strata(kind) + cluster(id)
    expect_identical(icf_draws_of(fit), icf_draws_of(icfrail(
      f, data = st_data, frailty = law, chains = 2, iter = 300, seed = 5,
      quiet = TRUE)))
  }
})

test_that("the front end's cluster likelihoods use each row's stratum's baseline", {
  fit <- st_fit("lognormal")
  draws <- c(1L, 150L, 300L)
  e <- icfrail:::icf_hazard_ends(fit, draws)
  comp <- fit$components
  phiraw <- icfrail:::icf_pooled(fit, "phiraw")[draws, , drop = FALSE]
  ksi <- icfrail:::icf_pooled(fit, "ksi")[draws, , drop = FALSE]
  beta <- icfrail:::icf_pooled(fit, "beta_scaled")[draws, , drop = FALSE]
  st <- fit$strata$index
  # Each row's components, the last its stratum's own Weibull anchor at
  # the draw.
  mu <- icfrail:::icf_pooled(fit, "anchor_mu")[draws, , drop = FALSE]
  sc <- icfrail:::icf_pooled(fit, "anchor_scale")[draws, , drop = FALSE]
  lt <- log(fit$data$left / comp$time_scale)
  a <- list(nweight = comp$nweight, ncoef = comp$ncoef, wbasis = comp$wbasis,
            phimean = comp$phimean, phitrans = comp$phitrans)
  for (d in seq_along(draws)) {
    left <- cbind(pnorm(outer(lt, comp$mu, "-") / comp$s, lower.tail = FALSE),
                  exp(-exp((lt - mu[d, st]) / sc[d, st])))
    s0 <- numeric(fit$nobs)
    for (k in 1:2) {
      p <- phiraw[d, (k - 1) * comp$ncoef + seq_len(comp$ncoef)]
      w <- st_weights(p, qlogis(ksi[d, k]), a)
      s0[st == k] <- drop(left[st == k, ] %*% w$gam)
    }
    r <- exp(drop(fit$data$xs %*% beta[d, ]))
    expect_equal(e$hl[d, ], -log(s0) * r, tolerance = 1e-10)
  }
  ll <- loglik_clusters(fit)
  expect_identical(dim(ll), c(300L, fit$nclus))
  expect_true(all(is.finite(ll)))
})

test_that("summary, predict, plot and tidy show the strata", {
  fit <- st_fit("grid")
  out <- paste(utils::capture.output(print(fit)), collapse = "\n")
  expect_match(out, "A baseline per stratum of strata\\(kind\\): incisor \\(48\\), molar \\(48\\)")
  expect_match(out, "tau\\[molar\\]")
  p <- predict(fit, times = c(0, 2, 4))
  expect_identical(attr(p, "labels"), c("centre, incisor", "centre, molar"))
  # A row's prediction is its own stratum's.
  nd <- data.frame(x1 = 0, x2 = 0, kind = c("molar", "incisor", "molar"))
  q <- predict(fit, newdata = nd, times = 2, frailty = "zero", summary = FALSE)
  expect_identical(q[, 1, ], q[, 3, ])
  expect_false(identical(q[, 1, ], q[, 2, ]))
  s0 <- icfrail:::icf_baseline_draws(fit, 2, 2L)[, 1]
  x <- (c(0, 0) - fit$design$center) / fit$design$scale
  eta <- drop(icfrail:::icf_pooled(fit, "beta_scaled") %*% x)
  expect_equal(q[, 1, 1], s0^exp(eta), tolerance = 1e-12)
  # Each stratum's hazard is minus the slope of its log survival (its own
  # anchor's density among the components').
  for (k in 1:2) {
    h <- predict(fit, newdata = nd[k, ], times = 2, type = "hazard",
                 frailty = "zero", summary = FALSE)[, 1, 1]
    sv <- predict(fit, newdata = nd[k, ], times = 2 + c(-1, 1) * 1e-5,
                  frailty = "zero", summary = FALSE)[, 1, ]
    expect_equal(h, (log(sv[, 1]) - log(sv[, 2])) / 2e-5, tolerance = 1e-6)
  }
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  pl <- plot(fit, type = "survival", times = c(0, 2, 4))
  expect_identical(max(pl$row), 2L)
  td <- tidy(fit, effects = c("fixed", "baseline"))
  expect_identical(td$term[td$effect == "baseline"],
                   c("ksi[incisor]", "ksi[molar]", "tau[incisor]", "tau[molar]",
                     outer(c("[incisor]", "[molar]"), icf_anchor_pars(fit$frailty),
                           function(s, p) paste0(p, s))))
})

test_that("predict() refuses new data without a known stratum, naming it", {
  fit <- st_fit("lognormal")
  cases <- list(
    list(data.frame(x1 = 0, x2 = 0), "no column 'kind'; the fit has a baseline per stratum of 'strata\\(kind\\)'"),
    list(data.frame(x1 = 0, x2 = 0, kind = c("molar", "canine")),
         "the stratum 'canine' of 'strata\\(kind\\)' \\(row 2\\) is not one of the fit's: 'incisor', 'molar'"),
    list(data.frame(x1 = 0, x2 = 0, kind = c(NA, "molar")),
         "missing strata of 'strata\\(kind\\)' in row 1"))
  for (cs in cases)
    expect_error(predict(fit, newdata = cs[[1]], times = 1), cs[[2]])
})

test_that("strata() terms that cannot give a baseline per stratum are refused", {
  d <- st_data
  d$one <- "all"
  d$rare <- ifelse(seq_len(nrow(d)) <= 4L, "r", "c")
  d$rare_right <- d$right
  d$kind_na <- replace(d$kind, c(3L, 7L), NA)
  d$rc <- ifelse(is.na(d$right), "censored", "seen")
  f <- function(rhs) stats::as.formula(paste(
    "Surv(left, right, type = 'interval2') ~", rhs), env = globalenv())
  cases <- list(
    list("x1 + strata(one) + cluster(id)",
         "the term 'strata\\(one\\)' has one level \\(all\\) among the usable rows; strata\\(\\) needs two levels or more"),
    list("x1 + strata(rc) + cluster(id)",
         "the stratum censored of 'strata\\(rc\\)' has no event"),
    list("x1 + strata(kind_na) + cluster(id)",
         "missing strata in 'strata\\(kind_na\\)' in rows 3, 7"),
    list("x1 + kind + strata(kind) + cluster(id)",
         "the variable 'kind' is both in 'strata\\(kind\\)' and a covariate"),
    list("x1 * strata(kind) + cluster(id)",
         "the term 'strata\\(kind\\)' appears inside the interaction 'x1:strata\\(kind\\)'"),
    list("x1 + strata(kind) + strata(one) + cluster(id)",
         "has more than one strata\\(\\) term \\(strata\\(kind\\), strata\\(one\\)\\)"))
  for (cs in cases)
    expect_error(icfrail(f(cs[[1]]), data = d, chains = 1, iter = 30, seed = 1,
                         quiet = TRUE),
                 paste0("^icfrail\\(\\): 'formula': ", cs[[2]]), label = cs[[1]])
  expect_warning(icfrail(f("x1 + strata(rare) + cluster(id)"), data = d, chains = 1,
                         iter = 30, seed = 1, quiet = TRUE),
                 "^icfrail\\(\\): the stratum r of 'strata\\(rare\\)' has [0-9] events; its own baseline rests largely on its prior$")
})

test_that("strata() without a grouping term is the model without frailty, a baseline per stratum", {
  f <- Surv(left, right, type = "interval2") ~ x1 + x2 + strata(kind)
  fit <- icfrail(f, data = st_data, chains = 2, iter = 300, seed = 5, quiet = TRUE)
  expect_identical(fit$frailty, "none")
  expect_identical(colnames(fit$chains[[1]]$ksi), c("ksi[incisor]", "ksi[molar]"))
  expect_null(fit$chains[[1]]$sigma)
  out <- paste(utils::capture.output(print(fit)), collapse = "\n")
  expect_match(out, "no grouping term.*\nA baseline per stratum of strata\\(kind\\)")
  p <- predict(fit, newdata = data.frame(x1 = 0, x2 = 0, kind = c("molar", "incisor")),
               times = 2, frailty = "zero", summary = FALSE)
  expect_false(identical(p[, 1, 1], p[, 2, 1]))
})
