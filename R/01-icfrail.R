# icfrail(): from a data frame to chains of the proportional-hazards model
# with clustered interval-censored times.  The arguments are checked first,
# then the data (icf_read_data), the model inputs are built (icf_model,
# icf_core), the chains run through future.apply under the user's plan
# (icf_run_chain), and the fit object is assembled (icf_fit).
icfrail <- function(formula, data, frailty = c("lognormal", "grid", "none"),
                    chains = 4, iter = 10000, warmup = NULL, thin = NULL,
                    seed = NULL, baseline = baseline_control(),
                    resolution = NULL, standardize = TRUE,
                    keep_frailties = TRUE, quiet = FALSE, subset,
                    na.action = stats::na.omit, offset, prior = prior_control(),
                    sampler = c("default", "library"), threads = 1,
                    chain_id = NULL, entry = NULL) {
  started <- proc.time()[["elapsed"]]
  cl <- match.call()
  frailty_given <- !missing(frailty)
  frailty <- icf_frailty_arg(frailty)
  chains <- icf_count(chains, "chains", 1L, 1000L)
  threads <- icf_threads_arg(threads)
  chain_id <- icf_chain_id_arg(chain_id, chains)
  sampler <- icf_sampler_arg(sampler)
  sched <- icf_schedule(iter, warmup, thin, frailty, sampler)
  icf_warn_few_draws(sched, !is.null(thin))
  if (!inherits(baseline, "icfrail_baseline_control"))
    icf_stop("baseline", "must come from baseline_control()")
  resolution <- icf_check_resolution(resolution)
  if (!inherits(prior, "icfrail_prior_control"))
    icf_stop("prior", "must come from prior_control()")
  for (flag in c("standardize", "keep_frailties", "quiet")) {
    v <- get(flag)
    if (!is.logical(v) || length(v) != 1L || is.na(v))
      icf_stop(flag, "must be TRUE or FALSE")
  }
  master <- icf_master_seed(seed)
  rng <- icf_saved_rng()
  on.exit(icf_restore_rng(rng), add = TRUE)

  data_given <- if (missing(data)) NULL else data
  entry <- icf_entry_arg(entry, data_given)
  d <- icf_read_data(cl, formula, data_given, na.action, resolution,
                     parent.frame(), entry)
  grouped <- icf_grouped_frailty(frailty, frailty_given, d)
  if (grouped != frailty) {
    frailty <- grouped
    sched <- icf_schedule(iter, warmup, thin, frailty, sampler)
  }
  model <- icf_model(d, frailty, baseline, standardize)
  priors <- icf_resolve_prior(prior, frailty, colnames(model$xmat), sampler)
  priors$anchor <- icf_anchor_prior(prior, model, sampler)
  separated <- icf_warn_separation(model, priors)
  core <- icf_core(model, sched, keep_frailties)
  core$options <- icf_sampler_options(priors, sampler, model, sched)
  core$options$threads <- threads
  icf_check_memory(core, sched, length(chain_id), future::nbrOfWorkers())
  prepared <- proc.time()[["elapsed"]]

  runs <- icf_run_chains(core, sched, chains, master, quiet, chain_id)

  collected <- proc.time()[["elapsed"]]
  fit <- icf_fit(cl, formula, model, sched, runs,
                 list(chains = length(chain_id), chain_id = chain_id, seed = master,
                      seed_given = !is.null(seed),
                      standardize = standardize,
                      keep_frailties = keep_frailties,
                      resolution = resolution,
                      priors = priors, sampler = sampler, threads = threads,
                      data_rows = if (missing(data)) NULL else rownames(data)))
  fit$separated <- separated
  fit$time <- list(prepare = prepared - started,
                   chains = collected - prepared,
                   sampling = vapply(runs, `[[`, 0, "seconds"),
                   assemble = proc.time()[["elapsed"]] - collected)
  fit
}

# The chains through future.apply under the user's plan, in the build this
# session loaded (icf_chain_task), with progress.  When the session stops
# waiting (an interrupt, a time limit, an error from one chain), the chains
# still running elsewhere are told to stop, so that no worker keeps
# sampling and the plan's workers are free for the next fit.
icf_run_chains <- function(core, sched, chains, master, quiet,
                           chain_id = seq_len(chains)) {
  seeds <- icf_chain_seeds(master, chains)[chain_id]
  icf_with_progress(quiet, as.numeric(length(chain_id)) * sched$iter, function(progressor) {
    icf_refresh_workers()
    monitor <- icf_monitor(sched, length(chain_id), progressor)
    finished <- FALSE
    on.exit(if (!finished) {
      icf_stop_chains(monitor)
      icf_mark_workers_suspect()
      icf_retire_stop_file(monitor)
    })
    runs <- withCallingHandlers(
      future.apply::future_lapply(
        chain_id, icf_chain_task, core = core, monitor = monitor,
        build = icf_session_build(), future.seed = seeds,
        future.chunk.size = 1L),
      interrupt = function(c) if (!inherits(c, "icfrail_interrupt"))
        message("icfrail(): interrupted; the chains stop, no fit is returned"))
    finished <- TRUE
    runs
  })
}

