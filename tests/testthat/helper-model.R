# Helpers for the tests of the model routines: calls through .C into one
# library by name, plain-R references that add and multiply in the libraries'
# own order, and a small model fixture with the argument lists of both
# samplers built from it.

# .C into one library, by name, the way an R user calls a routine.
kes <- function(name, ..., NAOK = FALSE)
  .C(name, ..., NAOK = NAOK, PACKAGE = "kestrel")
har <- function(name, ..., NAOK = FALSE)
  .C(name, ..., NAOK = NAOK, PACKAGE = "harrier")

# The bits of a double vector, so that NaN payloads and the sign of zero
# count in a comparison (identical() treats -0 and 0 as equal).
bits <- function(x) writeBin(as.double(x), raw(), endian = "little")

# n random values of either sign spread over four decades: a set of terms
# whose sum changes in the last bits when the order of addition changes.
spread <- function(n) rnorm(n) * 10^runif(n, -2, 2)

# A small model: clustered interval-censored observations with component
# survival curves at both interval ends (some open on the right, one on the
# left), a baseline weight chain whose basis rows sum to one, covariates, and
# the frailty grid -6.0, -5.9, ..., 6.0 with masses near a standard normal.
model_fixture <- function(seed = 1, nobs = 14L, nclus = 5L, ncoef = 5L,
                          nweight = 7L, ncov = 2L, ncoeffr = 8L) {
  set.seed(seed)
  sizes <- rep(1L, nclus)
  extra <- nobs - nclus
  if (extra > 0)
    sizes <- sizes + tabulate(sample.int(nclus, extra, TRUE), nclus)
  left <- runif(nobs, 0.2, 5)
  right <- left + runif(nobs, 0.3, 3)
  right[c(2, nobs)] <- Inf
  left[3] <- 0
  mu <- seq(log(0.5), log(8), length.out = nweight)
  comp <- function(t) cbind(sapply(mu, function(m) plnorm(t, m, 0.6, FALSE)),
                            exp(-t / 4))
  grid_x <- seq(0, 1, length.out = nweight)
  wbasis <- unname(splines::bs(grid_x, df = ncoef, intercept = TRUE)[, ])
  d2 <- diff(diag(ncoef), differences = 2)
  frgrid <- (seq_len(121) - 61) / 10
  wbasisfr <- unname(splines::bs(frgrid, df = ncoeffr, intercept = TRUE)[, ])
  d2fr <- diff(diag(ncoeffr), differences = 2)
  list(
    nobs = nobs, nclus = nclus, clussize = sizes,
    ncoef = ncoef, nweight = nweight, ncomp = nweight + 1L, ncov = ncov,
    basleft = comp(left), basright = comp(right),
    xmat = matrix(rnorm(nobs * ncov), nobs, ncov),
    beta = rnorm(ncov, 0, 0.3),
    phiraw = rnorm(ncoef, 0, 0.5),
    phitrans = diag(ncoef) + matrix(rnorm(ncoef * ncoef, 0, 0.1), ncoef),
    phimean = rnorm(ncoef),
    wbasis = wbasis,
    penmat = crossprod(d2),
    tau = 2.5, ksilogit = 0.8, logsigma = -0.4,
    ncoeffr = ncoeffr, ngrid = 121L, frgrid = frgrid,
    phifrraw = rnorm(ncoeffr, 0, 0.3),
    phifrtrans = 0.2 * diag(ncoeffr),
    phifrmean = qr.coef(qr(wbasisfr), -frgrid * frgrid / 2),
    wbasisfr = wbasisfr,
    penmatfr = crossprod(d2fr),
    taufr = 1.5,
    frail = runif(nclus, -2, 2)
  )
}

# The 52 arguments of mhfr_, in order, for a chain of niter iterations.
kestrel_args <- function(fx, niter = 1L, isave = 0L) {
  nsave <- length(isave)
  with(fx, list(
    as.integer(niter), as.integer(isave), as.integer(nsave),
    phiraw, phitrans, ncoef, phimean, wbasis, nweight, ncomp,
    taufr, ksilogit, logsigma, ncoeffr, phifrtrans, phifrraw, phifrmean,
    wbasisfr, ngrid, nclus, frail, frgrid, clussize, nobs,
    basleft, basright, xmat, ncov, beta, penmat, penmatfr, tau,
    phirawchain = double(ncoef * nsave), phirawstep = double(ncoef * niter),
    phirawacc = integer(ncoef), tauchain = double(nsave),
    ksichain = double(nsave), ksistep = double(niter), ksiacc = 0L,
    betachain = double(ncov * nsave), betastep = double(ncov * niter),
    betaacc = integer(ncov), sigmachain = double(nsave),
    sigmastep = double(niter), sigmaacc = 0L,
    phifrrawchain = double(ncoeffr * nsave), phifrrawacc = integer(ncoeffr),
    phifrrawstep = double(ncoeffr * niter), taufrchain = double(nsave),
    frailchain = double(nclus * nsave), frailstep = double(nclus * niter),
    frailacc = integer(nclus)))
}

