# Simulated data and argument lists for the sampler benchmarks.
#
# Interval-censored event times in clusters of four observations under a
# proportional-hazards model with a Weibull baseline, three standard normal
# covariates and normal cluster effects; each observation is inspected at
# about ten visits, and its event is known to lie between the last visit
# before it and the first one after it (right-censored after the last visit).
# With visits = "scheduled" every observation is inspected at the same times
# 1, 2, ..., 10, so that the interval ends, and with them the rows of the
# component curves, take at most eleven distinct values; with visits =
# "teeth" the same, and the covariates are those of the cluster (a child's,
# shared by its teeth).
# The baseline model has ncomp = 21 components: 20 log-normal survival
# curves spread over the range of the data and, as the last component, the
# Weibull curve itself.  The frailty grid is -6.0 to 6.0 by 0.1 (121 points)
# with a B-spline basis of 20 functions whose rows sum to one.
#
# bench_data(nobs) returns the data and starting values; mhfr_args() and
# mhfrln_args() turn them into the argument lists of the two samplers in the
# order of their .C interfaces.

bench_data <- function(nobs = 2000L, clussize = 4L, ncov = 3L, ncoef = 20L,
                       ncoeffr = 20L, seed = 20240601L,
                       visits = c("continuous", "scheduled", "teeth")) {
  visits <- match.arg(visits)
  stopifnot(nobs %% clussize == 0)
  set.seed(seed)
  nobs <- as.integer(nobs)
  nclus <- as.integer(nobs / clussize)
  nweight <- as.integer(ncoef)
  ncomp <- nweight + 1L

  # Event times.
  beta_true <- c(0.5, -0.3, 0.2, rep(0.1, max(0, ncov - 3)))[seq_len(ncov)]
  xmat <- matrix(rnorm(nobs * ncov), nobs, ncov)
  # "teeth": the covariates of a cluster's first observation are those of
  # all of them (a child's, shared by its teeth), and every observation is
  # seen at the same visits, so that observations of a cluster whose
  # events fall between the same two visits repeat one another.
  if (visits == "teeth")
    xmat <- xmat[rep(seq(1L, nobs, by = clussize), each = clussize), , drop = FALSE]
  b <- rnorm(nclus, 0, 0.5)
  eta <- drop(xmat %*% beta_true) + rep(b, each = clussize)
  wshape <- 1.5
  wscale <- 5
  tev <- wscale * (-log(runif(nobs)) / exp(eta))^(1 / wshape)

  # Inspection: ten visits about one time unit apart, or exactly at 1..10.
  schedule <- visits
  visits <- matrix(runif(10 * nobs, 0.6, 1.4), nobs, 10)
  for (j in 2:10) visits[, j] <- visits[, j - 1] + visits[, j]
  if (schedule != "continuous") visits <- matrix(1:10, nobs, 10, byrow = TRUE)
  nbefore <- rowSums(visits < tev)
  idx <- seq_len(nobs)
  left <- ifelse(nbefore == 0, 0, visits[cbind(idx, pmax(nbefore, 1))])
  right <- ifelse(nbefore == 10, Inf, visits[cbind(idx, pmin(nbefore + 1, 10))])

  # Component survival curves at both interval ends.
  mu <- seq(log(0.3), log(30), length.out = nweight)
  s <- 1.5 * (mu[2] - mu[1])
  surv_comp <- function(t) {
    out <- matrix(0, length(t), ncomp)
    pos <- t > 0 & is.finite(t)
    for (k in seq_len(nweight))
      out[pos, k] <- pnorm((log(t[pos]) - mu[k]) / s, lower.tail = FALSE)
    out[pos, ncomp] <- exp(-(t[pos] / wscale)^wshape)
    out[t <= 0, ] <- 1
    out[!is.finite(t), ] <- 0
    out
  }
  basleft <- surv_comp(left)
  basright <- surv_comp(right)

  # Baseline weights: a B-spline basis over the components, a second-order
  # difference penalty, identity transform, zero offset.
  wbasis <- unclass(splines::bs(seq_len(nweight), df = ncoef, intercept = TRUE))
  dim(wbasis) <- c(nweight, ncoef)
  diffpen <- function(k) {
    d <- diff(diag(k), differences = 2)
    crossprod(d) + diag(1e-6, k)
  }
  penmat <- diffpen(ncoef)

  # Frailty grid and its basis; the starting coefficients make the grid
  # distribution close to a standard normal.
  ngrid <- 121L
  frgrid <- (seq_len(ngrid) - 61) / 10
  wbasisfr <- unclass(splines::bs(frgrid, df = ncoeffr, intercept = TRUE,
                                  Boundary.knots = c(-6, 6)))
  dim(wbasisfr) <- c(ngrid, ncoeffr)
  centre <- colSums(frgrid * wbasisfr) / colSums(wbasisfr)
  # (A constant added to phifrraw leaves the grid distribution unchanged;
  # this one centres the coefficients well inside the range [-20, 20] within
  # which the sampler evaluates proposals.)
  phifrraw <- -centre^2 / 2 + 9

  # Starting frailties: kestrel's on the grid scale, harrier's on the log
  # scale with spread sigma.
  sigma <- 0.5
  frail_grid <- pmin(pmax(b / sigma, -5.9), 5.9)

  list(nobs = nobs, nclus = nclus, clussize = rep(as.integer(clussize), nclus),
       ncov = as.integer(ncov), ncoef = as.integer(ncoef), nweight = nweight,
       ncomp = ncomp, ncoeffr = as.integer(ncoeffr), ngrid = ngrid,
       xmat = xmat, basleft = basleft, basright = basright,
       wbasis = wbasis, penmat = penmat, phitrans = diag(ncoef),
       phimean = numeric(ncoef), phiraw = numeric(ncoef),
       frgrid = frgrid, wbasisfr = wbasisfr, penmatfr = diffpen(ncoeffr),
       phifrtrans = diag(ncoeffr), phifrmean = numeric(ncoeffr),
       phifrraw = phifrraw, frail_grid = frail_grid, frail_log = b,
       beta = numeric(ncov), ksilogit = qlogis(0.8), logsigma = log(sigma),
       tau = 1, taufr = 1)
}

