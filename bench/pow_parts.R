# The likelihood's pow against the C library's, at length:
#   Rscript bench/pow_parts.R [N] [SEEDS]
# N arguments (default 1e8) in each of four ranges (s in (0, 1) and
# r = exp(u), u in (-8, 8), as in the likelihood; s near 1; tiny s; s > 1),
# for each of SEEDS seeds (default 1), run in parallel; prints the form of
# pow in use and how many results differ in their bits (0 expected).  The
# test suite makes the same comparison on 20,000 arguments per range.
here <- local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  normalizePath(dirname(f))
})
source(file.path(here, "common.R"))
a <- commandArgs(trailingOnly = TRUE)
n <- if (length(a) >= 1) as.numeric(a[1]) else 1e8
seeds <- if (length(a) >= 2) seq_len(as.integer(a[2])) else 1L
lib <- build_bench_lib(here)
res <- parallel::mclapply(seeds, function(s) {
  dyn.load(lib)
  .C("powcheck_", as.double(n), as.integer(s), kind = integer(1),
     diffs = double(4), PACKAGE = "icfbench")[c("kind", "diffs")]
}, mc.cores = min(length(seeds), parallel::detectCores()))
kind <- c("the C library's own call", "rounded", "fused")[res[[1]]$kind + 1]
diffs <- Reduce(`+`, lapply(res, `[[`, "diffs"))
cat(sprintf("form of pow in use: %s\n", kind))
ranges <- c("likelihood", "s near 1", "tiny s", "s > 1")
for (r in seq_along(ranges))
  cat(sprintf("%-11s %.0f arguments, %.0f differ\n", ranges[r],
              n * length(seeds), diffs[r]))
