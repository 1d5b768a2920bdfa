# Stopping a fit under every kind of future plan.
#
#   R_LIBS=<library> Rscript bench/interrupt.R
#
# For each plan (sequential, multisession, multicore, cluster; two workers),
# a fit of about a minute is stopped after 2 s: by an elapsed-time limit (R
# checks it where it checks for a user interrupt), by an interrupt signal
# to the session's process alone, and by one to the session and its
# workers together (a terminal's Ctrl-C: they share its process group).
# Reported: the seconds
# until control came back, the condition's message, the CPU seconds the
# worker processes used in the second after that, the seconds of the next,
# short fit under the same plan, and whether that fit's draws equal those of
# the same short fit made before the interruption.
suppressPackageStartupMessages(library(icfrail))


cpu_seconds <- function(pids) vapply(pids, function(p) {
  f <- sprintf("/proc/%d/stat", p)
  if (!file.exists(f)) return(NA_real_)
  s <- strsplit(sub(".*\\) ", "", readLines(f, warn = FALSE)), " ")[[1]]
  sum(as.numeric(s[12:13])) / 100
}, 0)

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                  value = TRUE))), "frame.R"))
d <- bench_frame(300, 3, 9)
form <- Surv(left, right, type = "interval2") ~ x1 + cluster(id)
fit <- function(iter, seed) icfrail(form, data = d, chains = 2, iter = iter,
                                    seed = seed, quiet = TRUE)
draws <- function(f) lapply(f$chains, `[`, c("beta", "sigma", "steps", "accepted"))

plans <- list(
  sequential = function() future::plan(future::sequential),
  multisession = function() future::plan(future::multisession, workers = 2),
  multicore = function() future::plan(future::multicore, workers = 2),
  cluster = function() future::plan(future::cluster, workers = 2))
stop_after_2s <- list(
  time_limit = function(run, pids) {
    on.exit(setTimeLimit())
    setTimeLimit(elapsed = 2, transient = TRUE)
    run()
  },
  sigint_session = function(run, pids) {
    system(sprintf("(sleep 2; kill -INT %d)", Sys.getpid()), wait = FALSE)
    run()
  },
  # As Ctrl-C in a terminal: the workers share the session's process group.
  sigint_group = function(run, pids) {
    system(sprintf("(sleep 2; kill -INT %d %s $(ps -o pid= --ppid %d))",
                   Sys.getpid(), paste(pids, collapse = " "), Sys.getpid()),
           wait = FALSE)
    run()
  })
cases <- expand.grid(how = names(stop_after_2s), plan = names(plans),
                     stringsAsFactors = FALSE)
rows <- lapply(seq_len(nrow(cases)), function(i) {
  name <- cases$plan[i]
  how <- cases$how[i]
  plans[[name]]()
  before <- draws(fit(300, 6))
  pids <- setdiff(unique(future.apply::future_sapply(1:4, function(i) Sys.getpid(),
                                                     future.chunk.size = 1L)),
                  Sys.getpid())
  t0 <- proc.time()[["elapsed"]]
  msg <- tryCatch({
    stop_after_2s[[how]](function() fit(2e5, 5), pids)
    "not stopped"
  }, error = function(e) conditionMessage(e),
     interrupt = function(e) "interrupt")
  back <- proc.time()[["elapsed"]] - t0
  Sys.sleep(0.3)
  # Forked workers of a multicore plan live only while they sample: every
  # child process of this one counts.
  kids <- suppressWarnings(as.integer(system(
    sprintf("ps -o pid= --ppid %d", Sys.getpid()), intern = TRUE)))
  pids <- unique(c(pids, kids[!is.na(kids)]))
  c0 <- cpu_seconds(pids)
  Sys.sleep(1)
  used <- cpu_seconds(pids) - c0
  busy <- if (any(is.finite(used))) max(used[is.finite(used)]) else 0
  t1 <- proc.time()[["elapsed"]]
  after <- draws(fit(300, 6))
  data.frame(plan = name, how = how, back_s = round(back, 2),
             worker_cpu_s = if (is.finite(busy)) round(busy, 2) else 0,
             next_fit_s = round(proc.time()[["elapsed"]] - t1, 2),
             same_draws = identical(before, after),
             message = substr(gsub("\n", " ", msg), 1, 60))
})
future::plan(future::sequential)
print(do.call(rbind, rows), right = FALSE)