# The save list: every fifth iteration, ended by an entry that matches no
# iteration so that the sampler's look-ahead stays inside the list.
bench_isave <- function(niter) {
  sv <- if (niter >= 5L) seq(5L, niter, by = 5L) else integer(0)
  list(isave = c(as.integer(sv), 0L), nsave = length(sv))
}

mhfr_args <- function(d, niter) {
  sv <- bench_isave(niter)
  ns <- sv$nsave
  niter <- as.integer(niter)
  list(niter = niter, isave = sv$isave, nsave = as.integer(ns),
       phiraw = d$phiraw, phitrans = d$phitrans, ncoef = d$ncoef,
       phimean = d$phimean, wbasis = d$wbasis, nweight = d$nweight,
       ncomp = d$ncomp, taufr = d$taufr, ksilogit = d$ksilogit,
       logsigma = d$logsigma, ncoeffr = d$ncoeffr, phifrtrans = d$phifrtrans,
       phifrraw = d$phifrraw, phifrmean = d$phifrmean, wbasisfr = d$wbasisfr,
       ngrid = d$ngrid, nclus = d$nclus, frail = d$frail_grid,
       frgrid = d$frgrid, clussize = d$clussize, nobs = d$nobs,
       basleft = d$basleft, basright = d$basright, xmat = d$xmat,
       ncov = d$ncov, beta = d$beta, penmat = d$penmat, penmatfr = d$penmatfr,
       tau = d$tau,
       phirawchain = double(d$ncoef * ns), phirawstep = double(d$ncoef * niter),
       phirawacc = integer(d$ncoef), tauchain = double(ns),
       ksichain = double(ns), ksistep = double(niter), ksiacc = integer(1),
       betachain = double(d$ncov * ns), betastep = double(d$ncov * niter),
       betaacc = integer(d$ncov), sigmachain = double(ns),
       sigmastep = double(niter), sigmaacc = integer(1),
       phifrrawchain = double(d$ncoeffr * ns),
       phifrrawacc = integer(d$ncoeffr),
       phifrrawstep = double(d$ncoeffr * niter), taufrchain = double(ns),
       frailchain = double(d$nclus * ns), frailstep = double(d$nclus * niter),
       frailacc = integer(d$nclus))
}

mhfrln_args <- function(d, niter) {
  sv <- bench_isave(niter)
  ns <- sv$nsave
  niter <- as.integer(niter)
  list(niter = niter, isave = sv$isave, nsave = as.integer(ns),
       phiraw = d$phiraw, phitrans = d$phitrans, ncoef = d$ncoef,
       phimean = d$phimean, wbasis = d$wbasis, nweight = d$nweight,
       ncomp = d$ncomp, ksilogit = d$ksilogit, logsigma = d$logsigma,
       nclus = d$nclus, frail = d$frail_log, clussize = d$clussize,
       nobs = d$nobs, basleft = d$basleft, basright = d$basright,
       xmat = d$xmat, ncov = d$ncov, beta = d$beta, penmat = d$penmat,
       tau = d$tau,
       phirawchain = double(d$ncoef * ns), phirawstep = double(d$ncoef * niter),
       phirawacc = integer(d$ncoef), tauchain = double(ns),
       ksichain = double(ns), ksistep = double(niter), ksiacc = integer(1),
       betachain = double(d$ncov * ns), betastep = double(d$ncov * niter),
       betaacc = integer(d$ncov), sigmachain = double(ns),
       sigmastep = double(niter), sigmaacc = integer(1),
       frailchain = double(d$nclus * ns), frailstep = double(d$nclus * niter),
       frailacc = integer(d$nclus))
}

# The starting state that the floor works on: the mixture weights, each
# observation's frailty term and the covariate product at the start.
floor_inputs <- function(d, sampler = c("kestrel", "harrier")) {
  sampler <- match.arg(sampler)
  ksi <- plogis(d$ksilogit)
  gam <- c(ksi * rep(1 / d$nweight, d$nweight), 1 - ksi)
  sigma <- exp(d$logsigma)
  if (sampler == "kestrel") {
    v <- drop(d$wbasisfr %*% d$phifrraw)
    phifr <- d$phifrraw - log(sum(exp(v)))
    thetafr <- exp(drop(d$wbasisfr %*% phifr))
    m <- sum(d$frgrid * thetafr)
    sd <- sqrt(sum((d$frgrid - m)^2 * thetafr))
    frterm <- rep(sigma * (d$frail_grid - m) / sd, d$clussize)
  } else {
    frterm <- rep(d$frail_log, d$clussize)
  }
  list(gam = gam, frterm = frterm)
}
