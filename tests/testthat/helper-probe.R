# Probe libraries: each installed library's objects plus a few test-only
# routines (tests/native/probe.cpp) that reach the library's own uniform
# generator.  They are built once per test run from the package sources, in
# a temporary folder, and never installed.  Where the sources cannot be found
# (an installed package without them), the tests that need a probe are
# skipped.

icf_source_dir <- function() {
  cands <- c(Sys.getenv("ICFRAIL_SOURCE_DIR"),
             file.path(testthat::test_path(), "..", ".."),
             file.path(testthat::test_path(), "..", "..", "00_pkg_src", "icfrail"))
  for (d in cands[nzchar(cands)]) {
    if (file.exists(file.path(d, "src", "Makevars.in")) &&
        file.exists(file.path(d, "tests", "native", "probe.cpp")))
      return(normalizePath(d))
  }
  ""
}

.probe_env <- new.env()

# Builds both probe libraries (once) and returns the folder that holds them.
probe_dir <- function() {
  if (!is.null(.probe_env$dir)) return(.probe_env$dir)
  src <- icf_source_dir()
  if (!nzchar(src)) return("")
  build <- file.path(tempdir(), "icfrail-probe")
  unlink(build, recursive = TRUE)
  dir.create(build)
  file.copy(file.path(src, c("configure", "src")), build, recursive = TRUE)
  file.copy(file.path(src, "tests", "native", c("probe.cpp", "probe.mk")),
            file.path(build, "src"))
  unlink(Sys.glob(file.path(build, "src", c("*.so", "*.o", "*/*.o", "Makevars"))))
  rhome <- R.home()
  old <- setwd(build)
  on.exit(setwd(old))
  Sys.chmod("configure", "755")
  ok <- system2("sh", "configure", stdout = FALSE, stderr = FALSE) == 0
  if (ok) {
    setwd("src")
    # Extra flags (sanitizers) reach the probes through ICFRAIL_PROBE_FLAGS.
    extra <- Sys.getenv("ICFRAIL_PROBE_FLAGS")
    args <- c("-f", "Makevars", "-f", "probe.mk", "-f",
              file.path(rhome, "etc", "Makeconf"), "probes",
              if (nzchar(extra)) paste0("PKG_CXXFLAGS+=", shQuote(extra)),
              if (nzchar(extra)) paste0("LDFLAGS+=", shQuote(extra)))
    log <- system2("make", args, stdout = TRUE, stderr = TRUE)
    ok <- file.exists("kestrel_probe.so") && file.exists("harrier_probe.so")
    if (!ok) message(paste(log, collapse = "\n"))
  }
  .probe_env$dir <- if (ok) file.path(build, "src") else ""
  .probe_env$dir
}

# Loads a fresh copy of a probe library (a new file, so a new generator state
# at load) and returns its DLLInfo; unload it with dyn.unload(info[["path"]]).
load_probe <- function(lib = c("kestrel", "harrier"), local = TRUE) {
  lib <- match.arg(lib)
  dir <- probe_dir()
  if (!nzchar(dir)) testthat::skip("package sources not available to build the probes")
  copy <- tempfile(paste0(lib, "_probe_"), fileext = .Platform$dynlib.ext)
  file.copy(file.path(dir, paste0(lib, "_probe", .Platform$dynlib.ext)), copy)
  dyn.load(copy, local = local)
}

# n draws from a probe's uniform generator.
probe_unif <- function(info, n) {
  .C("unifdraw_", as.integer(n), out = double(n), PACKAGE = info[["name"]])$out
}
