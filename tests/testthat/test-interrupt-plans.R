# An elapsed-time limit (checked by R where it checks for a user interrupt)
# stops a fit during sampling: control comes back within 2 s with a clear
# message, no worker goes on sampling, and the next fit under the same plan
# runs normally and gives the draws of a fit that was never interrupted.

# CPU seconds used so far by the processes 'pids' (Linux /proc).
cpu_seconds <- function(pids) {
  vapply(pids, function(p) {
    f <- sprintf("/proc/%d/stat", p)
    if (!file.exists(f)) return(NA_real_)
    # Fields after the command name, which is in parentheses.
    s <- strsplit(sub(".*\\) ", "", readLines(f, warn = FALSE)), " ")[[1]]
    sum(as.numeric(s[12:13])) / 100
  }, 0)
}

# A fit of many seconds, and a short one to compare before and after.
long_data <- function() icf_sim(nclus = 300, size = 3, seed = 9)
long_fit <- function(d) icfrail(icf_formula, data = d, chains = 2, iter = 2e5,
                                seed = 5, quiet = TRUE)
short_fit <- function(d) icfrail(icf_formula, data = d, chains = 2, iter = 300,
                                 seed = 6, quiet = TRUE)

interrupt_under <- function(setup, limit = 1) {
  old <- future::plan()
  on.exit(future::plan(old), add = TRUE)
  setup()
  d <- long_data()
  before <- short_fit(d)
  pids <- unique(future.apply::future_sapply(seq_len(4), function(i) Sys.getpid(),
                                             future.chunk.size = 1L))
  pids <- setdiff(pids, Sys.getpid())
  started <- proc.time()[["elapsed"]]
  err <- tryCatch({
    setTimeLimit(elapsed = limit, transient = TRUE)
    long_fit(d)
    NULL
  }, error = function(e) e)
  setTimeLimit()
  back <- proc.time()[["elapsed"]] - started
  stop_files <- function() list.files(tempdir(), "^icfrail-stop-")
  stop_after_cut <- stop_files()
  # The workers' CPU use over the next half second.
  busy <- 0
  if (length(pids)) {
    Sys.sleep(0.2)
    c0 <- cpu_seconds(pids)
    Sys.sleep(0.5)
    busy <- cpu_seconds(pids) - c0
  }
  after_started <- proc.time()[["elapsed"]]
  after <- short_fit(d)
  list(err = err, back = back, busy = busy,
       after_seconds = proc.time()[["elapsed"]] - after_started,
       same = identical(icf_draws_of(before), icf_draws_of(after)),
       stop_after_cut = stop_after_cut, stop_after_next = stop_files())
}

test_that("a time limit stops a fit under the sequential and multisession plans", {
  skip_on_cran()
  plans <- list(
    sequential = function() future::plan(future::sequential),
    multisession = function() future::plan(future::multisession, workers = 2))
  for (name in names(plans)) {
    r <- interrupt_under(plans[[name]])
    expect_s3_class(r$err, "error")
    expect_match(conditionMessage(r$err), "elapsed time limit|interrupted",
                 info = name)
    expect_lt(r$back, 1 + 2)
    expect_true(all(r$busy < 0.1), info = paste(name, "workers' CPU seconds:",
                                                paste(r$busy, collapse = ", ")))
    expect_lt(r$after_seconds, 10)
    expect_true(r$same, info = name)
    # The file that told the chains to stop is gone once no chain can read
    # it: at once when every chain ran in the session, with the next fit's
    # new workers otherwise.
    if (name == "sequential") expect_length(r$stop_after_cut, 0L)
    expect_length(r$stop_after_next, 0L)
  }
})

