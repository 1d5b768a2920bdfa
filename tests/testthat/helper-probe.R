# Probe libraries: each installed library's objects plus a few test-only
# routines (tests/native/probe.cpp) that reach the library's own uniform
# generator.  They are built once per test run from the package sources, in
# a temporary folder, and never installed.
#
# Where the sources cannot be found (an installed package without them), the
# tests that need a probe are skipped.  Once the sources are found, a probe
# that fails to build is an error, never a skip: CI sets ICFRAIL_SOURCE_DIR,
# and a broken probe build must not pass as a run with nothing to test.

icf_source_dir <- function() {
  given <- Sys.getenv("ICFRAIL_SOURCE_DIR")
  is_src <- function(d)
    file.exists(file.path(d, "src", "Makevars.in")) &&
      file.exists(file.path(d, "tests", "native", "probe.cpp"))
  if (nzchar(given)) {
    if (!is_src(given))
      stop("ICFRAIL_SOURCE_DIR='", given, "' holds no package sources with ",
           "the probe (src/Makevars.in, tests/native/probe.cpp)", call. = FALSE)
    return(normalizePath(given))
  }
  cands <- c(file.path(testthat::test_path(), "..", ".."),
             file.path(testthat::test_path(), "..", "..", "00_pkg_src", "icfrail"))
  for (d in cands) if (is_src(d)) return(normalizePath(d))
  ""
}

# Runs expr with LD_PRELOAD unset, so that the tools it starts (make, the
# compiler, nm) do not run under a sanitizer runtime preloaded into R.
without_preload <- function(expr) {
  old <- Sys.getenv("LD_PRELOAD", unset = NA)
  if (!is.na(old)) {
    Sys.unsetenv("LD_PRELOAD")
    on.exit(Sys.setenv(LD_PRELOAD = old))
  }
  expr
}

.probe_env <- new.env()

# Builds both probe libraries (once) and returns the folder that holds them,
# or "" when there are no sources to build them from.
probe_dir <- function() {
  if (!is.null(.probe_env$error)) stop(.probe_env$error, call. = FALSE)
  if (!is.null(.probe_env$dir)) return(.probe_env$dir)
  src <- icf_source_dir()
  if (!nzchar(src)) {
    .probe_env$dir <- ""
    return("")
  }
  build <- file.path(tempdir(), "icfrail-probe")
  unlink(build, recursive = TRUE)
  dir.create(build)
  file.copy(file.path(src, c("configure", "src")), build, recursive = TRUE)
  file.copy(file.path(src, "tests", "native", c("probe.cpp", "probe.mk")),
            file.path(build, "src"))
  unlink(Sys.glob(file.path(build, "src",
                            c("*.so", "*.o", "*/*.o", "*/*.so", "*/*.d",
                              "Makevars"))))
  old <- setwd(build)
  on.exit(setwd(old))
  Sys.chmod("configure", "755")
  log <- without_preload(suppressWarnings(
    system2("sh", "configure", stdout = TRUE, stderr = TRUE)))
  if (file.exists(file.path("src", "Makevars"))) {
    setwd("src")
    # Extra flags (the sanitizers) are appended by a last makefile, after
    # Makevars and Makeconf, so that the flags of Makevars are kept.
    extra <- Sys.getenv("ICFRAIL_PROBE_FLAGS")
    writeLines(c(paste("PKG_CXXFLAGS +=", extra), paste("LDFLAGS +=", extra)),
               "extra.mk")
    args <- c("-j4", "-f", "Makevars", "-f", "probe.mk", "-f",
              file.path(R.home("etc"), "Makeconf"), "-f", "extra.mk", "probes")
    log <- c(log, without_preload(suppressWarnings(
      system2("make", args, stdout = TRUE, stderr = TRUE))))
  }
  libs <- paste0(c("kestrel", "harrier"), "_probe", .Platform$dynlib.ext)
  if (!all(file.exists(libs))) {
    .probe_env$error <- paste(c("the probe libraries did not build:", log),
                              collapse = "\n")
    stop(.probe_env$error, call. = FALSE)
  }
  .probe_env$dir <- getwd()
  .probe_env$dir
}

# Loads a fresh copy of a probe library (a new file, so a new generator state
# at load) and returns its DLLInfo; unload it with unload_probe().
load_probe <- function(lib = c("kestrel", "harrier"), local = TRUE) {
  lib <- match.arg(lib)
  dir <- probe_dir()
  if (!nzchar(dir)) testthat::skip("package sources not available to build the probes")
  copy <- tempfile(paste0(lib, "_probe_"), fileext = .Platform$dynlib.ext)
  file.copy(file.path(dir, paste0(lib, "_probe", .Platform$dynlib.ext)), copy)
  dyn.load(copy, local = local)
}

unload_probe <- function(info) dyn.unload(info[["path"]])

