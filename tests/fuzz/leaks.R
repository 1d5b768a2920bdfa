# A few calls of each sampler and of each model routine that obtains working
# storage, meant to be run under valgrind's memcheck:
#   R -d "valgrind --leak-check=full" --vanilla -f tests/fuzz/leaks.R
# run.sh reads valgrind's log and fails on any error or definite leak whose
# stack passes through the libraries.

fuzz_dir <- Sys.getenv("FUZZ_DIR")
if (!nzchar(fuzz_dir)) {
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  fuzz_dir <- dirname(normalizePath(f[1]))
}
source(file.path(fuzz_dir, "calls.R"))
suppressPackageStartupMessages(library(icfrail))

set.seed(7)
for (k in 1:3) {
  r <- call_quietly("kestrel", "mhfr_",
                    mhfr_args(nclus = 12L, size = 3L, niter = 120L, ncoef = 3L,
                              nweight = 3L, ncov = 2L, ncoeffr = 3L))
  stopifnot(all(is.finite(r$ksichain)))
  r <- call_quietly("harrier", "mhfrln_",
                    mhfrln_args(nclus = 12L, size = 3L, niter = 120L,
                                ncoef = 3L, nweight = 3L, ncov = 2L))
  stopifnot(all(is.finite(r$ksichain)))
}
for (s in storage_calls(500L)) invisible(call_routine(s$lib, s$name, s$args))
cat("leak-check calls done\n")
