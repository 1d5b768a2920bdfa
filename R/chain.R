# One chain: a seed into the library's uniform generator, one sampler call,
# and the result arrays turned into draws.  This runs in the process that
# future.apply gives it (the caller's under a sequential plan, a worker
# otherwise), so it refers to the native routines by name in the package's
# namespace, never through objects sent from the caller.

# R CMD check assumes one library per package: it counts the first library's
# routines as the package's own and reports calls into the second as calls
# to another package.  harrier's routines are therefore called through the
# address of their registered symbol, which is the same routine.

# A zero-length array gets one unused element, so that no argument of a
# sampler call is ever empty.
icf_pad <- function(x) if (length(x)) x else vector(typeof(x), 1L)

icf_run_chain <- function(k, core, progress) {
  useed <- icf_draw_uniform_seed()
  grid <- core$frailty == "grid"
  if (grid) .C(K_uniformseed_, useed) else .C(H_uniformseed_$address, useed)
  core <- icf_chain_start(core)
  res <- NULL
  started <- proc.time()[["elapsed"]]
  console <- utils::capture.output(
    res <- if (grid) icf_call_kestrel(core) else icf_call_harrier(core))
  seconds <- proc.time()[["elapsed"]] - started
  if (progress)
    message(sprintf("icfrail: chain %d finished, %.1f s of sampling", k, seconds))
  out <- icf_chain_output(res, core)
  out$console <- console
  out$logpost_start <- icf_start_logpost(console)
  out$seconds <- seconds
  out$uniform_seed <- useed
  out$start <- core$start_drawn
  out
}

# The starting log posterior from the library's first start-up report: the
# label line is followed by a line of the form "[1] value".
icf_start_logpost <- function(console) {
  at <- grep("Likelihood at the start", console, fixed = TRUE)[1L]
  if (is.na(at)) return(NA_real_)
  text <- paste(console[at:min(at + 1L, length(console))], collapse = " ")
  value <- sub(".*\\[1\\]\\s*(\\S+).*", "\\1", text)
  suppressWarnings(as.numeric(value))
}

# Result arrays of a chain, sized for nsave draws and iter iterations.
icf_outputs <- function(core) {
  ns <- length(core$isave)
  it <- core$iter
  z <- function(n) icf_pad(double(n))
  zi <- function(n) icf_pad(integer(n))
  list(phirawchain = z(core$ncoef * ns), phirawstep = z(core$ncoef * it),
       phirawacc = zi(core$ncoef), tauchain = z(ns), ksichain = z(ns),
       ksistep = z(it), ksiacc = zi(1L), betachain = z(core$ncov * ns),
       betastep = z(core$ncov * it), betaacc = zi(core$ncov),
       sigmachain = z(ns), sigmastep = z(it), sigmaacc = zi(1L),
       phifrrawchain = z(core$ncoeffr * ns), phifrrawacc = zi(core$ncoeffr),
       phifrrawstep = z(core$ncoeffr * it), taufrchain = z(ns),
       frailchain = z(core$nclus * ns), frailstep = z(core$nclus * it),
       frailacc = zi(core$nclus))
}

# The save list with a trailing 0: the sampler reads the entry after its
# last save at every later iteration, and 0 matches no iteration.
icf_isave <- function(core) c(core$isave, 0L)

