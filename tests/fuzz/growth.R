# Growth check: 200 consecutive calls of each sampler, and of each model
# routine that obtains working storage, in one R process.  Resident memory
# (VmRSS) and the data segment (VmData, which also counts leaked pages never
# touched) must not grow between call 20 and call 200 by more than the
# allowance.  Each call's working storage is made large (a sampler's run
# state here is about 0.3 MB, a model routine's 0.16 MB), so that a leak of
# it would grow the process by 30 MB or more.
#
# Run with the package on the library path, e.g.
#   R_LIBS=<private library> Rscript tests/fuzz/growth.R
# Exit status 1 when memory grew.

fuzz_dir <- Sys.getenv("FUZZ_DIR")
if (!nzchar(fuzz_dir)) {
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  fuzz_dir <- dirname(normalizePath(f[1]))
}
source(file.path(fuzz_dir, "calls.R"))

if (!file.exists("/proc/self/status")) {
  cat("growth check skipped: /proc/self/status is not available\n")
  quit(status = 0)
}

suppressPackageStartupMessages(library(icfrail))

memory_kb <- function() {
  invisible(gc(full = TRUE))
  st <- readLines("/proc/self/status")
  kb <- function(key)
    as.numeric(sub("^[^0-9]*([0-9]+).*$", "\\1", grep(key, st, value = TRUE)))
  c(rss = kb("^VmRSS:"), data = kb("^VmData:"))
}

allowance_kb <- as.numeric(Sys.getenv("FUZZ_GROWTH_ALLOWANCE_KB", "4096"))
ncalls <- 200L
warmup <- 20L
failed <- FALSE

check <- function(label, one_call) {
  for (i in seq_len(warmup)) one_call(i)
  m0 <- memory_kb()
  for (i in seq.int(warmup + 1L, ncalls)) one_call(i)
  m1 <- memory_kb()
  grow <- m1 - m0
  bad <- any(grow > allowance_kb)
  cat(sprintf("%-22s VmRSS %8.0f -> %8.0f kB (%+6.0f)   VmData %8.0f -> %8.0f kB (%+6.0f)   %s\n",
              label, m0["rss"], m1["rss"], grow["rss"], m0["data"], m1["data"],
              grow["data"], if (bad) "GROWTH" else "ok"))
  if (bad) failed <<- TRUE
}

set.seed(20240801)
ka <- mhfr_args()
ha <- mhfrln_args()

# The calls must really run the chains, or the check would show nothing.
r <- call_quietly("kestrel", "mhfr_", ka)
stopifnot(r$ksiacc > 0, all(r$frailacc >= 0), sum(r$frailacc) > 0,
          all(is.finite(r$tauchain)), all(r$ksistep[-1] > 0))
r <- call_quietly("harrier", "mhfrln_", ha)
stopifnot(r$ksiacc > 0, sum(r$frailacc) > 0, all(is.finite(r$tauchain)),
          all(r$ksistep[-1] > 0))

cat(sprintf("%d calls each, allowance %.0f kB after %d warm-up calls\n",
            ncalls, allowance_kb, warmup))
check("kestrel mhfr_", function(i) call_quietly("kestrel", "mhfr_", ka))
check("harrier mhfrln_", function(i) call_quietly("harrier", "mhfrln_", ha))
for (s in storage_calls())
  check(paste(s$lib, s$name), function(i) call_routine(s$lib, s$name, s$args))

if (failed) {
  cat("growth check FAILED: memory grew over consecutive calls\n")
  quit(status = 1)
}
cat("growth check passed\n")
