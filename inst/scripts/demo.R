# A short tour of the compiled core: the bridge to R's generator, and one
# short chain of the log-normal frailty sampler mhfrln_ on simulated
# interval-censored data, called through .C as the R front end does.
suppressPackageStartupMessages(library(icfrail))

cat("Libraries:\n")
cat("  kestrel:", normalizePath(icfrail_library("kestrel")), "\n")
cat("  harrier:", normalizePath(icfrail_library("harrier")), "\n\n")

# --- the bridge --------------------------------------------------------------
# Every draw lies between rndstart_ (loads R's generator state) and rndend_
# (stores it back), and equals R's own draw for the same seed.
set.seed(42)
invisible(.C("rndstart_", PACKAGE = "harrier"))
g <- vapply(1:3, function(i)
  .C("gammarnd_", out = double(1), 2, 0.5, PACKAGE = "harrier")$out, 0)
invisible(.C("rndend_", PACKAGE = "harrier"))
set.seed(42)
cat("gammarnd_(shape 2, scale 0.5):", format(g), "\n")
cat("same as rgamma():", identical(g, rgamma(3, 2, scale = 0.5)), "\n")
p <- .C("normcdf_", out = double(1), 1.96, 0, 1, PACKAGE = "harrier")$out
cat("normcdf_(1.96):", format(p, digits = 15), " pnorm:",
    format(pnorm(1.96), digits = 15), "\n\n")

# --- simulated data ----------------------------------------------------------
# 100 clusters of 4 observations, one covariate (true effect 0.7), normal
# cluster log-frailties (sd 1), exponential event times with mean 2 at
# x = 0, inspected at times 0, 1, ..., 5 and right-censored after 5.
set.seed(1)
nclus <- 100L
m <- 4L
nobs <- nclus * m
x <- rnorm(nobs)
b <- rnorm(nclus, 0, 1)
t <- rexp(nobs, exp(0.7 * x + rep(b, each = m)) / 2)
left <- pmin(floor(t), 5)
right <- ifelse(t > 5, Inf, left + 1)
cat(sprintf("%d observations in %d clusters, %d right-censored\n\n",
            nobs, nclus, sum(is.infinite(right))))

# Baseline: a mixture of exponential component curves with means 0.5 to 8
# (their weights come from the coefficients phiraw) and a last component of
# mean 2, each evaluated at both interval ends (1 at time 0, 0 at infinity).
means <- c(0.5, 1, 2, 4, 8, 2)
surv <- function(tt) outer(tt, means, function(a, mu) exp(-a / mu))
ncoef <- 5L

# --- one chain of mhfrln_ -----------------------------------------------------
niter <- 6000L
isave <- seq(2010L, niter, by = 10L)     # burn-in 2000, thinning 10
nsave <- length(isave)
isave <- c(isave, 0L)                    # ends the list: matches no iteration
set.seed(2024)
res <- .C("mhfrln_",
  niter = niter, isave = isave, nsave = nsave,
  phiraw = numeric(ncoef), phitrans = diag(ncoef), ncoef = ncoef,
  phimean = numeric(ncoef), wbasis = diag(ncoef), nweight = ncoef,
  ncomp = ncoef + 1L, ksilogit = 0, logsigma = log(0.5),
  nclus = nclus, frail = numeric(nclus), clussize = rep(m, nclus),
  nobs = nobs, basleft = surv(left), basright = surv(right),
  xmat = matrix(x), ncov = 1L, beta = 0, penmat = crossprod(diff(diag(ncoef))),
  tau = 1,
  phirawchain = double(ncoef * nsave), phirawstep = double(ncoef * niter),
  phirawacc = integer(ncoef), tauchain = double(nsave),
  ksichain = double(nsave), ksistep = double(niter), ksiacc = integer(1),
  betachain = double(nsave), betastep = double(niter), betaacc = integer(1),
  sigmachain = double(nsave), sigmastep = double(niter), sigmaacc = integer(1),
  frailchain = double(nclus * nsave), frailstep = double(nclus * niter),
  frailacc = integer(nclus),
  PACKAGE = "harrier")

summ <- function(v) sprintf("%7.3f  (%.3f, %.3f)", mean(v),
                            quantile(v, 0.025), quantile(v, 0.975))
cat("\nPosterior mean and 95% interval from", nsave, "saved draws:\n")
cat("  beta  ", summ(res$betachain), "   true 0.7\n")
cat("  sigma ", summ(res$sigmachain), "   true 1\n")
cat("  ksi   ", summ(res$ksichain), "\n")
cat(sprintf("Acceptance rates: beta %.2f, sigma %.2f, frailties %.2f\n",
            res$betaacc / (niter - 1), res$sigmaacc / (niter - 1),
            mean(res$frailacc) / (niter - 1)))
