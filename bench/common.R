# Helpers shared by run.R and profile.R: the benchmarks' own library and the
# calls of the samplers and of the floor.

# Builds icfbench.so from floor.cpp with the package's flags, in the folder
# build (emptied first); returns its path.
build_bench_lib <- function(here, build = file.path(tempdir(), "icfrail-bench")) {
  src <- normalizePath(file.path(here, ".."))
  unlink(build, recursive = TRUE)
  dir.create(build)
  file.copy(file.path(src, c("configure", "src")), build, recursive = TRUE)
  file.copy(file.path(here, c("floor.cpp", "bench.mk")), file.path(build, "src"))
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

