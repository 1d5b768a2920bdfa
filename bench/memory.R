# Child process of the memory measurement in run.R:
#   Rscript bench/memory.R MODE SAMPLER NOBS NITER BENCHLIB
# builds the simulated data and the sampler's argument list, resets the
# kernel's high-water mark of the resident size, starts the heap watcher of
# the benchmarks' library, and then, by MODE, does nothing more ("build"),
# passes the arguments through .C to a routine that does nothing ("noop"),
# or calls the sampler ("call").  It prints
#   PEAK <resident kB before> <peak resident kB after>
#   HEAP <heap bytes in use before> <peak heap bytes in use>
# (PEAK NA NA where the high-water mark cannot be reset).  Every mode loads
# the same libraries and builds the same data.
a <- commandArgs(trailingOnly = TRUE)
mode <- a[1]
sampler <- a[2]
nobs <- as.integer(a[3])
niter <- as.integer(a[4])
f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(f), "simdata.R"))
suppressPackageStartupMessages(library(icfrail))
dyn.load(a[5])
d <- bench_data(nobs)
args <- if (sampler == "kestrel") mhfr_args(d, niter) else mhfrln_args(d, niter)
rm(d)
invisible(gc())

status_kb <- function(field) {
  x <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", x))
}
reset <- tryCatch({
  cat("5", file = "/proc/self/clear_refs")
  TRUE
}, error = function(e) FALSE, warning = function(w) FALSE)
before <- status_kb("VmRSS")
hbase <- .C("heapwatch_start_", base = double(1), PACKAGE = "icfbench")$base
if (mode != "build") {
  name <- if (mode == "noop") {
    if (sampler == "kestrel") "noop52_" else "noop39_"
  } else if (sampler == "kestrel") "mhfr_" else "mhfrln_"
  pkg <- if (mode == "noop") "icfbench" else sampler
  utils::capture.output(res <- do.call(.C, c(list(name), args, list(PACKAGE = pkg))))
}
hpeak <- .C("heapwatch_stop_", peak = double(1), PACKAGE = "icfbench")$peak
after <- status_kb("VmHWM")
if (reset) cat("PEAK", before, after, "\n") else cat("PEAK NA NA\n")
cat("HEAP", sprintf("%.0f", hbase), sprintf("%.0f", hpeak), "\n")
