# The chains run in whatever processes the user's future plan provides.  A
# worker that loads icfrail from its own library paths may find another
# installed build than the one the session loaded (a private library given
# with lib.loc, say, or another version on a cluster's node), and would then
# sample a different model without anyone noticing.  So the task sent to the
# workers loads icfrail from the library the session loaded it from where
# the worker has that folder (the same machine, a shared file system), from
# the worker's own paths otherwise, and refuses to run unless the build it
# got is the session's: the same version, build stamp and compiled
# libraries (their checksums), wherever it is installed.

# The session's build: the installed package directory and the build's
# identity, read once per session (a package reinstalled under a running
# session is not the one the session runs).  NULL library for a package not
# loaded from an installed library (a development load): the workers then
# load what their own paths give.
icf_build_record <- new.env(parent = emptyenv())

icf_session_build <- function() {
  if (is.null(icf_build_record$build)) {
    path <- normalizePath(getNamespaceInfo("icfrail", "path"), mustWork = FALSE)
    installed <- file.exists(file.path(path, "Meta", "package.rds"))
    icf_build_record$build <- list(
      lib = if (installed) dirname(path), path = path,
      identity = if (installed) icf_build_identity(path))
  }
  icf_build_record$build
}

# Version, build stamp and the checksums of the compiled libraries of the
# package installed at 'path'.
icf_build_identity <- function(path) {
  desc <- utils::packageDescription("icfrail", lib.loc = dirname(path),
                                    fields = c("Version", "Built"))
  libs <- sort(list.files(file.path(path, "libs"), pattern = "[.](so|dll|dylib)$",
                          recursive = TRUE, full.names = TRUE))
  list(version = desc$Version, built = desc$Built,
       libraries = stats::setNames(unname(tools::md5sum(libs)), basename(libs)))
}

# One chain as a task for future.apply.  Its environment is the base
# environment, not the package's namespace: a function of the namespace
# would make the worker load icfrail from its own paths while it reads the
# task, before any of the task's code could choose the library.  Once the
# build is settled the chain runs in the namespace (icf_worker_chain).
icf_chain_task <- function(k, core, monitor, build) {
  loaded <- isNamespaceLoaded("icfrail")
  if (!loaded && !is.null(build$lib)) {
    there <- dir.exists(file.path(build$lib, "icfrail"))
    ok <- tryCatch({
      loadNamespace("icfrail", lib.loc = if (there) build$lib else .libPaths())
      TRUE
    }, error = function(e) conditionMessage(e))
    if (!isTRUE(ok))
      stop(sprintf(paste("icfrail(): a worker (process %d on %s) cannot load",
                         "icfrail from %s: %s"), Sys.getpid(), Sys.info()[["nodename"]],
                   if (there) build$lib else "its library paths", ok), call. = FALSE)
  }
  ns <- asNamespace("icfrail")
  here <- ns$icf_session_build()
  if (!is.null(build$lib) && !identical(here$identity, build$identity))
    stop(sprintf(paste("icfrail(): a worker (process %d on %s) runs the icfrail",
                       "installed in %s (version %s, built %s), not the build",
                       "this session loaded from %s (version %s, built %s)%s;",
                       "install the session's build there, or set the future",
                       "plan anew (future::plan()) so that the workers start afresh"),
                 Sys.getpid(), Sys.info()[["nodename"]], dirname(here$path),
                 format(here$identity$version), format(here$identity$built),
                 build$lib, format(build$identity$version),
                 format(build$identity$built),
                 if (identical(here$identity[1:2], build$identity[1:2]))
                   ", whose compiled libraries differ" else ""),
         call. = FALSE)
  # An interrupt reaching a worker (a terminal's Ctrl-C goes to the whole
  # process group) outside the sampler's own check would leave the worker's
  # loop and strand it, so it is turned into an error, which the future
  # carries back like any other.
  tryCatch(ns$icf_worker_chain(k, core, monitor), interrupt = function(c) {
    if (inherits(c, "error")) stop(c)
    stop(structure(class = c("icfrail_interrupt", "interrupt", "error", "condition"),
                   list(message = sprintf(paste(
                          "icfrail: chain %d was interrupted by the user in",
                          "process %d; no draws are kept"), k, Sys.getpid()),
                        call = NULL, chain = k)))
  })
}
environment(icf_chain_task) <- baseenv()

