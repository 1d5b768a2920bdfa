# Progress of the chains, reported through progressr, so that it reaches
# the user from parallel workers too, and a stop request from the session
# to chains running elsewhere.
#
# The sampler calls back into R at each poll (many times a second); the
# monitor of a chain reports every 5% of its iterations or every 3 s,
# whichever comes first, with the iteration reached, the phase (warm-up or
# sampling) and the time left at the rate so far, but never within 2 s of
# its last report: drawing progressr's text bar costs 7 to 18 ms a report
# (bench/progress.R), and one report in 2 s keeps that under 1% of the
# sampling time even where the bar is drawn in the sampling process.  Whether anything shows is progressr's
# choice: the user's global handlers if set, otherwise progressr's own
# default (on in interactive sessions); quiet = TRUE reports nothing.

icf_progress_share <- 0.05
icf_progress_seconds <- c(least = 2, most = 3)

# What the chains need to report and to be stopped: the progressor (NULL
# when nothing would show) and the file whose existence tells a chain
# running in another process to stop (icf_stop_chains).  The file lies in
# the session's temporary folder, which workers on the same machine see;
# chains on other machines see it only in a folder that they share with
# the session, given as options(icfrail.stop_dir =).
icf_monitor <- function(sched, chains, progressor) {
  dir <- icf_stop_dir()
  list(progressor = progressor, iter = sched$iter, warmup = sched$warmup,
       thin = sched$thin, chains = chains,
       stop_file = tempfile("icfrail-stop-", tmpdir = dir),
       session_mark = icf_session_mark(dir),
       placement = icf_placement(chains))
}

# A file of this session in the stop folder: a worker that finds it sees the
# session's folder itself, not merely one of the same name on its own host.
icf_session_mark <- function(dir) {
  mark <- file.path(dir, sprintf("icfrail-session-%s-%d",
                                 Sys.info()[["nodename"]], Sys.getpid()))
  if (!file.exists(mark)) file.create(mark, showWarnings = FALSE)
  mark
}

icf_stop_dir <- function() {
  dir <- getOption("icfrail.stop_dir")
  if (is.null(dir)) return(tempdir())
  if (!is.character(dir) || length(dir) != 1L || is.na(dir) || !dir.exists(dir))
    stop("icfrail(): options(icfrail.stop_dir =) must name an existing folder ",
         "that the session and the workers share", call. = FALSE)
  normalizePath(dir)
}

# A chain that cannot see the folder of the stop file could not be stopped
# by the session: it is refused before it starts, saying what to set.
icf_check_stop_dir <- function(monitor) {
  dir <- dirname(monitor$stop_file)
  if (!file.exists(monitor$session_mark))
    stop(sprintf(paste("icfrail(): a worker (process %d on %s) cannot see the",
                       "folder %s through which the session stops its chains;",
                       "set options(icfrail.stop_dir =) in the session to a",
                       "folder that the session and the workers share"),
                 Sys.getpid(), Sys.info()[["nodename"]], dir), call. = FALSE)
  invisible()
}

# Evaluates run(progressor) with a progressor over chains x iter steps when
# progress would show, under progressr's handlers.
icf_with_progress <- function(quiet, steps, run) {
  if (quiet) return(run(NULL))
  global <- isTRUE(progressr::handlers(global = NA))
  if (!global && !isTRUE(getOption("progressr.enable", interactive())))
    return(run(NULL))
  body <- function() run(progressr::progressor(steps = steps))
  if (global) body() else progressr::with_progress(body())
}

# Tells the chains of a fit that the session no longer waits for them
# (interrupt, time limit, an error in another chain).  Each checks at its
# next poll and stops; a worker is then free for the next fit.
icf_stop_chains <- function(monitor) {
  file.create(monitor$stop_file, showWarnings = FALSE)
  invisible()
}

# Stop files are removed once no chain can still read them: at once under
# a sequential plan (every chain ran in this session and has ended), and
# otherwise when the next fit has set the plan's workers anew
# (icf_refresh_workers), which ends whatever chains they still ran.
icf_stop_files <- new.env(parent = emptyenv())

icf_retire_stop_file <- function(monitor) {
  if (identical(icf_plan_name(), "sequential")) {
    unlink(monitor$stop_file)
  } else {
    icf_stop_files$pending <- c(icf_stop_files$pending, monitor$stop_file)
  }
  invisible()
}

icf_remove_stop_files <- function() {
  unlink(icf_stop_files$pending)
  icf_stop_files$pending <- NULL
  invisible()
}

# The monitor of chain k, in the process that runs it: poll(iteration,
# niter) is the sampler's callback, finish() reports the end of the chain.
# clock() gives the elapsed seconds.
icf_chain_monitor <- function(k, monitor,
                              clock = function() proc.time()[["elapsed"]]) {
  p <- monitor$progressor
  started <- clock()
  last_time <- started
  last_iter <- 0L
  every <- max(1L, floor(icf_progress_share * monitor$iter))
  report <- function(iteration, niter, now, message) {
    p(amount = iteration - last_iter, message = message)
    last_iter <<- iteration
    last_time <<- now
  }
  poll <- function(iteration, niter) {
    if (file.exists(monitor$stop_file)) icf_interrupt_chain()
    if (is.null(p)) return(invisible())
    now <- clock()
    since <- now - last_time
    if (since >= icf_progress_seconds[["least"]] &&
        (iteration - last_iter >= every || since >= icf_progress_seconds[["most"]]))
      report(iteration, niter, now, icf_progress_message(
        k, iteration, niter, monitor$warmup, now - started))
    invisible()
  }
  finish <- function() {
    if (is.null(p)) return(invisible())
    now <- clock()
    report(monitor$iter, monitor$iter, now,
           sprintf("chain %d done in %s", k, icf_duration(now - started)))
  }
  list(poll = poll, finish = finish)
}

icf_progress_message <- function(k, iteration, niter, warmup, elapsed) {
  left <- if (iteration > 0L) elapsed / iteration * (niter - iteration)
  sprintf("chain %d: iteration %s of %s (%s), %s left", k,
          format(iteration, big.mark = ","), format(niter, big.mark = ","),
          if (iteration <= warmup) "warm-up" else "sampling",
          if (is.null(left)) "time" else paste("about", icf_duration(left)))
}

icf_duration <- function(s) {
  s <- round(s)
  if (s < 60) sprintf("%d s", s)
  else if (s < 3600) sprintf("%d min %02d s", s %/% 60, s %% 60)
  else sprintf("%d h %02d min", s %/% 3600, (s %% 3600) %/% 60)
}

# A chain told to stop leaves the sampler through the same path as a user
# interrupt: the sampler evaluates its callback protected, and an error
# there ends the loop cleanly.  A terminal's Ctrl-C reaches the workers
# too, and one still pending would fire inside the future's own handling
# of this error, out of reach of any handler of the chain, and strand the
# worker: it is taken here first (Sys.sleep checks for it).
icf_interrupt_chain <- function() {
  tryCatch(Sys.sleep(0.001), interrupt = function(c) NULL)
  stop(structure(class = c("icfrail_stopped", "error", "condition"),
                 list(message = "icfrail(): chain stopped, the session no longer waits for it",
                      call = NULL)))
}
