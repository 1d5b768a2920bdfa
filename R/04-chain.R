# One chain: a seed into the library's uniform generator, one sampler call,
# and the result arrays turned into draws.  This runs in the process that
# future.apply gives it (the caller's under a sequential plan, a worker
# otherwise), so it refers to the native routines by name in the package's
# namespace, never through objects sent from the caller.

# R CMD check assumes one library per package: it counts the first library's
# routines as the package's own and reports calls into the second as calls
# to another package.  harrier's routines are therefore called through the
# address of their registered symbol, which is the same routine.

# report, when not NULL, is a function(chain, iteration, niter) called from
# inside the sampler every few hundredths of a second (see
# icf_check_every); it must be quick.  An interrupt during sampling (or an
# elapsed-time limit) stops the chain cleanly and is signalled here.
icf_run_chain <- function(k, core, progress, report = NULL) {
  useed <- icf_draw_uniform_seed()
  law <- icf_law(core$frailty)
  law$seed(useed)
  core <- icf_chain_start(core)
  started <- proc.time()[["elapsed"]]
  res <- icf_call_entry(core, icf_chain_options(core, k, report))
  seconds <- proc.time()[["elapsed"]] - started
  if (res$interrupted > 0L)
    icf_chain_interrupted(k, res$interrupted, core$iter, seconds,
                          res$interrupt_message)
  if (progress)
    message(sprintf("icfrail: chain %d finished, %.1f s of sampling", k, seconds))
  out <- icf_chain_output(res, core)
  out$logpost_start <- res$logpost_start
  out$seconds <- seconds
  # The threads the chain could use and the share of its iterations that
  # ran on them (the rest on one thread, when that was faster).
  out$threads <- c(used = res$threads,
                   share = res$threaded_iterations / max(1, core$iter - 1L))
  out$uniform_seed <- useed
  out$start <- core$start_drawn
  out
}

# The condition of a chain stopped by an interrupt: an error of class
# "icfrail_interrupt" (and "interrupt"), so that it ends the fit under every
# plan; the chain's draws are not kept.
icf_chain_interrupted <- function(k, it, iter, seconds, why = "") {
  if (!nzchar(why)) why <- "interrupted by the user"
  msg <- sprintf(paste("icfrail: sampling of chain %d stopped after",
                       "iteration %d of %d (%.1f s): %s; no draws are kept"),
                 k, it, iter, seconds, why)
  stop(structure(class = c("icfrail_interrupt", "interrupt", "error",
                           "condition"),
                 list(message = msg, call = NULL, chain = k, iteration = it)))
}

# Iterations between the sampler's polls for an interrupt.  An iteration
# costs 6 to 13 ns (measured on both samplers, 400 to 8,000 observations)
# per observation and evaluation of the log posterior, of which it makes one
# per perturbed scalar and a few more; the baseline coefficients weigh more
# (each one forms the mixture of every component at every interval end), and
# so do many covariates (each forms the whole product xmat beta).  With 20 ns
# assumed and a poll every 0.04 s aimed at, polls come every 0.01 to 0.02 s
# here (bench/polls.R), and within 0.2 s on a machine five times slower.  A
# poll (R's tryCatch around the check) costs some tens of microseconds.
icf_check_every <- function(core) {
  ncoef <- max(core$ncoef, 0)
  ncov <- max(core$ncov, 0)
  evals <- ncoef * (1 + core$ncomp / 4) + ncov * (1 + ncov / 4) +
    max(core$ncoeffr, 0) + 7
  per_iter <- 2e-8 * max(core$nobs, 1) * evals
  as.integer(max(1, min(floor(0.04 / per_iter), 1e6)))
}

# The sampler of the chain's frailty law and the inputs of its call, by the
# names of the sampler's argument table.
icf_sampler <- function(core) icf_law(core$frailty)$sampler

icf_chain_values <- function(core) {
  v <- core
  v$niter <- core$iter
  v$isave <- core$isave
  v$nsave <- length(core$isave)
  v
}

# Settings of the entry for this chain: the front end's (core$options), the
# polls and the progress report, and step traces kept at the saved
# iterations only (so that memory follows the kept draws, not iter); every
# other option keeps its default, the library's own behaviour.
icf_chain_options <- function(core, k, report = NULL) {
  opt <- if (is.null(core$options)) list() else core$options
  opt$check_every <- icf_check_every(core)
  opt$thin_traces <- TRUE
  if (!is.null(report))
    opt$progress <- function(iteration, niter) report(k, iteration, niter)
  opt
}

# One chain through the library's front-end entry: the same chain code as
# the library routine, with the inputs passed in place.
icf_call_entry <- function(core, options = list()) {
  inputs <- icf_sampler_inputs(icf_sampler(core), icf_chain_values(core))
  # Delayed entry is the entries' own input, beyond the routine's arguments.
  inputs$basentry <- core$basentry
  icf_law(core$frailty)$entry(icf_strata_inputs(inputs, core), options)
}

# The same chain through the library routine itself (.C), whose console
# report is returned as the element "console".
icf_call_library <- function(core) {
  if (!is.null(core$basentry))
    stop("the library routine has no delayed entry; its chains are those ",
         "of data observed from time 0", call. = FALSE)
  sampler <- icf_sampler(core)
  args <- icf_c_args(sampler, icf_chain_values(core))
  fun <- icf_law(core$frailty)$routine()
  res <- NULL
  console <- utils::capture.output(res <- do.call(.C, c(list(fun), args)))
  res$console <- console
  res
}