# The chains of the fit to run: all of them (NULL), or some of
# 1..chains, each with the stream it has in the whole fit.
icf_chain_id_arg <- function(chain_id, chains) {
  if (is.null(chain_id)) return(seq_len(chains))
  ok <- is.numeric(chain_id) && length(chain_id) >= 1L && all(is.finite(chain_id)) &&
    all(chain_id == round(chain_id)) && all(chain_id >= 1 & chain_id <= chains) &&
    !anyDuplicated(chain_id)
  if (!ok)
    icf_stop("chain_id", sprintf("must be distinct whole numbers between 1 and 'chains' (%d), not %s",
                                 chains, paste(deparse(chain_id, nlines = 1L), collapse = "")))
  sort(as.integer(chain_id))
}

icf_frailty_arg <- function(frailty) {
  choices <- names(icf_laws)
  if (identical(frailty, choices)) return(choices[1L])
  if (!is.character(frailty) || length(frailty) != 1L ||
      !frailty %in% choices)
    icf_stop("frailty", "must be ", paste0("\"", choices, "\"", collapse = " or "))
  frailty
}

# The law against the formula's grouping, as a survival user expects: with
# no grouping term and no frailty asked for, the observations are
# independent and the model has no frailty (as coxph without a frailty term);
# a frailty asked for needs the clusters that share it, and the model
# without frailty has no use for them.
icf_grouped_frailty <- function(frailty, given, d) {
  grouped <- !is.null(d$cluster)
  if (!grouped && !given) return("none")
  has <- icf_law(frailty)$frailties
  if (has && !grouped)
    icf_stop("frailty", "\"", frailty, "\" is a frailty shared by the ",
             "observations of a cluster, and the formula has no grouping term: ",
             "add cluster(id) to the formula, or leave 'frailty' out (or give ",
             "frailty = \"none\") for independent observations")
  if (!has && grouped)
    icf_stop("frailty", "\"none\" fits independent observations, and the ",
             "formula has a grouping term; drop the grouping term, or choose ",
             "a frailty law (\"lognormal\" or \"grid\")")
  frailty
}

icf_sampler_arg <- function(sampler) {
  choices <- c("default", "library")
  if (identical(sampler, choices)) return("default")
  if (!is.character(sampler) || length(sampler) != 1L || !sampler %in% choices)
    icf_stop("sampler", "must be \"default\" or \"library\"")
  sampler
}

# The chains run on L'Ecuyer streams that future.apply sets up in the
# caller's process under a sequential plan, and it leaves that generator
# behind when the caller had no seed yet.  The caller's generator (its kind
# and its state) is put back, so that a fit changes the caller's stream by
# the one draw of the master seed (seed = NULL) or not at all.
icf_saved_rng <- function() {
  env <- globalenv()
  list(kind = RNGkind(),
       seed = if (exists(".Random.seed", envir = env, inherits = FALSE))
                get(".Random.seed", envir = env, inherits = FALSE))
}

icf_restore_rng <- function(saved) {
  env <- globalenv()
  k <- saved$kind
  suppressWarnings(RNGkind(k[1L], k[2L], k[3L]))
  if (!is.null(saved$seed)) assign(".Random.seed", saved$seed, envir = env)
  else rm(".Random.seed", envir = env)
}

# Settings of the baseline mixture and of the frailty grid's basis; see
# man/baseline_control.Rd for what each one means in the model.
baseline_control <- function(nweight = 30, ncoef = 12, cure = FALSE,
                             ncoeffr = 20, anchor = c("frailty", "marginal")) {
  nweight <- icf_count(nweight, "nweight", 4L, 1000L)
  ncoef <- icf_count(ncoef, "ncoef", 4L, nweight)
  ncoeffr <- icf_count(ncoeffr, "ncoeffr", 4L, icf_ngrid)
  if (!is.logical(cure) || length(cure) != 1L || is.na(cure))
    icf_stop("cure", "must be TRUE or FALSE")
  if (identical(anchor, c("frailty", "marginal"))) anchor <- "frailty"
  if (!is.character(anchor) || length(anchor) != 1L ||
      !anchor %in% c("frailty", "marginal"))
    icf_stop("anchor", "must be \"frailty\" or \"marginal\"")
  structure(list(nweight = nweight, ncoef = ncoef, cure = cure,
                 ncoeffr = ncoeffr, anchor = anchor),
            class = "icfrail_baseline_control")
}
