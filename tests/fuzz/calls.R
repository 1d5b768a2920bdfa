# Argument lists of plausible calls of the two samplers and of the model
# routines that obtain working storage, for the growth and leak checks.  Each
# list is in the order of the routine's arguments and goes to .C unchanged.

# Rows of positive entries that sum to one.
unit_rows <- function(nrow, ncol) {
  m <- matrix(0.05 + runif(nrow * ncol), nrow, ncol)
  m / rowSums(m)
}

# Component survival values at both interval ends: left at or above right,
# a fifth of the intervals open on the right.
interval_ends <- function(nobs, ncomp) {
  left <- matrix(0.3 + 0.7 * runif(nobs * ncomp), nobs, ncomp)
  right <- left * matrix(0.9 * runif(nobs * ncomp), nobs, ncomp)
  right[runif(nobs) < 0.2, ] <- 0
  list(left = left, right = right)
}

# The arguments the two samplers share, by name.
sampler_common <- function(nclus, size, niter, ncoef, nweight, ncov) {
  nobs <- nclus * size
  ncomp <- nweight + 1L
  ends <- interval_ends(nobs, ncomp)
  isave <- 2:niter
  list(niter = as.integer(niter), isave = as.integer(isave),
       nsave = length(isave), ncoef = as.integer(ncoef),
       phiraw = rnorm(ncoef), phitrans = diag(ncoef),
       phimean = 0.5 * rnorm(ncoef), wbasis = unit_rows(nweight, ncoef),
       nweight = as.integer(nweight), ncomp = as.integer(ncomp),
       ksilogit = rnorm(1), logsigma = 0.5 * rnorm(1),
       nclus = as.integer(nclus), frail = pmin(pmax(rnorm(nclus), -6), 6),
       clussize = rep(as.integer(size), nclus), nobs = as.integer(nobs),
       basleft = ends$left, basright = ends$right,
       xmat = matrix(rnorm(nobs * ncov), nobs, ncov), ncov = as.integer(ncov),
       beta = 0.5 * rnorm(ncov), penmat = diag(ncoef), tau = 1)
}

mhfr_args <- function(nclus = 300L, size = 10L, niter = 12L, ncoef = 4L,
                      nweight = 5L, ncov = 2L, ncoeffr = 5L) {
  a <- sampler_common(nclus, size, niter, ncoef, nweight, ncov)
  ngrid <- 121L
  ns <- a$nsave
  list(a$niter, a$isave, a$nsave, a$phiraw, a$phitrans, a$ncoef, a$phimean,
       a$wbasis, a$nweight, a$ncomp, taufr = 1, a$ksilogit, a$logsigma,
       as.integer(ncoeffr), diag(ncoeffr), rnorm(ncoeffr),
       0.5 * rnorm(ncoeffr), unit_rows(ngrid, ncoeffr), ngrid, a$nclus,
       a$frail, seq(-6, 6, by = 0.1), a$clussize, a$nobs, a$basleft,
       a$basright, a$xmat, a$ncov, a$beta, a$penmat, diag(ncoeffr), a$tau,
       phirawchain = double(ncoef * ns), phirawstep = double(ncoef * niter),
       phirawacc = integer(ncoef), tauchain = double(ns),
       ksichain = double(ns), ksistep = double(niter), ksiacc = integer(1),
       betachain = double(ncov * ns), betastep = double(ncov * niter),
       betaacc = integer(ncov), sigmachain = double(ns),
       sigmastep = double(niter), sigmaacc = integer(1),
       phifrrawchain = double(ncoeffr * ns), phifrrawacc = integer(ncoeffr),
       phifrrawstep = double(ncoeffr * niter), taufrchain = double(ns),
       frailchain = double(nclus * ns), frailstep = double(nclus * niter),
       frailacc = integer(nclus))
}

mhfrln_args <- function(nclus = 300L, size = 10L, niter = 12L, ncoef = 4L,
                        nweight = 5L, ncov = 2L) {
  a <- sampler_common(nclus, size, niter, ncoef, nweight, ncov)
  ns <- a$nsave
  list(a$niter, a$isave, a$nsave, a$phiraw, a$phitrans, a$ncoef, a$phimean,
       a$wbasis, a$nweight, a$ncomp, a$ksilogit, a$logsigma, a$nclus,
       a$frail, a$clussize, a$nobs, a$basleft, a$basright, a$xmat, a$ncov,
       a$beta, a$penmat, a$tau,
       phirawchain = double(ncoef * ns), phirawstep = double(ncoef * niter),
       phirawacc = integer(ncoef), tauchain = double(ns),
       ksichain = double(ns), ksistep = double(niter), ksiacc = integer(1),
       betachain = double(ncov * ns), betastep = double(ncov * niter),
       betaacc = integer(ncov), sigmachain = double(ns),
       sigmastep = double(niter), sigmaacc = integer(1),
       frailchain = double(nclus * ns), frailstep = double(nclus * niter),
       frailacc = integer(nclus))
}

# The model routines that obtain working storage of their own, each with
# counts that make that storage large (n doubles or more).
storage_calls <- function(n = 20000L) {
  nc <- 2L
  phi <- list(rnorm(nc), matrix(runif(n * nc), n, nc) / nc, nc, as.integer(n),
              double(nc))
  upd <- list(rnorm(nc), diag(nc), matrix(runif(n * nc), n, nc) / nc,
              rnorm(nc), nc, as.integer(n), double(nc))
  gam <- list(rep(1 / n, n), 0.7, matrix(runif(n + 1), 1, n + 1),
              matrix(runif(n + 1) / 2, 1, n + 1), as.integer(n),
              as.integer(n + 1L), 1L, double(1), double(1))
  surv <- list(matrix(rnorm(n), n, 1), as.integer(n), 1L, 0.3, runif(n),
               runif(n) / 2, double(n), double(n))
  list(
    list(lib = "kestrel", name = "standbase_", args = phi),
    list(lib = "kestrel", name = "phiupdate_", args = upd),
    list(lib = "kestrel", name = "phifrupdate_", args = upd),
    list(lib = "kestrel", name = "gamupdate_", args = gam),
    list(lib = "kestrel", name = "survfunc_", args = surv),
    list(lib = "harrier", name = "standbase_", args = phi),
    list(lib = "harrier", name = "phiupdate_", args = upd),
    list(lib = "harrier", name = "gamupdate_", args = gam))
}

call_routine <- function(lib, name, args)
  do.call(.C, c(list(name), args, list(PACKAGE = lib)))

# A sampler call with its start-up report kept off the console.
call_quietly <- function(lib, name, args) {
  sink(nullfile())
  on.exit(sink())
  call_routine(lib, name, args)
}
