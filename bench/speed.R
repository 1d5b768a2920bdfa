# Speed of the samplers against an earlier build, and against thread count.
#
#   Rscript bench/speed.R --base=<library of the earlier build> [options]
#   sh bench/speed.sh [REV] [options]   (builds REV first; see README.md)
#
# Options: --reps=3 --niter=101 --quick (fewer reps and sizes)
#          --no-cpu --no-threads --no-memory  --threads=1,2,4,8
#          --thread-sizes=2000,20000,200000 --cpu-sizes=2000,20000
#
# 1. CPU seconds per iteration of mhfr_ and mhfrln_ through .C, this build
#    (the icfrail on the library path) against the earlier one, at 2,000 and
#    20,000 observations with continuous visits, scheduled visits, and
#    scheduled visits with the covariates shared in a cluster ("teeth",
#    simdata.R).  The earlier build's libraries are loaded from copies under
#    other names, so that both run in this process; the calls alternate
#    (earlier, this, earlier, this, ...) and each pair gives a ratio; the
#    table shows the median ratio and its range.  Both builds run the same
#    chain from the same seeds, and the results are checked to be identical.
# 2. Wall seconds per iteration of the front-end entries against the thread
#    count, at the sizes given, the counts alternated within each round;
#    ratios are to one thread in the same round.
# 3. The front end's own cost (checks, model inputs, the Weibull anchor and
#    the starts, assembling the fit) against the sampling of a default fit
#    (4 chains of 10,000 iterations, one after the other), at 2,000, 20,000
#    and 100,000 observations, with the share of the anchor's fit (Rprof).
# 4. Peak heap of one call at 200,000 observations (memory.R).
# Timings are reported, never checked: the machines are shared.

main <- function() {
  opts <- parse_speed_options(commandArgs(trailingOnly = TRUE))
  here <- bench_dir()
  source(file.path(here, "simdata.R"))
  source(file.path(here, "common.R"))
  source(file.path(here, "frame.R"))
  suppressPackageStartupMessages(library(icfrail))
  cat(sprintf("icfrail speed: %s against %s (%s cores)\n\n",
              find.package("icfrail"), if (is.null(opts$base)) "nothing"
              else opts$base, parallel::detectCores()))
  if (opts$cpu) {
    if (is.null(opts$base)) stop("--base=<library of the earlier build> is needed")
    prev <- load_previous(opts$base)
    print_cpu(cpu_ratios(prev, opts))
  }
  if (opts$threads_run) print_threads(thread_times(opts), opts)
  if (opts$frontend) print_frontend(frontend_costs(opts))
  if (opts$memory) {
    lib <- build_bench_lib(here)
    print_memory(here, lib, list(mem_reps = 1L),
                 configs = list(c(200000L, 3L)))
  }
}

parse_speed_options <- function(args) {
  opts <- list(base = NULL, reps = 3L, niter = 101L, cpu = TRUE,
               threads_run = TRUE, memory = TRUE, threads = c(1L, 2L, 4L, 8L),
               thread_sizes = c(2000L, 20000L, 200000L),
               cpu_sizes = c(2000L, 20000L), frontend = TRUE,
               frontend_sizes = c(2000L, 20000L, 100000L))
  for (a in args) {
    val <- sub("^--[a-z-]+=", "", a)
    if (a == "--quick") {
      opts$reps <- 2L
      opts$niter <- 41L
      opts$thread_sizes <- c(2000L, 20000L)
      opts$frontend_sizes <- c(2000L, 20000L)
    } else if (a == "--no-cpu") opts$cpu <- FALSE
    else if (a == "--no-threads") opts$threads_run <- FALSE
    else if (a == "--no-memory") opts$memory <- FALSE
    else if (a == "--no-frontend") opts$frontend <- FALSE
    else if (grepl("^--base=", a)) opts$base <- normalizePath(val)
    else if (grepl("^--reps=", a)) opts$reps <- as.integer(val)
    else if (grepl("^--niter=", a)) opts$niter <- as.integer(val)
    else if (grepl("^--threads=", a))
      opts$threads <- as.integer(strsplit(val, ",")[[1]])
    else if (grepl("^--thread-sizes=", a))
      opts$thread_sizes <- as.integer(strsplit(val, ",")[[1]])
    else if (grepl("^--cpu-sizes=", a))
      opts$cpu_sizes <- as.integer(strsplit(val, ",")[[1]])
    else stop("unknown option ", a)
  }
  opts
}

