# Workers of a multisession plan run the build of icfrail that the session
# loaded, even when their own library paths would give them another one or
# none; a worker that already runs the same build from another folder is
# accepted, and one that runs another build is refused.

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
    # A worker that loaded the same build from another folder before the
    # fit, then one that loaded another build (its library changed by a
    # byte at the end, which leaves it loadable).
    for (what in c("same", "other")) {
      if (what == "other") {
        other <- file.path(tempfile("other-lib-"))
        dir.create(other)
        file.copy(file.path("%s", "icfrail"), other, recursive = TRUE)
        so <- file.path(other, "icfrail", "libs", "harrier.so")
        cat("x", file = so, append = TRUE)
      } else other <- "%s"
      cl <- parallel::makePSOCKcluster(1)
      invisible(parallel::clusterCall(cl, loadNamespace, "icfrail", lib.loc = other))
      future::plan(future::cluster, workers = cl)
      msg <- tryCatch({ fit(); "no error" }, error = conditionMessage)
      cat(paste0(what, ":"), gsub("\n", " ", msg), "\n")
      parallel::stopCluster(cl)
    }
  )--", private, installed, installed))
  worker <- grep("^worker:", out, value = TRUE)
  in_private <- file.path(private, "icfrail")
  expect_identical(worker, paste("worker:", in_private, in_private, ""),
                   info = paste(out, collapse = "\n"))
  expect_identical(grep("^same:", out, value = TRUE), "same: no error ",
                   info = paste(out, collapse = "\n"))
  refusal <- grep("^other:", out, value = TRUE)
  expect_match(refusal, "runs the icfrail installed in", fixed = TRUE)
  expect_match(refusal, "whose compiled libraries differ", fixed = TRUE)
  expect_match(refusal, private, fixed = TRUE)
  expect_match(refusal, "future::plan()", fixed = TRUE)
})

test_that("a worker checks the memory it has for its chain", {
  skip_on_cran()
  cl <- parallel::makePSOCKcluster(1)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  # The worker's own limit; the session's is left as it is.
  parallel::clusterEvalQ(cl, options(icfrail.memory = 1e4))
  old <- future::plan(future::cluster, workers = cl)
  on.exit(future::plan(old), add = TRUE)
  d <- icf_sim(nclus = 30)
  expect_error(icfrail(icf_formula, data = d, chains = 1, iter = 200, seed = 1,
                       quiet = TRUE),
               "available to the worker \\(process [0-9]+ on ")
  parallel::clusterEvalQ(cl, options(icfrail.memory = NULL))
  expect_s3_class(icfrail(icf_formula, data = d, chains = 1, iter = 200, seed = 1,
                          quiet = TRUE), "icfrail")
})
