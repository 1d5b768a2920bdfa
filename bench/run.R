# Benchmarks of the two samplers against the arithmetic floor of their
# iterations.
#
#   Rscript bench/run.R [--reps=5] [--reps-large=2] [--niter=1001]
#                       [--mem-reps=1] [--quick] [--no-scaling] [--no-memory]
#
# Runs against the icfrail found on the library path (set R_LIBS to time a
# private build).  Builds the benchmarks' own library (bench/floor.cpp) in a
# temporary folder with the package's configure, Makevars and R's Makeconf,
# so with the package's flags, and prints a table of:
#   - seconds per 1,000 iterations of mhfr_ and mhfrln_ through .C, and of
#     the floor (only the nobs-long loops an iteration requires, floor.cpp),
#     measured as interleaved pairs in one run; the ratio is the median of
#     the pairs' ratios;
#   - the same at 500, 2,000 and 8,000 observations (4 per cluster), with
#     the ratio of each time to the 2,000-observation time;
#   - the peak resident memory of a call beyond R's own, measured in child R
#     processes (bench/memory.R).
# Timings are reported, never checked: the machines are shared and noisy.

main <- function() {
  opts <- parse_options(commandArgs(trailingOnly = TRUE))
  here <- bench_dir()
  source(file.path(here, "simdata.R"))
  source(file.path(here, "common.R"))
  suppressPackageStartupMessages(library(icfrail))
  lib <- build_bench_lib(here)
  dyn.load(lib)

  cat("icfrail sampler benchmarks\n")
  cat(sprintf("package: %s (R %s.%s, %s cores)\n", find.package("icfrail"),
              R.version$major, R.version$minor, parallel::detectCores()))
  cat(sprintf("iterations per call: %d (niter = %d); reps: %d (%d at 8000 obs)\n\n",
              opts$niter - 1L, opts$niter, opts$reps, opts$reps_large))

  sizes <- if (opts$scaling) c(500L, 2000L, 8000L) else 2000L
  res <- list()
  for (n in sizes) {
    reps <- if (n > 2000L) opts$reps_large else opts$reps
    res[[as.character(n)]] <- time_size(n, opts$niter, reps)
  }
  print_timings(res, opts)

  if (opts$memory) print_memory(here, lib, opts)
  invisible(res)
}

parse_options <- function(args) {
  opts <- list(reps = 5L, reps_large = 2L, niter = 1001L, scaling = TRUE,
               memory = TRUE, mem_reps = 1L)
  for (a in args) {
    if (a == "--quick") {
      opts$reps <- 2L
      opts$reps_large <- 1L
      opts$niter <- 201L
    } else if (a == "--no-scaling") {
      opts$scaling <- FALSE
    } else if (a == "--no-memory") {
      opts$memory <- FALSE
    } else if (grepl("^--reps=", a)) {
      opts$reps <- as.integer(sub("^--reps=", "", a))
    } else if (grepl("^--reps-large=", a)) {
      opts$reps_large <- as.integer(sub("^--reps-large=", "", a))
    } else if (grepl("^--mem-reps=", a)) {
      opts$mem_reps <- as.integer(sub("^--mem-reps=", "", a))
    } else if (grepl("^--niter=", a)) {
      opts$niter <- as.integer(sub("^--niter=", "", a))
    } else {
      stop("unknown option ", a)
    }
  }
  opts
}

# The folder of this script.
bench_dir <- function() {
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(f) != 1) stop("run this script with Rscript bench/run.R")
  normalizePath(dirname(f))
}

# Wall and CPU seconds of f().
timed <- function(f) {
  invisible(gc(FALSE))
  t0 <- proc.time()
  f()
  t <- proc.time() - t0
  c(wall = t[["elapsed"]], cpu = t[["user.self"]] + t[["sys.self"]])
}

# Interleaved sampler and floor timings of both samplers at one size.  The
# timed calls save every iteration, so that each kestrel run can be replayed
# to count the phifrraw proposals it evaluated (phifrraw_evaluated); its
# floor then makes exactly that many.
time_size <- function(nobs, niter, reps) {
  d <- bench_data(nobs)
  iters <- niter - 1L
  samplers <- c("kestrel", "harrier")
  args <- list(kestrel = save_all(mhfr_args(d, niter), d, niter),
               harrier = save_all(mhfrln_args(d, niter), d, niter))
  fin <- list(kestrel = floor_inputs(d, "kestrel"),
              harrier = floor_inputs(d, "harrier"))
  # A short warm-up of every routine involved.
  for (s in samplers) {
    call_sampler(s, if (s == "kestrel") mhfr_args(d, 21L) else mhfrln_args(d, 21L))
    call_floor(s, d, fin[[s]], 20L)
  }
  out <- list()
  for (s in samplers)
    out[[s]] <- list(sampler = matrix(NA_real_, reps, 2),
                     floor = matrix(NA_real_, reps, 2), acc = NULL,
                     evaluated = rep(NA_real_, reps))
  for (r in seq_len(reps)) {
    for (s in samplers) {
      seed <- 1000L + r
      set.seed(seed)
      res <- NULL
      out[[s]]$sampler[r, ] <- timed(function() res <<- call_sampler(s, args[[s]]))
      if (s == "kestrel") {
        nev <- phifrraw_evaluated(d, niter, res, seed)
        out[[s]]$evaluated[r] <- nev / (iters * d$ncoeffr)
        if (is.na(nev)) nev <- iters * d$ncoeffr
        out[[s]]$floor[r, ] <- timed(function() call_floor(s, d, fin[[s]], iters, nev))
      } else {
        out[[s]]$floor[r, ] <- timed(function() call_floor(s, d, fin[[s]], iters))
      }
      if (r == 1L) out[[s]]$acc <- acceptance(res, iters)
    }
  }
  per1000 <- 1000 / iters
  for (s in samplers) {
    out[[s]]$sampler <- out[[s]]$sampler * per1000
    out[[s]]$floor <- out[[s]]$floor * per1000
  }
  out
}