bench_dir <- function() {
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(f) != 1) stop("run this script with Rscript bench/speed.R")
  normalizePath(dirname(f))
}

# The earlier build's two libraries, copied under other names and loaded
# (without registration, so their routines are found by name).
load_previous <- function(lib) {
  dir <- file.path(lib, "icfrail", "libs")
  out <- character(0)
  for (s in c("kestrel", "harrier")) {
    src <- file.path(dir, paste0(s, .Platform$dynlib.ext))
    if (!file.exists(src)) stop("no earlier build in ", lib)
    dst <- file.path(tempdir(), paste0(s, "_prev", .Platform$dynlib.ext))
    file.copy(src, dst, overwrite = TRUE)
    dyn.load(dst)
    out[[s]] <- paste0(s, "_prev")
  }
  out
}

cpu_call <- function(sampler, pkg, args, seed) {
  name <- if (sampler == "kestrel") "mhfr_" else "mhfrln_"
  set.seed(seed)
  invisible(gc(FALSE))
  res <- NULL
  t0 <- proc.time()
  utils::capture.output(
    res <- do.call(.C, c(list(name), args, list(PACKAGE = pkg))))
  t <- proc.time() - t0
  list(cpu = t[["user.self"]] + t[["sys.self"]], res = res)
}

# Alternated pairs, earlier build first in odd rounds and second in even
# ones, so that a drift of the machine's load does not favour either.
cpu_ratios <- function(prev, opts) {
  rows <- list()
  for (n in opts$cpu_sizes) for (visits in c("continuous", "scheduled", "teeth")) {
    d <- bench_data(n, visits = visits)
    for (s in c("harrier", "kestrel")) {
      args <- if (s == "kestrel") mhfr_args(d, opts$niter) else
        mhfrln_args(d, opts$niter)
      cpu_call(s, s, mhfr_or_ln(s, d, 11L), 1L)
      cpu_call(s, prev[[s]], mhfr_or_ln(s, d, 11L), 1L)
      old <- new <- numeric(opts$reps)
      same <- TRUE
      for (r in seq_len(opts$reps)) {
        seed <- 100L + r
        if (r %% 2 == 1) {
          a <- cpu_call(s, prev[[s]], args, seed)
          b <- cpu_call(s, s, args, seed)
        } else {
          b <- cpu_call(s, s, args, seed)
          a <- cpu_call(s, prev[[s]], args, seed)
        }
        old[r] <- a$cpu
        new[r] <- b$cpu
        # Each library's uniform stream runs on from its own earlier calls,
        # which were the same in both builds.
        same <- same && identical(a$res, b$res)
      }
      iters <- opts$niter - 1L
      rows[[length(rows) + 1L]] <- data.frame(
        sampler = s, nobs = n, visits = visits,
        distinct = distinct_rows(d),
        prev_ms = 1000 * median(old) / iters,
        this_ms = 1000 * median(new) / iters,
        ratio = median(new / old), lo = min(new / old), hi = max(new / old),
        identical = same)
    }
  }
  do.call(rbind, rows)
}

mhfr_or_ln <- function(s, d, niter)
  if (s == "kestrel") mhfr_args(d, niter) else mhfrln_args(d, niter)

# Distinct rows among the 2 nobs rows of basleft and basright.
distinct_rows <- function(d) {
  nrow(unique(rbind(d$basleft, d$basright)))
}

print_cpu <- function(tab) {
  cat("CPU time per iteration, this build against the earlier one (alternated pairs)\n")
  cat(sprintf("%-8s %7s %-10s %8s %9s %9s %7s %13s %s\n", "sampler", "nobs",
              "visits", "distinct", "prev ms", "this ms", "ratio", "range",
              "bits"))
  for (i in seq_len(nrow(tab))) {
    x <- tab[i, ]
    cat(sprintf("%-8s %7d %-10s %8d %9.2f %9.2f %7.3f %6.3f-%5.3f %s\n",
                x$sampler, x$nobs, x$visits, x$distinct, x$prev_ms, x$this_ms,
                x$ratio, x$lo, x$hi,
                if (x$identical) "identical" else "DIFFERENT"))
  }
  cat("(distinct: distinct rows among the 2 nobs rows of basleft and basright)\n\n")
}

