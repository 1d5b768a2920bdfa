# The chains run in whatever processes the user's future plan provides.  A
# worker that loads icfrail from its own library paths may find another
# installed build than the one the session loaded (a private library given
# with lib.loc, say), and would then sample a different model without
# anyone noticing.  So the task sent to the workers loads icfrail from the
# library the session loaded it from, and refuses to run when the worker
# already has another build loaded.

# The session's build: the installed package directory and its build stamp,
# read once per session (a package reinstalled under a running session is
# not the one the session runs).  NULL library for a package not loaded
# from an installed library (a development load): the workers then load
# what their own paths give.
icf_build_record <- new.env(parent = emptyenv())

icf_session_build <- function() {
  if (is.null(icf_build_record$build)) {
    path <- normalizePath(getNamespaceInfo("icfrail", "path"), mustWork = FALSE)
    installed <- file.exists(file.path(path, "Meta", "package.rds"))
    icf_build_record$build <- list(
      lib = if (installed) dirname(path), path = path,
      built = if (installed) utils::packageDescription(
        "icfrail", lib.loc = dirname(path), fields = "Built"))
  }
  icf_build_record$build
}

# One chain as a task for future.apply.  Its environment is the base
# environment, not the package's namespace: a function of the namespace
# would make the worker load icfrail from its own paths while it reads the
# task, before any of the task's code could choose the library.  Once the
# build is settled the chain runs in the namespace (icf_worker_chain).
icf_chain_task <- function(k, core, monitor, build) {
  loaded <- isNamespaceLoaded("icfrail")
  if (!loaded && !is.null(build$lib)) {
    ok <- tryCatch({ loadNamespace("icfrail", lib.loc = build$lib); TRUE },
                   error = function(e) conditionMessage(e))
    if (!isTRUE(ok))
      stop(sprintf(paste("icfrail(): a worker (process %d on %s) cannot load",
                         "icfrail from %s, the library this session loaded it",
                         "from: %s"), Sys.getpid(), Sys.info()[["nodename"]],
                   build$lib, ok), call. = FALSE)
  }
  ns <- asNamespace("icfrail")
  here <- ns$icf_session_build()
  if (!is.null(build$lib) &&
      (!identical(here$path, build$path) || !identical(here$built, build$built)))
    stop(sprintf(paste("icfrail(): a worker (process %d on %s) runs the icfrail",
                       "installed in %s (built %s), not the build this session",
                       "loaded from %s (built %s); set the future plan anew",
                       "(future::plan()) so that the workers start afresh"),
                 Sys.getpid(), Sys.info()[["nodename"]], dirname(here$path),
                 format(here$built), build$lib, format(build$built)),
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
  if (file.exists(monitor$stop_file)) icf_interrupt_chain()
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