# An argument list that saves every iteration 2..niter.
save_all <- function(a, d, niter) {
  ns <- niter - 1L
  a$isave <- c(2:niter, 0L)
  a$nsave <- ns
  for (v in c("tauchain", "ksichain", "sigmachain", "taufrchain"))
    if (!is.null(a[[v]])) a[[v]] <- double(ns)
  a$phirawchain <- double(d$ncoef * ns)
  a$betachain <- double(d$ncov * ns)
  if (!is.null(a$phifrrawchain)) a$phifrrawchain <- double(d$ncoeffr * ns)
  a$frailchain <- double(d$nclus * ns)
  a
}

acceptance <- function(res, iters) {
  c(phiraw = mean(res$phirawacc), ksi = res$ksiacc, beta = mean(res$betaacc),
    sigma = res$sigmaacc,
    phifrraw = if (!is.null(res$phifrrawacc)) mean(res$phifrrawacc) else NA,
    frail = mean(res$frailacc)) / iters
}

print_timings <- function(res, opts) {
  cat("Seconds per 1,000 iterations (medians over the reps; wall clock, CPU in brackets)\n")
  cat(sprintf("%-8s %6s %6s %19s %19s %20s %16s\n", "sampler", "nobs", "nclus",
              "sampler", "floor", "sampler/floor", "vs 2000 obs"))
  cat(sprintf("%-8s %6s %6s %19s %19s %20s %16s\n", "", "", "", "", "",
              "median (min-max)", "sampler floor"))
  for (s in c("kestrel", "harrier")) {
    base <- base_floor <- NA
    if (!is.null(res[["2000"]])) {
      base <- median(res[["2000"]][[s]]$sampler[, 1])
      base_floor <- median(res[["2000"]][[s]]$floor[, 1])
    }
    for (n in names(res)) {
      x <- res[[n]][[s]]
      ratio <- x$sampler[, 1] / x$floor[, 1]
      cat(sprintf("%-8s %6s %6d %10.3f [%6.3f] %10.3f [%6.3f] %6.3f (%s) %8.3f %7.3f\n",
                  s, n, as.integer(n) / 4L,
                  median(x$sampler[, 1]), median(x$sampler[, 2]),
                  median(x$floor[, 1]), median(x$floor[, 2]),
                  median(ratio), range_text(ratio),
                  median(x$sampler[, 1]) / base, median(x$floor[, 1]) / base_floor))
    }
  }
  cat("(ratio: median of the per-pair ratios; linear growth shows as 0.25, 1, 4",
      "in the last columns)\n\n")
  if (!is.null(res[["2000"]])) {
    cat("Acceptance rates at 2000 obs (first rep):\n")
    for (s in c("kestrel", "harrier")) {
      a <- res[["2000"]][[s]]$acc
      a <- a[!is.na(a)]
      cat(sprintf("  %-8s %s\n", s,
                  paste(sprintf("%s %.2f", names(a), a), collapse = ", ")))
    }
    cat("\n")
  }
  cat("Share of kestrel's phifrraw proposals inside [-20, 20], so evaluated (the\n",
      "floor makes as many evaluations as the run it is paired with):\n", sep = "")
  for (n in names(res)) {
    e <- res[[n]]$kestrel$evaluated
    cat(sprintf("  %5s obs: %s\n", n,
                if (anyNA(e)) "replay failed, floor counts all" else
                  paste(sprintf("%.4f", e), collapse = " ")))
  }
  cat("\n")
}

range_text <- function(x) sprintf("%.3f-%.3f", min(x), max(x))

# The number of phifrraw proposals that a kestrel run evaluated.  A proposal
# outside [-20, 20] is dropped without an evaluation; the level of phifrraw
# is free (a constant added to it leaves the grid distribution unchanged),
# so over a long chain some proposals do fall outside.  This replays R's
# stream of the run, which saved every iteration: the normals in the order
# of an iteration and the gamma draws from iteration 101 on (how many
# uniforms a gamma draw takes depends on its shape alone).  Every accepted
# move must equal its replayed candidate, which checks the replay; NA if it
# does not.
phifrraw_evaluated <- function(d, niter, res, seed) {
  ncf <- d$ncoeffr
  chain <- matrix(res$phifrrawchain, ncf)
  steps <- matrix(res$phifrrawstep, ncf)
  shapetau <- d$ncoef * 0.5 + 1
  shapetaufr <- ncf * 0.5 + 1
  set.seed(seed)
  cur <- d$phifrraw
  step <- rep(0.5, ncf)
  outside <- 0
  mismatch <- 0
  for (it in 2:niter) {
    rnorm(d$ncoef)
    if (it > 100) rgamma(1, shapetau)
    rnorm(1 + d$ncov + 1)
    z <- rnorm(ncf)
    if (it > 100) rgamma(1, shapetaufr)
    rnorm(d$nclus)
    cand <- step * z + cur
    out <- cand < -20 | cand > 20
    outside <- outside + sum(out)
    new <- chain[, it - 1L]
    moved <- new != cur
    mismatch <- mismatch + sum(new[moved] != cand[moved]) + sum(moved & out)
    cur <- new
    step <- steps[, it]
  }
  if (mismatch > 0) return(NA_real_)
  (niter - 1) * ncf - outside
}

main()