# The 39 arguments of mhfrln_, in order.
harrier_args <- function(fx, niter = 1L, isave = 0L) {
  nsave <- length(isave)
  with(fx, list(
    as.integer(niter), as.integer(isave), as.integer(nsave),
    phiraw, phitrans, ncoef, phimean, wbasis, nweight, ncomp,
    ksilogit, logsigma, nclus, frail, clussize, nobs,
    basleft, basright, xmat, ncov, beta, penmat, tau,
    phirawchain = double(ncoef * nsave), phirawstep = double(ncoef * niter),
    phirawacc = integer(ncoef), tauchain = double(nsave),
    ksichain = double(nsave), ksistep = double(niter), ksiacc = 0L,
    betachain = double(ncov * nsave), betastep = double(ncov * niter),
    betaacc = integer(ncov), sigmachain = double(nsave),
    sigmastep = double(niter), sigmaacc = 0L,
    frailchain = double(nclus * nsave), frailstep = double(nclus * niter),
    frailacc = integer(nclus)))
}

# Runs a sampler for its start-up only (niter = 1 makes no draw) and
# returns the lines it printed.
sampler_start_lines <- function(lib, args) {
  name <- if (lib == "kestrel") "mhfr_" else "mhfrln_"
  capture.output(invisible(do.call(.C, c(list(name), args, PACKAGE = lib))))
}

# The values printed after each "Likelihood at the start: " label.
printed_logpost <- function(lines) {
  at <- grep("^Likelihood at the start: ", lines)
  as.numeric(sub("^\\[1\\]\\s*", "", lines[at + 1]))
}

# Both log posteriors written out in plain R (softmax, %*%, sum): the model
# as a statistician states it, independent of the routines' order of
# evaluation, so it agrees with them to rounding only.
kestrel_plain <- function(fx) {
  with(fx, {
    ksi <- plogis(ksilogit); sigma <- exp(logsigma)
    u <- drop(phimean + phitrans %*% phiraw)
    phi <- u - log(sum(exp(wbasis %*% u)))
    theta <- drop(exp(wbasis %*% phi)); theta <- theta / sum(theta)
    gam <- c(ksi * theta, 1 - ksi)
    s0l <- drop(basleft %*% gam); s0r <- drop(basright %*% gam)
    ufr <- drop(phifrmean + phifrtrans %*% phifrraw)
    phifr <- ufr - log(sum(exp(wbasisfr %*% ufr)))
    thetafr <- drop(exp(wbasisfr %*% phifr))
    frmean <- sum(frgrid * thetafr)
    frvar <- sum((frgrid - frmean)^2 * thetafr)
    gridstep <- frgrid[2] - frgrid[1]
    cell <- ref_cell(frail, ngrid)
    frterm <- rep(sigma * (frail - frmean) / sqrt(frvar), clussize)
    r <- exp(drop(xmat %*% beta) + frterm)
    lptau <- (ncoef / 2) * log(tau) -
      (drop(t(phi) %*% penmat %*% phi) / 2 + 1) * tau
    lptaufr <- (ncoeffr / 2) * log(taufr) -
      (drop(t(phifr) %*% penmatfr %*% phifr) / 2 + 1) * taufr
    sum(log(s0l^r - s0r^r)) - (frmean^2 + (frvar - 1)^2) * 100 +
      nclus * log(sqrt(frvar)) + lptau + lptaufr + log(ksi * (1 - ksi)) +
      sum(log(thetafr[cell])) - 2 * log(sigma) - 1 / sigma^2
  })
}

harrier_plain <- function(fx) {
  b <- 0.0010000000474974513
  with(fx, {
    ksi <- plogis(ksilogit); sigma <- exp(logsigma)
    u <- drop(phimean + phitrans %*% phiraw)
    phi <- u - log(sum(exp(wbasis %*% u)))
    theta <- drop(exp(wbasis %*% phi)); theta <- theta / sum(theta)
    gam <- c(ksi * theta, 1 - ksi)
    s0l <- drop(basleft %*% gam); s0r <- drop(basright %*% gam)
    r <- exp(drop(xmat %*% beta) + rep(frail, clussize))
    lptau <- (ncoef / 2) * log(tau) -
      (drop(t(phi) %*% penmat %*% phi) / 2 + b) * tau
    sum(log(s0l^r - s0r^r)) + lptau + log(ksi * (1 - ksi)) -
      (2 + nclus) * log(sigma) - b / sigma^2 - sum(frail^2) / (2 * sigma^2)
  })
}

# Observations that share an interval end with their predecessor without
# repeating it: an observation whose right end comes after its
# predecessor's takes that as its left end (the intervals of two teeth, one
# after the other), else, where its predecessor's left end comes before its
# own right end, the same left end.  In the odd-numbered clusters every
# observation also takes the first one's covariates (a child's), so that it
# shares the relative hazard too; in the even ones it keeps its own.  The
# rows' order in time is read from the last component, a Weibull curve,
# decreasing in t.  Returns the three matrices and the number of
# observations changed.
shared_interval_ends <- function(basleft, basright, xmat, clussize) {
  nc <- ncol(basleft)
  first <- rep(cumsum(c(1L, clussize))[seq_along(clussize)], clussize)
  odd <- rep(seq_along(clussize) %% 2L == 1L, clussize)
  xmat[odd, ] <- xmat[first[odd], , drop = FALSE]
  changed <- 0L
  for (j in seq_len(nrow(basleft))[-1]) {
    if (first[j] == j) next
    if (basright[j - 1, nc] > basright[j, nc]) {
      basleft[j, ] <- basright[j - 1, ]
    } else if (basleft[j - 1, nc] > basright[j, nc]) {
      basleft[j, ] <- basleft[j - 1, ]
    } else next
    changed <- changed + 1L
  }
  list(basleft = basleft, basright = basright, xmat = xmat, changed = changed)
}
