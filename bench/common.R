# Helpers shared by the benchmarks: their command-line options; and for
# run.R, speed.R and profile.R the benchmarks' own library and the calls of
# the samplers and of the floor.

# A script's options: defaults, a named list of strings (NULL where an
# option has no default), each replaced by --name=value or --name value on
# the command line; a dash in a name stands for an underscore in the list
# (--jags-iter sets jags_iter).  Values stay strings, for the script to
# convert; an option the defaults do not name, or one without a value, is
# refused, so that a misspelt option never passes unnoticed.
bench_options <- function(defaults, args = commandArgs(trailingOnly = TRUE)) {
  opt <- defaults
  i <- 1L
  while (i <= length(args)) {
    a <- args[[i]]
    key <- gsub("-", "_", sub("^--([^=]+).*$", "\\1", a), fixed = TRUE)
    if (!grepl("^--[^=]", a) || !key %in% names(defaults))
      stop("unknown option ", a, "; the options are ",
           paste0("--", gsub("_", "-", names(defaults), fixed = TRUE), collapse = " "),
           call. = FALSE)
    if (grepl("=", a, fixed = TRUE)) {
      value <- sub("^--[^=]+=", "", a)
    } else if (i < length(args) && !startsWith(args[[i + 1L]], "--")) {
      i <- i + 1L
      value <- args[[i]]
    } else {
      stop("option ", a, " needs a value", call. = FALSE)
    }
    opt[[key]] <- value
    i <- i + 1L
  }
  opt
}

# Builds icfbench.so from floor.cpp with the package's flags, in the folder
# build (emptied first); returns its path.
build_bench_lib <- function(here, build = file.path(tempdir(), "icfrail-bench")) {
  src <- normalizePath(file.path(here, ".."))
  unlink(build, recursive = TRUE)
  dir.create(build)
  file.copy(file.path(src, c("configure", "src")), build, recursive = TRUE)
  file.copy(file.path(here, c("floor.cpp", "bench.mk")),
            file.path(build, "src"))
  unlink(Sys.glob(file.path(build, "src", c("*.so", "*.o", "*/*.o", "Makevars"))))
  old <- setwd(build)
  on.exit(setwd(old))
  Sys.chmod("configure", "755")
  if (system2("sh", "configure", stdout = FALSE, stderr = FALSE) != 0)
    stop("configure failed in ", build)
  setwd("src")
  log <- system2("make", c("-f", "Makevars", "-f", "bench.mk", "-f",
                           file.path(R.home(), "etc", "Makeconf"), "bench"),
                 stdout = TRUE, stderr = TRUE)
  if (!file.exists("icfbench.so")) stop(paste(log, collapse = "\n"))
  normalizePath("icfbench.so")
}

call_sampler <- function(sampler, args) {
  name <- if (sampler == "kestrel") "mhfr_" else "mhfrln_"
  out <- NULL
  utils::capture.output(
    out <- do.call(.C, c(list(name), args, list(PACKAGE = sampler))))
  out
}

call_floor <- function(sampler, d, fi, iters, nphifr = iters * d$ncoeffr) {
  if (sampler == "kestrel")
    .C("floor_kestrel_", as.integer(iters), d$nobs, d$ncomp, d$ncov, d$ncoef,
       as.integer(nphifr), d$basleft, d$basright, d$xmat, d$beta, fi$gam,
       fi$frterm, out = double(1), PACKAGE = "icfbench")$out
  else
    .C("floor_harrier_", as.integer(iters), d$nobs, d$ncomp, d$ncov, d$ncoef,
       d$basleft, d$basright, d$xmat, d$beta, fi$gam, fi$frterm,
       out = double(1), PACKAGE = "icfbench")$out
}

# Peak memory of a call, measured in child R processes (memory.R) that build
# the arguments, reset the kernel's high-water mark of their resident size
# (/proc/self/clear_refs), start a watcher of the heap in use, and then (a)
# do nothing more, (b) pass the arguments through .C to a routine that does
# nothing, (c) call the sampler.  "beyond R" is (c)'s peak over (a)'s: the
# call's memory beyond R's own session and data, .C's handling of the
# arguments included; "sampler" is (c)'s peak over (b)'s, the sampler's own
# working storage.  Both are given from the resident size (pages, and the
# kernel updates its counters in batches of pages, so only the large rows
# resolve the sampler) and from the heap in use (bytes).  (The peak over a
# whole process, as /usr/bin/time -v reports it, is set while the data are
# simulated and hides the call, hence the reset.)
print_memory <- function(here, lib, opts,
                         configs = list(c(2000L, opts$niter), c(100000L, 3L))) {
  script <- file.path(here, "memory.R")
  rscript <- file.path(R.home("bin"), "Rscript")
  measure <- function(mode, sampler, nobs, niter) {
    out <- suppressWarnings(system2(rscript, c(script, mode, sampler, nobs,
                                               niter, lib),
                                    stdout = TRUE, stderr = TRUE))
    field <- function(tag) {
      line <- grep(paste0("^", tag, " "), out, value = TRUE)
      if (length(line) != 1) stop(paste(out, collapse = "\n"))
      suppressWarnings(as.numeric(strsplit(trimws(line), " +")[[1]][-1]))
    }
    rss <- field("PEAK")
    heap <- field("HEAP")
    c(rss = 1024 * (rss[2] - rss[1]), heap = heap[2] - heap[1])
  }
  cat(sprintf("Peak memory of one call beyond R's own (median of %d child run%s each;\n",
              opts$mem_reps, if (opts$mem_reps == 1L) "" else "s"),
      "bytes, and in units of 8n = nobs * 8 bytes)\n", sep = "")
  cat(sprintf("%-8s %7s %6s | %-29s | %-29s | %-22s\n", "", "", "",
              "resident: beyond R", "resident: sampler", "heap: sampler"))
  cat(sprintf("%-8s %7s %6s | %18s %10s | %18s %10s | %11s %10s\n", "sampler",
              "nobs", "niter", "B", "/8n", "B", "/8n", "B", "/8n"))
  for (s in c("kestrel", "harrier")) {
    for (cf in configs) {
      n <- cf[1]
      ni <- cf[2]
      m <- lapply(c(build = "build", noop = "noop", call = "call"), function(mode)
        apply(replicate(opts$mem_reps, measure(mode, s, n, ni)), 1, median))
      cb <- m$call[["rss"]] - m$build[["rss"]]
      cn <- m$call[["rss"]] - m$noop[["rss"]]
      hn <- m$call[["heap"]] - m$noop[["heap"]]
      cat(sprintf("%-8s %7d %6d | %18s %10s | %18s %10s | %11.0f %10.1f\n",
                  s, n, ni, num(cb, "%.0f"), num(cb / (8 * n), "%.1f"),
                  num(cn, "%.0f"), num(cn / (8 * n), "%.1f"), hn, hn / (8 * n)))
    }
  }
  cat("(resident: NA where /proc/self/clear_refs cannot be written)\n")
}

num <- function(x, fmt) if (is.na(x)) "NA" else sprintf(fmt, x)
