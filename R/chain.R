# One chain: a seed into the library's uniform generator, one sampler call,
# and the result arrays turned into draws.  This runs in the process that
# future.apply gives it (the caller's under a sequential plan, a worker
# otherwise), so it refers to the native routines by name in the package's
# namespace, never through objects sent from the caller.

# R CMD check assumes one library per package: it counts the first library's
# routines as the package's own and reports calls into the second as calls
# to another package.  harrier's routines are therefore called through the
# address of their registered symbol, which is the same routine.

icf_run_chain <- function(k, core, progress) {
  useed <- icf_draw_uniform_seed()
  law <- icf_law(core$frailty)
  law$seed(useed)
  core <- icf_chain_start(core)
  started <- proc.time()[["elapsed"]]
  res <- icf_call_entry(core, icf_chain_options(core))
  seconds <- proc.time()[["elapsed"]] - started
  if (progress)
    message(sprintf("icfrail: chain %d finished, %.1f s of sampling", k, seconds))
  out <- icf_chain_output(res, core)
  out$logpost_start <- res$logpost_start
  out$seconds <- seconds
  out$uniform_seed <- useed
  out$start <- core$start_drawn
  out
}

# The sampler of the chain's frailty law and the inputs of its call, by the
# names of the sampler's argument table.  The save list carries a trailing 0,
# which matches no iteration.
icf_sampler <- function(core) icf_law(core$frailty)$sampler

icf_chain_values <- function(core) {
  v <- core
  v$niter <- core$iter
  v$isave <- c(core$isave, 0L)
  v$nsave <- length(core$isave)
  v
}

# Settings of the entry for this chain; every other option of the entry
# keeps its default, the library's own behaviour.
icf_chain_options <- function(core) {
  if (is.null(core$options)) list() else core$options
}

# One chain through the library's front-end entry: the same chain code as
# the library routine, with the inputs passed in place.
icf_call_entry <- function(core, options = list()) {
  inputs <- icf_sampler_inputs(icf_sampler(core), icf_chain_values(core))
  icf_law(core$frailty)$entry(inputs, options)
}

# The same chain through the library routine itself (.C), whose console
# report is returned as the element "console".
icf_call_library <- function(core) {
  sampler <- icf_sampler(core)
  args <- icf_c_args(sampler, icf_chain_values(core))
  fun <- icf_law(core$frailty)$routine()
  res <- NULL
  console <- utils::capture.output(res <- do.call(.C, c(list(fun), args)))
  res$console <- console
  res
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
  if (length(res$scaleacc)) {
    out$accepted$scale <- res$scaleacc
    out$steps$scale <- res$scalestep[-1L]
  }
  if (!is.null(core$frgrid)) {
    out$phifrraw <- draws("phifrrawchain", core$ncoeffr)
    out$taufr <- res$taufrchain
    out$accepted$phifrraw <- res$phifrrawacc
    out$steps$phifrraw <- steps("phifrrawstep", core$ncoeffr)
  }
  out
}