# Wall seconds per iteration of the front-end entries at each thread count.
# Within a round every count runs once, in an order that rotates from round
# to round; each count's time is divided by the one-thread time of its round.
thread_times <- function(opts) {
  rows <- list()
  for (n in opts$thread_sizes) {
    d <- bench_data(n)
    niter <- if (n >= 100000L) 11L else if (n >= 10000L) 31L else 101L
    if (opts$niter < 101L) niter <- min(niter, opts$niter)
    for (s in c("harrier", "kestrel")) {
      sampler <- if (s == "kestrel") "mhfr_" else "mhfrln_"
      args <- if (s == "kestrel") mhfr_args(d, niter) else mhfrln_args(d, niter)
      inputs <- entry_inputs(sampler, args)
      counts <- opts$threads
      secs <- matrix(NA_real_, opts$reps, length(counts))
      ref <- NULL
      same <- TRUE
      for (r in seq_len(opts$reps)) {
        order <- (seq_along(counts) + r - 2L) %% length(counts) + 1L
        for (k in order) {
          set.seed(7)
          invisible(gc(FALSE))
          t0 <- proc.time()[["elapsed"]]
          res <- call_entry(sampler, inputs, counts[k])
          secs[r, k] <- proc.time()[["elapsed"]] - t0
          # Every call continues the library's uniform stream, so only the
          # draws of R's generator are compared: the frailties' proposals
          # come from it and differ if any step differs.
          if (r == 1L && k == order[1]) ref <- res$frailstep
          else same <- same && identical(res$frailstep, ref)
        }
      }
      one <- secs[, counts == 1L]
      rows[[length(rows) + 1L]] <- data.frame(
        sampler = s, nobs = n, threads = counts,
        ms = 1000 * apply(secs, 2, median) / (niter - 1L),
        ratio = apply(secs / one, 2, median), steps_same = same)
    }
  }
  do.call(rbind, rows)
}

frontend_costs <- function(opts) {
  rows <- list()
  f <- Surv(left, right, type = "interval2") ~ x1 + x2 + cluster(id)
  for (n in opts$frontend_sizes) {
    d <- bench_frame(n / 4, 4, 3)
    for (fr in c("lognormal", "grid")) {
      prof <- tempfile()
      utils::Rprof(prof, interval = 0.01)
      fit <- suppressWarnings(icfrail(f, data = d, frailty = fr, chains = 1,
                                      iter = 201, seed = 1, quiet = TRUE))
      utils::Rprof(NULL)
      tot <- utils::summaryRprof(prof)$by.total
      unlink(prof)
      anchor <- sum(tot[grepl("^\"icf_anchor|^\"icf_weibull", rownames(tot)),
                        "total.time"][1])
      tm <- fit$time
      per_iter <- tm$sampling / 200
      default <- 4 * 10000 * per_iter
      front <- tm$prepare + tm$assemble
      rows[[length(rows) + 1L]] <- data.frame(
        frailty = fr, nobs = n, prepare = tm$prepare, anchor = anchor,
        ms_iter = 1000 * per_iter, share = front / (front + default))
    }
  }
  do.call(rbind, rows)
}

print_frontend <- function(tab) {
  cat("Front end against the sampling of a default fit (4 chains x 10,000 iterations)\n")
  cat(sprintf("%-10s %7s %11s %11s %9s %14s\n", "frailty", "nobs", "prepare s",
              "anchor s", "ms/iter", "front share"))
  for (i in seq_len(nrow(tab))) {
    x <- tab[i, ]
    cat(sprintf("%-10s %7d %11.2f %11.2f %9.2f %13.2f%%\n", x$frailty, x$nobs,
                x$prepare, x$anchor, x$ms_iter, 100 * x$share))
  }
  cat("(anchor: time in the Weibull-with-frailty start, from Rprof)\n\n")
}

entry_inputs <- function(sampler, args) {
  tab <- icfrail:::icf_sampler_args[[sampler]]
  names(args) <- tab$name
  args[tab$name[tab$dir == "in"]]
}

call_entry <- function(sampler, inputs, threads) {
  opt <- list(threads = as.integer(threads))
  if (sampler == "mhfr_") .Call(icfrail:::K_icf_mhfr_entry, inputs, opt)
  else .Call(icfrail:::H_icf_mhfrln_entry$address, inputs, opt)
}

print_threads <- function(tab, opts) {
  cat("Wall time per iteration against threads (rotated order within rounds)\n")
  cat(sprintf("%-8s %7s %7s %10s %18s\n", "sampler", "nobs", "threads",
              "ms/iter", "vs one thread"))
  for (i in seq_len(nrow(tab))) {
    x <- tab[i, ]
    cat(sprintf("%-8s %7d %7d %10.2f %18.3f\n", x$sampler, x$nobs, x$threads,
                x$ms, x$ratio))
  }
  cat("\n")
}

main()
