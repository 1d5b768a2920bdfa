# One short run of a sampler or of its floor, for an instruction profile
# (profile.sh runs this under valgrind's callgrind):
#   R -f bench/profile.R --args BENCHDIR BENCHLIB SAMPLER WHAT NITER
# WHAT is "sampler" or "floor".
a <- commandArgs(trailingOnly = TRUE)
here <- a[1]
source(file.path(here, "simdata.R"))
source(file.path(here, "common.R"))
suppressPackageStartupMessages(library(icfrail))
dyn.load(a[2])
sampler <- a[3]
what <- a[4]
niter <- as.integer(a[5])
d <- bench_data(2000L)
if (what == "sampler") {
  args <- if (sampler == "kestrel") mhfr_args(d, niter) else mhfrln_args(d, niter)
  set.seed(1L)
  invisible(call_sampler(sampler, args))
} else {
  invisible(call_floor(sampler, d, floor_inputs(d, sampler), niter - 1L))
}
