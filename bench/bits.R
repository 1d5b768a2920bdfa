# Bit identity of two builds of the samplers.
#
#   R_LIBS=<library of build A> Rscript bench/bits.R save a.rds [threads]
#   R_LIBS=<library of build B> Rscript bench/bits.R save b.rds [threads]
#   Rscript bench/bits.R compare a.rds b.rds
#
# "save" runs a fixed list of chains with the icfrail on the library path and
# stores every result array; "compare" reports, case by case, whether two
# such files are identical().  The cases: the test suite's fixtures of both
# samplers (tests/testthat/helper-mhfr*.R) with odd cluster sizes, no
# covariates and several, clusters of one, more clusters than observations
# per cluster; the benchmark data at 2,000 observations with continuous and
# with scheduled visits; and the bundled caries data through icfrail() with
# both frailties.  The optional thread count is passed to the samplers where
# the build takes one (icfrail(threads =) and the front-end entries), so
# that the same command checks that chains do not depend on it.

args <- commandArgs(trailingOnly = TRUE)
here <- local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  normalizePath(dirname(f))
})

run_cases <- function(threads) {
  suppressPackageStartupMessages(library(icfrail))
  tt <- file.path(here, "..", "tests", "testthat")
  env <- new.env()
  for (h in list.files(tt, "^helper-.*[.]R$", full.names = TRUE))
    sys.source(h, envir = env)
  sim <- new.env()
  source(file.path(here, "simdata.R"), local = sim)
  has_threads <- "threads" %in% names(formals(icfrail::icfrail))
  kes <- function(fx, niter) {
    set.seed(7)
    a <- env$mhfr_args(fx, niter, 2:niter)
    utils::capture.output(r <- do.call(.C, c(list("mhfr_"), a,
                                             list(PACKAGE = "kestrel"))))
    r[-(1:32)]
  }
  har <- function(fx) {
    set.seed(7)
    utils::capture.output(r <- do.call(.C, c(list("mhfrln_"), fx$args,
                                             list(PACKAGE = "harrier"))))
    r[-(1:23)]
  }
  out <- list()
  kfx <- list(default = list(),
              odd = list(clussize = c(1L, 3L, 2L)),
              nocov = list(ncov = 0L),
              cov3 = list(ncov = 3L, clussize = rep(4L, 15L)),
              ones = list(clussize = rep(1L, 7L)),
              wide = list(clussize = rep(c(2L, 5L, 1L), 10L), ncoef = 6L,
                          ncoeffr = 5L, ncov = 2L))
  for (nm in names(kfx)) {
    fx <- do.call(env$mhfr_fixture, kfx[[nm]])
    out[[paste0("kestrel_", nm)]] <- kes(fx, 400L)
  }
  hfx <- list(default = list(niter = 400L),
              odd = list(clussize = c(1L, 3L, 2L), niter = 400L),
              nocov = list(ncov = 0L, niter = 400L),
              cov3 = list(ncov = 3L, clussize = rep(4L, 15L), niter = 400L),
              ones = list(clussize = rep(1L, 7L), niter = 400L),
              empty = list(clussize = c(2L, 0L, 3L), niter = 200L),
              wide = list(clussize = rep(c(2L, 5L, 1L), 10L), ncoef = 6L,
                          nweight = 6L, ncov = 2L, niter = 400L))
  for (nm in names(hfx)) {
    fx <- do.call(env$mln_fixture, hfx[[nm]])
    out[[paste0("harrier_", nm)]] <- har(fx)
  }
  for (visits in c("continuous", "scheduled")) {
    d <- sim$bench_data(2000L, visits = visits)
    for (s in c("kestrel", "harrier")) {
      a <- if (s == "kestrel") sim$mhfr_args(d, 201L) else sim$mhfrln_args(d, 201L)
      set.seed(11)
      utils::capture.output(r <- do.call(.C, c(list(if (s == "kestrel") "mhfr_"
                                                    else "mhfrln_"), a,
                                               list(PACKAGE = s))))
      out[[paste(s, "bench", visits, sep = "_")]] <-
        r[-seq_len(if (s == "kestrel") 32L else 23L)]
    }
  }
  data("caries", package = "icfrail", envir = env)
  f <- survival::Surv(left, right, type = "interval2") ~ sex + sealant +
    cluster(id)
  for (fr in c("lognormal", "grid")) {
    a <- list(f, data = env$caries, frailty = fr, chains = 2, iter = 400,
              seed = 2024, quiet = TRUE)
    if (has_threads) a$threads <- threads
    fit <- do.call(icfrail::icfrail, a)
    out[[paste0("caries_", fr)]] <- lapply(fit$chains, function(ch)
      ch[setdiff(names(ch), c("seconds", "console", "threads"))])
  }
  out
}

if (length(args) >= 2 && args[1] == "save") {
  threads <- if (length(args) >= 3) as.integer(args[3]) else 1L
  res <- run_cases(threads)
  saveRDS(res, args[2])
  cat(sprintf("saved %d cases to %s\n", length(res), args[2]))
} else if (length(args) == 3 && args[1] == "compare") {
  a <- readRDS(args[2])
  b <- readRDS(args[3])
  same <- vapply(names(a), function(nm) identical(a[[nm]], b[[nm]]), TRUE)
  for (nm in names(a)) cat(sprintf("%-28s %s\n", nm,
                                   if (same[[nm]]) "identical" else "DIFFERENT"))
  if (!identical(sort(names(a)), sort(names(b)))) {
    cat("the files hold different cases\n")
    same <- FALSE
  }
  cat(if (all(same)) "all identical\n" else "NOT IDENTICAL\n")
  quit(status = if (all(same)) 0 else 1)
} else {
  stop("usage: bits.R save FILE [threads] | bits.R compare A B")
}