test_that("Ctrl-C to the session and its workers together leaves the plan usable", {
  skip_on_cran()
  # At 0.3 s the signal comes while the session is still sending the chains
  # and the workers wait between tasks; at 1.5 s during sampling.
  for (delay in c(0.3, 1.5)) {
    # In a fresh R process, as a terminal's Ctrl-C: one interrupt signal to
    # the session and to its multisession workers (they share its process
    # group), then a short fit under the same plan.
    script <- tempfile(fileext = ".R")
    on.exit(unlink(script), add = TRUE)
    writeLines(c(
      sprintf('library(icfrail, lib.loc = "%s")',
              dirname(getNamespaceInfo("icfrail", "path"))),
      'd <- data.frame(id = rep(1:300, each = 3), x1 = sin(1:900), x2 = (1:900) %% 2,',
      '                left = (1:900) %% 5, right = (1:900) %% 5 + 1 + (1:900) %% 3)',
      'form <- Surv(left, right, type = "interval2") ~ x1 + x2 + cluster(id)',
      'future::plan(future::multisession, workers = 2)',
      'pids <- unique(future.apply::future_sapply(1:4, function(i) Sys.getpid(),',
      '                                           future.chunk.size = 1L))',
      sprintf('system(sprintf("(sleep %g; kill -INT %%s %%d)", paste(pids, collapse = " "),', delay),
      '               Sys.getpid()), wait = FALSE)',
      't0 <- proc.time()[["elapsed"]]',
      'r <- tryCatch(icfrail(form, data = d, chains = 2, iter = 2e5, seed = 1, quiet = TRUE),',
      '              error = function(e) "error", interrupt = function(e) "interrupt")',
      'cat("stopped:", r, proc.time()[["elapsed"]] - t0, "\\n")',
      'f <- icfrail(form, data = d, chains = 2, iter = 200, seed = 1, quiet = TRUE)',
      'cat("next fit:", class(f), "\\n")'), script)
    out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), shQuote(script),
                                    stdout = TRUE, stderr = TRUE, timeout = 40))
    stopped <- grep("^stopped:", out, value = TRUE)
    expect_match(stopped, "^stopped: (interrupt|error) ", info = paste(out, collapse = "\n"))
    expect_lt(as.numeric(sub(".* ", "", trimws(stopped))), delay + 2)
    expect_true("next fit: icfrail " %in% out, info = paste(out, collapse = "\n"))
  }
})

# Workers that cannot see the session's temporary folder (as on another
# machine): R processes started in a mount namespace of their own, with an
# empty file system over that folder only (the package's library may itself
# lie elsewhere under /tmp, as in CI).  Linux, as root, with unshare(1).
private_tmp_workers <- function(n, dir) {
  wrapper <- file.path(dir, "rscript-private-tmp.sh")
  writeLines(c("#!/bin/sh",
               sprintf("mount -t tmpfs none '%s' || exit 1", tempdir()),
               sprintf('exec "%s" "$@"', file.path(R.home("bin"), "Rscript"))),
             wrapper)
  Sys.chmod(wrapper, "0755")
  parallelly::makeClusterPSOCK(n, rscript = c("unshare", "-m", "--propagation",
                                              "private", wrapper),
                               rscript_libs = .libPaths())
}

test_that("a time limit stops chains on workers that do not see the session's temporary folder", {
  skip_on_cran()
  skip_if_not(.Platform$OS.type == "unix" && nzchar(Sys.which("unshare")) &&
                Sys.info()[["effective_user"]] == "root" && dir.exists("/dev/shm"),
              "needs unshare as root and /dev/shm")
  shared <- tempfile("icfrail-shared-", tmpdir = "/dev/shm")
  dir.create(shared)
  on.exit(unlink(shared, recursive = TRUE), add = TRUE)
  cl <- private_tmp_workers(2, shared)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  marker <- tempfile("seen-")
  file.create(marker)
  on.exit(unlink(marker), add = TRUE)
  seen <- unlist(parallel::clusterCall(cl, function(f) file.exists(f), marker))
  skip_if(any(seen), "the workers see the session's temporary folder")
  d <- long_data()
  sequential <- icf_draws_of(short_fit(d))
  old <- future::plan(future::cluster, workers = cl)
  on.exit(future::plan(old), add = TRUE)
  # Without a shared folder the chains are refused before they start.
  expect_error(short_fit(d), "icfrail.stop_dir")
  withr::local_options(icfrail.stop_dir = shared)
  r <- interrupt_under(function() future::plan(future::cluster, workers = cl))
  expect_s3_class(r$err, "error")
  expect_lt(r$back, 1 + 2)
  expect_true(all(r$busy < 0.1), info = paste("workers' CPU seconds:",
                                              paste(r$busy, collapse = ", ")))
  expect_true(r$same)
  expect_identical(icf_draws_of(short_fit(d)), sequential)
})

test_that("a future.batchtools plan gives the sequential draws", {
  skip_on_cran()
  skip_if_not_installed("future.batchtools")
  # batchtools follows its jobs with ps(1), which hangs on a lock when the
  # sanitizer runtimes are preloaded into every child (tests/sanitize.sh).
  skip_if(identical(Sys.getenv("ICFRAIL_SANITIZED"), "true"),
          "ps(1) hangs with the sanitizer runtimes preloaded")
  withr::local_options(future.cache.path = tempfile("icfrail-batchtools-"),
                       future.delete = TRUE)
  d <- long_data()
  sequential <- icf_draws_of(short_fit(d))
  old <- future::plan(future.batchtools::batchtools_multicore, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  expect_identical(icf_draws_of(short_fit(d)), sequential)
  expect_identical(icf_draws_of(icfrail(icf_formula, data = d, chains = 2, iter = 300,
                                        seed = 6, quiet = TRUE, threads = 2)),
                   sequential)
})
