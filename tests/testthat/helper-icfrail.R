# Fixtures for the front-end tests: simulated clustered, interval-censored
# data from a known model, and small fits shared between test files.

# Cluster i has frailty b_i ~ N(0, sigma^2); observation j of it has the
# event at T with S(t) = exp(-(t / 5)^1.5 exp(beta1 x1 + beta2 x2 + b_i)),
# seen at check-ups at times 1, 2, ..., visits: the interval is (last
# check-up before T or 0, first at or after T or NA].
icf_sim <- function(nclus = 40, size = 3, beta = c(0.5, -0.5), sigma = 0.6,
                    visits = 10, seed = 1) {
  icf_with_seed(seed, {
    id <- rep(seq_len(nclus), each = size)
    n <- length(id)
    x1 <- rnorm(n)
    x2 <- rbinom(n, 1, 0.5)
    b <- rnorm(nclus, 0, sigma)[id]
    time <- 5 * (rexp(n) / exp(beta[1] * x1 + beta[2] * x2 + b))^(1 / 1.5)
    check <- seq_len(visits)
    left <- vapply(time, function(t) max(c(0, check[check < t])), 0)
    right <- vapply(time, function(t) {
      after <- check[check >= t]
      if (length(after)) min(after) else NA_real_
    }, 0)
    data.frame(id = id, x1 = x1, x2 = x2, left = left, right = right)
  })
}

# Evaluates 'code' after set.seed(seed) and puts the caller's stream back.
icf_with_seed <- function(seed, code) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv())
          else assign(".Random.seed", old, globalenv()))
  set.seed(seed)
  code
}

icf_formula <- Surv(left, right, type = "interval2") ~ x1 + x2 + cluster(id)

# The laws with a frailty (every law but the model without one).
icf_frailty_laws <- function()
  names(icf_laws)[vapply(icf_laws, function(law) law$frailties, NA)]

# Small fits, made once per test run; the model without frailty is fitted
# to the same rows without the grouping term.
.icf_fixtures <- new.env()
icf_formula_none <- Surv(left, right, type = "interval2") ~ x1 + x2

icf_small_fit <- function(frailty = "lognormal") {
  key <- paste0("fit_", frailty)
  if (is.null(.icf_fixtures[[key]]))
    .icf_fixtures[[key]] <- if (icf_law(frailty)$frailties)
      icfrail(icf_formula, data = icf_sim(), frailty = frailty,
              chains = 2, iter = 600, seed = 11, quiet = TRUE)
    else icfrail(icf_formula_none, data = icf_sim(), frailty = frailty,
                 chains = 2, iter = 600, seed = 11, quiet = TRUE)
  .icf_fixtures[[key]]
}

# The parts of a fit that must agree bit for bit between two runs.
icf_draws_of <- function(fit) {
  lapply(fit$chains, function(ch)
    ch[intersect(names(ch), c("beta", "sigma", "ksi", "tau", "taufr", "phiraw",
                               "phifrraw", "frail", "accepted", "steps",
                               "uniform_seed", "logpost_start"))])
}

# The Weibull anchor's draws in a default fit of the law: its law table says
# whether the default sampler moves the anchor (anchor_moves) or holds it.
icf_anchor_pars <- function(frailty) {
  if (is.null(icf_law(frailty)$anchor_moves)) character(0)
  else c("anchor_mu", "anchor_scale")
}