# n draws from a probe's uniform generator.
probe_unif <- function(info, n) {
  .C("unifdraw_", as.integer(n), out = double(n), PACKAGE = info[["name"]])$out
}

# The candidates a probe has rejected by a certificate (common/certify.h)
# since it was loaded; NA on a processor where none is ever sought.
probe_certified <- function(info) {
  out <- .C("certifycounts_", out = double(5), PACKAGE = info[["name"]])$out
  if (out[3] == 1) out[2] else NA_real_
}

# The clusters of the frailty blocks rejected by a certificate since the
# probe was loaded (NA where none is ever sought).
probe_certified_clusters <- function(info) {
  out <- .C("certifycounts_", out = double(5), PACKAGE = info[["name"]])$out
  if (out[3] == 1) out[5] else NA_real_
}

# The certified cluster tests of the frailty blocks, for clusters of
# clussize rows one after another: each cluster's approximate sums and
# bounds under the relative hazards r1 and r2 of the survival values sl, sr
# (or, with rx, of sl^rx and sr^rx), and whether its test with kernels k,
# k_c and uniform u certainly fails.
probe_approx_clusters <- function(info, clussize, sl, sr, r1, r2, k, k_c, u,
                                  rx = NULL) {
  nc <- length(clussize)
  res <- .C("approxclusters_", as.integer(nc), as.integer(clussize),
            as.double(sl), as.double(sr), as.integer(!is.null(rx)),
            as.double(if (is.null(rx)) 0 else rx), as.double(r1), as.double(r2),
            as.double(k), as.double(k_c), as.double(u),
            sum1 = double(nc), bound1 = double(nc), ok1 = integer(nc),
            sum2 = double(nc), bound2 = double(nc), ok2 = integer(nc),
            fails = integer(nc), NAOK = TRUE, PACKAGE = info[["name"]])
  list(sum1 = res$sum1, bound1 = res$bound1, ok1 = res$ok1 == 1L,
       sum2 = res$sum2, bound2 = res$bound2, ok2 = res$ok2 == 1L,
       fails = res$fails == 1L)
}

# Narrows a probe's approximation kernels to width w (0: two lanes, 1:
# four, 2: eight; -1: the processor's own); returns the processor's width.
probe_certify_width <- function(info, w) {
  .C("certifywidth_", as.integer(w), native = integer(1),
     PACKAGE = info[["name"]])$native
}

# The approximate likelihood sum of certified rejection and its bound, from
# the survival values (way 0) or their kept logarithms (way 1).
probe_approx_loglik <- function(info, sl, sr, r, way = 0L) {
  n <- length(sl)
  res <- .C("approxloglik_", as.integer(n), as.double(sl), as.double(sr),
            as.double(r), as.integer(way), sum = double(1), bound = double(1),
            ok = integer(1), NAOK = TRUE, PACKAGE = info[["name"]])
  list(sum = res$sum, bound = res$bound, ok = res$ok == 1L)
}

# The twelve state words as signed 32-bit integers (a word of 2^31 shows as
# NA, R's integer NA having that bit pattern).
probe_state <- function(info) {
  .C("unifstate_", words = integer(12), NAOK = TRUE,
     PACKAGE = info[["name"]])$words
}

# The seed put of the library, through its exported uniformseed_.
probe_seed_put <- function(info, seed) {
  invisible(.C("uniformseed_", as.integer(seed), NAOK = TRUE,
               PACKAGE = info[["name"]]))
}

# A seed under which draw number k of the library's generator is exactly
# lo * 2^-64 (lo a multiple of 2048 below 2^32; 0 gives a draw of exactly 0).
# The xorshift and multiply-with-carry words of both KISS kernels are set to
# 0, where they stay, so each kernel's output is its congruential word
# alone: word 1 (the high half of the draw) starts k steps before 0 and word
# 5 (the low half) k steps before lo.  The seed is the one whose seed put
# gives that state (values last first, four little-endian bytes each, byte j
# going to byte (j mod 2) * 24 + floor(j / 2) of the state).
probe_seed_for_draw <- function(k, lo = 0) {
  m <- 2^32
  mulmod <- function(a, b) ((((a %/% 65536) * b) %% 65536) * 65536 + (a %% 65536) * b) %% m
  inv <- 69069
  for (i in 1:5) inv <- mulmod(inv, (2 - mulmod(69069, inv)) %% m)
  back <- function(s, k) {
    for (i in seq_len(k)) s <- mulmod(inv, (s - 1327217885) %% m)
    s
  }
  words <- c(back(0, k), 0, 0, 0, back(lo, k), 0, 0, 0, 1, 2, 3, 4)
  signed <- ifelse(words >= 2^31, words - m, words)
  state <- writeBin(as.integer(signed), raw(), size = 4L, endian = "little")
  j <- 0:47
  bytes <- state[(j %% 2L) * 24L + j %/% 2L + 1L]
  rev(readBin(bytes, "integer", n = 12L, size = 4L, endian = "little"))
}