# The chain in the process that runs it, watched by its monitor.  A chain
# that fails or is interrupted tells the others to stop: under a sequential
# plan the next chain would otherwise run in full before the session sees
# the first one's condition, and under a parallel one the others would
# sample for nothing.  A chain whose fit is already stopped does not start.
icf_worker_chain <- function(k, core, monitor) {
  icf_check_stop_dir(monitor)
  if (file.exists(monitor$stop_file)) icf_interrupt_chain()
  # The session checked its own memory for the chains it holds; a worker
  # elsewhere checks what it has for its chain.
  if (!identical(monitor$placement$pid, Sys.getpid()))
    icf_check_memory(core, list(iter = monitor$iter, thin = monitor$thin,
                                isave = core$isave), 1L, 1L,
                     where = sprintf(" to the worker (process %d on %s)",
                                     Sys.getpid(), Sys.info()[["nodename"]]))
  if (!is.null(core$options$threads))
    core$options$threads <- icf_chain_threads(core$options$threads, core$nobs,
                                              monitor$placement)
  m <- icf_chain_monitor(k, monitor)
  out <- withCallingHandlers(
    icf_run_chain(k, core, progress = FALSE,
                  report = function(k, iteration, niter) m$poll(iteration, niter)),
    error = function(e) icf_stop_chains(monitor),
    interrupt = function(e) icf_stop_chains(monitor))
  m$finish()
  out
}

# An interrupt can reach the plan's workers between tasks (a terminal's
# Ctrl-C goes to the whole process group), where it breaks a worker's
# connection to the session without ending the process, and the session
# itself may have been stopped halfway through sending a task.  Either
# leaves the plan's workers unusable.  So after a fit whose chains were cut
# short, the next fit sets the same plan again before it starts, which
# stops the old workers and starts new ones; a sequential plan has none.
icf_workers_state <- new.env(parent = emptyenv())

icf_mark_workers_suspect <- function() icf_workers_state$suspect <- TRUE

icf_refresh_workers <- function() {
  if (!isTRUE(icf_workers_state$suspect)) return(invisible(FALSE))
  icf_workers_state$suspect <- FALSE
  # The old workers end below (or ended with the plan they belonged to).
  on.exit(icf_remove_stop_files())
  if (identical(icf_plan_name(), "sequential")) return(invisible(FALSE))
  stack <- future::plan("list")
  future::plan(future::sequential)
  future::plan(stack)
  invisible(TRUE)
}

# Threads of a chain, settled in the process that runs it.  'threads' is a
# count or "auto"; a count is capped by the cores this process may use, and
# "auto" takes, of the cores of the chain's share of this host, one thread
# per 500 observations (a loop is shared only from about 1,000 elements
# per thread on; see src/common/threads.cpp), at most 8.  A chain's share
# of the host: its cores divided by the chains that run on it at once when
# the host is the session's (chains side by side under a local plan), all
# of them on another host (a scheduler gives a job its own allocation,
# which availableCores() reads).  The sampler itself times its iterations
# and runs on one thread whenever its threads are slower (the machine busy
# with other work), so a count above the cores that are free costs little.
icf_threads_arg <- function(threads) {
  if (identical(threads, "auto")) return("auto")
  if (is.character(threads))
    icf_stop("threads", "must be a whole number between 1 and 1024 or \"auto\", not ",
             paste(deparse(threads, nlines = 1L), collapse = ""))
  icf_count(threads, "threads", 1L, 1024L)
}

# The cores this process may use: the system's, its affinity mask, cgroups'
# limits and a scheduler's allocation (Slurm, PBS, SGE, LSF), but not the
# 'mc.cores' of one that future sets on its workers against nested
# parallelism, which would leave every chain one thread.
icf_process_cores <- function() {
  methods <- c("system", "cgroups.cpuset", "cgroups.cpuquota",
               "cgroups2.cpu.max", "nproc", "_R_CHECK_LIMIT_CORES_", "LSF",
               "PJM", "PBS", "SGE", "Slurm", "custom")
  max(1L, as.integer(parallelly::availableCores(methods = methods)))
}

icf_chain_threads <- function(threads, nobs, placement = NULL,
                              cores = icf_process_cores()) {
  if (!identical(threads, "auto")) return(min(as.integer(threads), cores))
  share <- cores
  if (!is.null(placement) && identical(placement$host, Sys.info()[["nodename"]]))
    share <- cores %/% max(1L, placement$concurrent)
  as.integer(max(1L, min(share, ceiling(nobs / 500), 8L)))
}

# Where the chains of a fit run at once: the session's host and how many
# chains the plan runs side by side.
icf_placement <- function(chains) {
  list(host = Sys.info()[["nodename"]], pid = Sys.getpid(),
       concurrent = if (identical(icf_plan_name(), "sequential")) 1L
                    else min(chains, future::nbrOfWorkers()))
}
