# Chains of the sampler entries on problems whose posterior is known without
# a sampler, and their comparison with it in units of Monte Carlo error
# (test-scale-priors.R, test-interweave.R).

sp_seed <- function(lib, seed) {
  set.seed(seed)
  .C("uniformseed_", icfrail:::icf_draw_uniform_seed(), PACKAGE = lib)
}

sp_run <- function(sampler, values, options, seed) {
  lib <- if (sampler == "mhfr_") "kestrel" else "harrier"
  sp_seed(lib, seed)
  inputs <- icfrail:::icf_sampler_inputs(sampler, values)
  if (sampler == "mhfr_") .Call(icfrail:::K_icf_mhfr_entry, inputs, options)
  else .Call(icfrail:::H_icf_mhfrln_entry$address, inputs, options)
}

# Draws x chains matrices of f(result of one chain) over seeds.
sp_chains <- function(sampler, values, options, f, seeds = 1:2)
  sapply(seeds, function(s) f(sp_run(sampler, values, options, s)))

# The differences of two samplers' means of each column in units of their
# joint Monte Carlo error; a, b: lists of draws x column matrices, one per
# chain.
sp_chain_z <- function(a, b) {
  sapply(colnames(a[[1L]]), function(m) {
    x <- sapply(a, function(ch) ch[, m])
    y <- sapply(b, function(ch) ch[, m])
    (mean(x) - mean(y)) /
      sqrt(posterior::mcse_mean(x)^2 + posterior::mcse_mean(y)^2)
  })
}

sp_z <- function(draws, truth)
  (mean(draws) - truth) / posterior::mcse_mean(draws)

# phi = u - log(sum(exp(wbasis u))), u = phitrans phiraw (phimean 0): the
# standardised coefficients, one row per draw.
sp_quad <- function(raw, wbasis) {
  phi <- raw - log(rowSums(exp(raw %*% t(wbasis))))
  rowSums(phi^2)
}

sp_no_data <- function(sampler, niter = 60000L, nclus = 5L) {
  isave <- seq.int(niter %/% 3L * 2L, niter, by = 2L)
  v <- list(niter = niter, isave = c(isave, 0L), nsave = length(isave),
            phiraw = c(0, 0), phitrans = diag(2), ncoef = 2L,
            phimean = c(0, 0), wbasis = diag(2), nweight = 2L, ncomp = 3L,
            ksilogit = 0, logsigma = log(0.5), nclus = nclus,
            frail = rep(0, nclus), clussize = rep(0L, nclus), nobs = 0L,
            basleft = double(0), basright = double(0), xmat = double(0),
            ncov = 1L, beta = 0, penmat = diag(2), tau = 1)
  if (sampler == "mhfr_") {
    g <- (-60:60) / 10
    # A hat basis whose rows sum to one, so that the grid masses do.
    hat <- cbind(pmax(0, -g / 6), 1 - abs(g) / 6, pmax(0, g / 6))
    v <- c(v, list(taufr = 1, ncoeffr = 3L, phifrtrans = diag(3),
                   phifrraw = c(-8.5, 0, -8.5), phifrmean = rep(0, 3),
                   wbasisfr = hat, ngrid = 121L, frgrid = g,
                   penmatfr = diag(3)))
  }
  v
}

# Eight clusters of two with a fixed baseline survival exp(-t): one
# component curve in both mixture slots, so that ksi has no effect, no
# baseline coefficients and no covariates.  The sampler moves sigma and the
# frailties (and ksi and tau, which the likelihood ignores).
sp_fixed_baseline <- function(niter) {
  set.seed(3)
  nclus <- 8L
  f <- rnorm(nclus, 0, 0.8)
  t <- rexp(2L * nclus) / exp(rep(f, each = 2L))
  left <- floor(2 * t) / 2
  right <- ifelse(left >= 2, Inf, left + 0.5)
  sl <- exp(-left)
  sr <- exp(-right)
  isave <- seq.int(niter %/% 3L + 1L, niter, by = 2L)
  list(niter = niter, isave = c(isave, 0L), nsave = length(isave),
       phiraw = double(0), phitrans = double(0), ncoef = 0L,
       phimean = double(0), wbasis = double(0), nweight = 1L, ncomp = 2L,
       ksilogit = 0, logsigma = 0, nclus = nclus, frail = rep(0, nclus),
       clussize = rep(2L, nclus), nobs = 2L * nclus,
       basleft = c(sl, sl), basright = c(sr, sr), xmat = double(0),
       ncov = 0L, beta = double(0), penmat = double(0), tau = 1)
}

# Whether draws x agree with the distribution function cdf: the fractions
# below three quantiles, within 4.5 Monte Carlo errors from their effective
# sample size.
expect_marginal <- function(x, cdf, label) {
  p <- cdf(x)
  for (q in c(0.1, 0.5, 0.9)) {
    below <- as.double(p < q)
    se <- sqrt(q * (1 - q) / posterior::ess_basic(below))
    expect_lt(abs(mean(below) - q) / se, 4.5, label = paste(label, "at", q))
  }
}
