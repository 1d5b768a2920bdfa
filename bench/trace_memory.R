# Memory of one chain's result arrays through the entry, with full and with
# thinned step traces, at 2e4 and 2e5 iterations and 1,000 saved draws.
#
#   Rscript bench/trace_memory.R [nobs]
#
# The arrays are allocated before the chain starts, so each chain is
# stopped by an elapsed-time limit after a fraction of a second and the
# size of what it returned is reported.
args <- commandArgs(trailingOnly = TRUE)
nobs <- if (length(args) >= 1) as.integer(args[1]) else 2000L
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)))
source(file.path(here, "simdata.R"))
suppressPackageStartupMessages(library(icfrail))
d <- bench_data(nobs = nobs)
tab <- icfrail:::icf_sampler_args$mhfrln_
entry <- icfrail:::icf_law("lognormal")$entry
for (niter in c(2e4L, 2e5L)) for (thin in c(FALSE, TRUE)) {
  inputs <- stats::setNames(mhfrln_args(d, 10L), tab$name)[tab$dir == "in"]
  inputs$niter <- niter
  inputs$isave <- as.integer(seq(niter / 1000, niter, length.out = 1000))
  inputs$nsave <- 1000L
  res <- local({
    setTimeLimit(elapsed = 0.3, transient = TRUE)
    on.exit(setTimeLimit())
    entry(inputs, list(check_every = 1L, thin_traces = thin))
  })
  cat(sprintf("nobs %d, %d clusters, iter %d, thin_traces %s: %.1f MB\n",
              nobs, d$nclus, niter, thin, as.numeric(utils::object.size(res)) / 2^20))
}