icf_call_kestrel <- function(core) {
  o <- icf_outputs(core)
  .C(K_mhfr_, niter = core$iter, isave = icf_isave(core),
     nsave = length(core$isave), phiraw = core$phiraw,
     phitrans = core$phitrans, ncoef = core$ncoef, phimean = core$phimean,
     wbasis = core$wbasis, nweight = core$nweight, ncomp = core$ncomp,
     taufr = core$taufr, ksilogit = core$ksilogit, logsigma = core$logsigma,
     ncoeffr = core$ncoeffr, phifrtrans = core$phifrtrans,
     phifrraw = core$phifrraw, phifrmean = core$phifrmean,
     wbasisfr = core$wbasisfr, ngrid = core$ngrid, nclus = core$nclus,
     frail = core$frail, frgrid = core$frgrid, clussize = core$clussize,
     nobs = core$nobs, basleft = core$basleft, basright = core$basright,
     xmat = icf_pad(core$xmat), ncov = core$ncov, beta = icf_pad(core$beta),
     penmat = core$penmat, penmatfr = core$penmatfr, tau = core$tau,
     phirawchain = o$phirawchain, phirawstep = o$phirawstep,
     phirawacc = o$phirawacc, tauchain = o$tauchain, ksichain = o$ksichain,
     ksistep = o$ksistep, ksiacc = o$ksiacc, betachain = o$betachain,
     betastep = o$betastep, betaacc = o$betaacc, sigmachain = o$sigmachain,
     sigmastep = o$sigmastep, sigmaacc = o$sigmaacc,
     phifrrawchain = o$phifrrawchain, phifrrawacc = o$phifrrawacc,
     phifrrawstep = o$phifrrawstep, taufrchain = o$taufrchain,
     frailchain = o$frailchain, frailstep = o$frailstep,
     frailacc = o$frailacc)
}

icf_call_harrier <- function(core) {
  o <- icf_outputs(core)
  .C(H_mhfrln_$address, niter = core$iter, isave = icf_isave(core),
     nsave = length(core$isave), phiraw = core$phiraw,
     phitrans = core$phitrans, ncoef = core$ncoef, phimean = core$phimean,
     wbasis = core$wbasis, nweight = core$nweight, ncomp = core$ncomp,
     ksilogit = core$ksilogit, logsigma = core$logsigma, nclus = core$nclus,
     frail = core$frail, clussize = core$clussize, nobs = core$nobs,
     basleft = core$basleft, basright = core$basright,
     xmat = icf_pad(core$xmat), ncov = core$ncov, beta = icf_pad(core$beta),
     penmat = core$penmat, tau = core$tau,
     phirawchain = o$phirawchain, phirawstep = o$phirawstep,
     phirawacc = o$phirawacc, tauchain = o$tauchain, ksichain = o$ksichain,
     ksistep = o$ksistep, ksiacc = o$ksiacc, betachain = o$betachain,
     betastep = o$betastep, betaacc = o$betaacc, sigmachain = o$sigmachain,
     sigmastep = o$sigmastep, sigmaacc = o$sigmaacc,
     frailchain = o$frailchain, frailstep = o$frailstep,
     frailacc = o$frailacc)
}

# Draws as draws x parameters matrices; step traces for iterations 2..iter
# (iteration 1 has no step of its own), except the frailties', of which only
# the final step per cluster is kept (their trace is nclus x iter numbers
# that are constant once adaptation ends).
icf_chain_output <- function(res, core) {
  ns <- length(core$isave)
  draws <- function(name, p) t(matrix(res[[name]][seq_len(p * ns)], p, ns))
  steps <- function(name, p)
    t(matrix(res[[name]][seq_len(p * core$iter)], p, core$iter))[-1L, , drop = FALSE]
  grid <- core$frailty == "grid"
  out <- list(
    phiraw = draws("phirawchain", core$ncoef),
    tau = res$tauchain,
    ksi = res$ksichain,
    beta_scaled = draws("betachain", core$ncov),
    sigma = res$sigmachain,
    frail = if (core$keep_frailties) draws("frailchain", core$nclus),
    accepted = list(phiraw = res$phirawacc, ksi = res$ksiacc,
                    beta = res$betaacc[seq_len(core$ncov)],
                    sigma = res$sigmaacc, frail = res$frailacc),
    steps = list(phiraw = steps("phirawstep", core$ncoef),
                 ksi = res$ksistep[-1L],
                 beta = steps("betastep", core$ncov),
                 sigma = res$sigmastep[-1L],
                 frail = res$frailstep[(core$iter - 1L) * core$nclus +
                                         seq_len(core$nclus)]))
  if (grid) {
    out$phifrraw <- draws("phifrrawchain", core$ncoeffr)
    out$taufr <- res$taufrchain
    out$accepted$phifrraw <- res$phifrrawacc
    out$steps$phifrraw <- steps("phifrrawstep", core$ncoeffr)
  }
  out
}