# Draws as draws x parameters matrices, and the step sizes at the saved
# iterations (rows as the draws), except the frailties', of which only the
# final step per cluster is kept (their trace is nclus numbers per row that
# are constant once adaptation ends).  The entry keeps the step traces
# thinned (thin = TRUE: one column per save, then the final steps); the
# library routine keeps one column per iteration (thin = FALSE).
icf_chain_output <- function(res, core, thin = TRUE) {
  # Counts as doubles: their products index arrays that may pass 2^31.
  ns <- as.numeric(length(core$isave))
  ncol <- if (thin) ns + 1 else as.numeric(core$iter)
  saved <- if (thin) seq_len(ns) else core$isave
  last <- ncol
  draws <- function(name, p) t(matrix(res[[name]][seq_len(p * ns)], p, ns))
  steps <- function(name, p)
    t(matrix(res[[name]][seq_len(p * ncol)], p, ncol))[saved, , drop = FALSE]
  # With strata: ncoef phiraw per stratum, stratum after stratum, and a
  # column of tau and of ksi per stratum.
  nst <- core$nstrata %||% 1
  per_stratum <- function(name)
    if (nst > 1) draws(name, nst) else res[[name]]
  out <- list(
    phiraw = draws("phirawchain", core$ncoef * nst),
    tau = per_stratum("tauchain"),
    ksi = per_stratum("ksichain"),
    beta_scaled = draws("betachain", core$ncov),
    sigma = res$sigmachain,
    frail = if (core$keep_frailties) draws("frailchain", core$nclus),
    accepted = list(phiraw = res$phirawacc[seq_len(core$ncoef * nst)],
                    ksi = res$ksiacc,
                    beta = res$betaacc[seq_len(core$ncov)],
                    sigma = res$sigmaacc,
                    frail = res$frailacc[seq_len(core$nclus)]),
    steps = list(phiraw = steps("phirawstep", core$ncoef * nst),
                 ksi = if (nst > 1) steps("ksistep", nst) else res$ksistep[saved],
                 beta = steps("betastep", core$ncov),
                 sigma = res$sigmastep[saved],
                 frail = res$frailstep[(last - 1) * core$nclus +
                                         seq_len(core$nclus)]))
  if (length(res$scaleacc)) {
    out$accepted$scale <- res$scaleacc
    out$steps$scale <- res$scalestep[saved]
  }
  # The interweaving moves accepted per shifted column, and their steps
  # (the grid model's; the log-normal model draws its shifts exactly).
  if (length(res$shiftacc)) {
    out$accepted$shift <- res$shiftacc
    if (length(res$shiftstep))
      out$steps$shift <- steps("shiftstep", length(res$shiftacc))
  }
  # The moves counted by how many were made: each one's acceptances (per
  # phifrraw element for the grid's shape moves) and proposals made (for
  # the jump move, jumptries in each iteration where it ran).
  made <- list(shape = c("shapeacc", "shape_made", "shapemade"),
               ridge = c("ridgeacc", "ridge_made", "ridgemade"),
               ridge_partial = c("pridgeacc", "ridge_partial_made", "pridgemade"),
               partial = c("partialacc", "partial_made", "partialmade"),
               shift_block = c("shiftblockacc", "shift_block_made", "shiftblockmade"),
               jump = c("jumpacc", "jumps_made", "jumpmade"))
  for (m in names(made)) if (length(res[[made[[m]][1L]]])) {
    out$accepted[[m]] <- res[[made[[m]][1L]]]
    out[[made[[m]][2L]]] <- res[[made[[m]][3L]]]
  }
  # The ridge move's learnt proposal.
  if (length(res$ridgeacc))
    out$ridge <- list(step = res$ridgestep,
                      chol = matrix(res$ridgechol, sqrt(length(res$ridgechol))))
  # The block moves, each with its count of proposals: tau with phiraw,
  # (phiraw, ksi) as a block, and the grid's counterparts.
  moves <- list(blockacc = c("tau_scale", "phiraw_block"),
                frblockacc = c("taufr_scale", "phifrraw_block"))
  for (m in names(moves)) if (length(res[[m]]) == 4L) {
    out$accepted[moves[[m]]] <- as.list(res[[m]][c(2L, 4L)])
    out$block_tries[moves[[m]]] <- as.list(res[[m]][c(1L, 3L)])
  }
  # A model without frailty has no draws, steps or acceptances of sigma and
  # the frailties.
  law <- icf_law(core$frailty)
  if (!law$frailties) {
    out$sigma <- out$frail <- NULL
    out$accepted$sigma <- out$accepted$frail <- NULL
    out$steps$sigma <- out$steps$frail <- NULL
  }
  # The law's own parameters: a vector's draws as a matrix, a scalar's as
  # they come.
  own <- law$own
  for (p in names(own$draws)) {
    n <- icf_own_length(own, p, core)
    out[[p]] <- if (own$draws[[p]] == "1") res[[paste0(p, "chain")]]
                else draws(paste0(p, "chain"), n)
    if (p %in% own$stepped) {
      out$accepted[[p]] <- res[[paste0(p, "acc")]][seq_len(n)]
      out$steps[[p]] <- steps(paste0(p, "step"), n)
    }
  }
  out
}
