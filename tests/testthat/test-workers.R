# Workers of a multisession plan run the build of icfrail that the session
# loaded, even when their own library paths would give them another one or
# none, and a worker that already runs another build is refused.

# Runs R code in a fresh R process without R_LIBS, so that icfrail is found
# only where the code says; returns the lines it printed.
run_without_r_libs <- function(code) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(code, script)
  rscript <- file.path(R.home("bin"), "Rscript")
  out <- suppressWarnings(system2(rscript, c("--vanilla", shQuote(script)),
                                  stdout = TRUE, stderr = TRUE,
                                  env = c("R_LIBS=", "R_LIBS_USER=")))
  out
}

test_that("multisession workers load icfrail from the library the session loaded it from", {
  skip_on_cran()
  installed <- dirname(getNamespaceInfo("icfrail", "path"))
  # A second copy of the installed build, in a library no R process knows.
  private <- tempfile("private-lib-")
  dir.create(private)
  on.exit(unlink(private, recursive = TRUE))
  file.copy(file.path(installed, "icfrail"), private, recursive = TRUE)
  private <- normalizePath(private)
  out <- run_without_r_libs(sprintf(r"--(
    library(icfrail, lib.loc = "%s")
    fit <- function() icfrail(Surv(left, right, type = "interval2") ~ age +
                                cluster(id), data = caries, chains = 2,
                              iter = 60, seed = 1, quiet = TRUE)
    future::plan(future::multisession, workers = 2)
    f <- fit()
    paths <- future.apply::future_sapply(1:2, function(i)
      getNamespaceInfo("icfrail", "path"), future.chunk.size = 1L)
    cat("worker:", normalizePath(paths), "\n")
    # A worker that loaded the other build before the fit.
    cl <- parallel::makePSOCKcluster(1)
    invisible(parallel::clusterCall(cl, loadNamespace, "icfrail", lib.loc = "%s"))
    future::plan(future::cluster, workers = cl)
    msg <- tryCatch({ fit(); "no error" }, error = conditionMessage)
    cat("refusal:", gsub("\n", " ", msg), "\n")
    parallel::stopCluster(cl)
  )--", private, installed))
  worker <- grep("^worker:", out, value = TRUE)
  in_private <- file.path(private, "icfrail")
  expect_identical(worker, paste("worker:", in_private, in_private, ""),
                   info = paste(out, collapse = "\n"))
  refusal <- grep("^refusal:", out, value = TRUE)
  expect_match(refusal, "runs the icfrail installed in", fixed = TRUE)
  expect_match(refusal, installed, fixed = TRUE)
  expect_match(refusal, private, fixed = TRUE)
  expect_match(refusal, "future::plan()", fixed = TRUE)
})
