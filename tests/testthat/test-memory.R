# A fit too large for the memory at hand is refused before sampling, with
# the arguments that set its size.

test_that("a fit that cannot fit in memory is refused, naming iter, thin and the data size", {
  d <- icf_sim()
  withr::local_options(icfrail.memory = 2e6)
  expect_error(
    icfrail(icf_formula, data = d, chains = 2, iter = 4000, thin = 2, seed = 1),
    paste0("'iter' = 4,000 with 'thin' = 2 \\(1,000 draws kept per chain\\) on ",
           "120 observations in 40 clusters needs about .* MB of memory for 2 ",
           "chains, more than the 1.91 MB available"))
  # The same fit with memory enough runs.
  withr::local_options(icfrail.memory = 1e9)
  expect_s3_class(icfrail(icf_formula, data = d, chains = 1, iter = 100,
                          seed = 1, quiet = TRUE), "icfrail")
})

test_that("with thinned traces the memory follows the kept draws, not iter", {
  ns <- asNamespace("icfrail")
  core <- function(iter, thin) {
    s <- ns$icf_schedule(iter, NULL, thin, "lognormal")
    list(sched = s, core = list(iter = s$iter, isave = s$isave, ncoef = 20L,
                                ncov = 3L, nclus = 5000L, ncoeffr = 0L,
                                nobs = 20000L, xmat = double(6e4)))
  }
  need <- function(iter, thin, traces)
    ns$icf_memory_need(core(iter, thin)$core, 2L, 2L, traces)$bytes
  # 1,000 draws kept from 2e4 and from 2e5 iterations.
  expect_lt(need(2e5, 100, TRUE) / need(2e4, 10, TRUE), 1.01)
  expect_gt(need(2e5, 100, FALSE) / need(2e4, 10, FALSE), 5)
  # Every iteration traced: 1e8 iterations need arrays longer than R's.
  big <- core(1e8, 1e6)
  expect_error(ns$icf_check_memory(big$core, big$sched, 1L, 1L, FALSE),
               "'iter' = 100,000,000 with 'thin' = 1,000,000 \\(50 draws kept per chain\\) on 20,000 observations in 5,000 clusters needs an array of")
  expect_silent(ns$icf_check_memory(big$core, big$sched, 1L, 1L, TRUE))
})

test_that("the memory estimate is the byte count worked out by hand for a known size", {
  ns <- asNamespace("icfrail")
  s <- ns$icf_schedule(20000, NULL, 20, "lognormal")     # 500 draws kept
  core <- list(iter = s$iter, isave = s$isave, ncoef = 20L, ncov = 3L, nclus = 5000L,
               ncoeffr = 0L, nobs = 20000L, xmat = double(6e4))
  # Per kept draw 20 + 3 + 5000 + 0 + 4 values, per traced column (thinned
  # traces: one per draw) 20 + 3 + 5000 + 0 + 2 steps, 8 bytes each.
  result <- 8 * (500 * 5027 + 500 * 5025)                  # 40,208,000
  # The inputs as R stores them: six integer scalars of 56 bytes, isave
  # (500 integers, 2,048 bytes) and xmat (48 + 8 * 60,000 bytes).
  inputs <- 6 * 56 + 2048 + (48 + 8 * 6e4)                 # 482,432
  # Two chains on two workers: each running chain holds its inputs twice
  # and its results three times; the session holds both chains' results.
  want <- 2 * (2 * inputs + 3 * result) + 2 * result
  expect_identical(want, 323593728)
  expect_identical(ns$icf_memory_need(core, 2L, 2L, TRUE)$bytes, want)
  # The model without frailty keeps no frailty draws or steps: 5,000 fewer
  # values per draw and per traced column, in each of the eight copies of
  # the results (and the law's name, an input held twice per running chain).
  with_law <- function(law) c(core, list(frailty = law))
  name_size <- as.numeric(object.size("lognormal")) - as.numeric(object.size("none"))
  expect_identical(ns$icf_memory_need(with_law("lognormal"), 2L, 2L, TRUE)$bytes -
                     ns$icf_memory_need(with_law("none"), 2L, 2L, TRUE)$bytes,
                   (2 * 3 + 2) * 8 * (500 * 5000 + 500 * 5000) + 2 * 2 * name_size)
  # One worker: one chain runs at a time.
  expect_identical(ns$icf_memory_need(core, 2L, 1L, TRUE)$bytes,
                   (2 * inputs + 3 * result) + 2 * result)
  # A limit between the need and half of it refuses the run.
  withr::local_options(icfrail.memory = 0.75 * want)
  expect_error(ns$icf_check_memory(core, s, 2L, 2L, TRUE), "needs about .* MB of memory")
  withr::local_options(icfrail.memory = 1.01 * want)
  expect_silent(ns$icf_check_memory(core, s, 2L, 2L, TRUE))
})
