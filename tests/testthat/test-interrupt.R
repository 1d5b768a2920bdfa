# Polls of a running chain: interrupts (an elapsed-time limit is raised at
# the same points as a user interrupt) stop it cleanly, and the progress
# callback runs in the caller's context.

# A chain's inputs in the form icfrail() builds them (a "core"), from a
# fixture of kestrel's tests.
core_of <- function(fx, iter, isave = 2:iter, frailty = "grid") {
  c(fx, list(frailty = frailty, iter = as.integer(iter),
             isave = as.integer(isave), keep_frailties = TRUE))
}

# Runs expr under an elapsed-time limit of `seconds`; returns its value or
# its error, and the time it took.
with_limit <- function(seconds, expr) {
  started <- proc.time()[["elapsed"]]
  setTimeLimit(elapsed = seconds, transient = TRUE)
  on.exit(setTimeLimit())
  value <- tryCatch(expr, error = identity)
  list(value = value, took = proc.time()[["elapsed"]] - started)
}

test_that("a time limit stops a fit within a poll; the same seed then gives the same draws", {
  d <- icf_sim()
  small <- function() icf_draws_of(icfrail(icf_formula, data = d, chains = 1,
                                           iter = 300, seed = 21, quiet = TRUE))
  # The limit falls during sampling: beyond the time a short fit takes to
  # start and finish (several seconds in an instrumented build).
  prep <- system.time(before <- small())[["elapsed"]]
  limit <- 1.5 + 2 * prep
  r <- with_limit(limit, icfrail(icf_formula, data = d, chains = 1, iter = 5e6,
                                 seed = 21, quiet = TRUE))
  expect_s3_class(r$value, "icfrail_interrupt")
  expect_match(conditionMessage(r$value),
               "chain 1 stopped after iteration [0-9]+ of 5000000 .*reached elapsed time limit")
  expect_lt(r$took, limit + 0.5)
  expect_identical(small(), before)
})

test_that("a time limit during the start's fit of the anchor reaches the user", {
  # 7,000 clusters of 3: the anchor's frailty fit (an optim() over every
  # cluster's quadrature) takes some seconds.  The limit must stop the call
  # inside that fit, not be taken for a failed fit that falls back to the
  # marginal one and samples on without a limit.
  d <- icf_sim(nclus = 7000, size = 3)
  fit <- function() suppressWarnings(icf_draws_of(
    icfrail(icf_formula, data = d, chains = 1, iter = 6, seed = 5, quiet = TRUE)))
  clean <- fit()
  inside <- new.env()
  inside$entered <- inside$left <- FALSE   # left: returned a value
  ns <- asNamespace("icfrail")
  suppressMessages(trace("icf_weibull_frailty", where = ns, print = FALSE,
                         tracer = bquote(assign("entered", TRUE, .(inside))),
                         exit = bquote(assign("left", !is.null(returnValue()),
                                              .(inside)))))
  r <- tryCatch(with_limit(1, fit()),
                finally = suppressMessages(untrace("icf_weibull_frailty", where = ns)))
  expect_s3_class(r$value, "error")
  expect_match(conditionMessage(r$value), "reached elapsed time limit")
  expect_true(inside$entered && !inside$left)
  expect_lt(r$took, 2)
  expect_identical(fit(), clean)
})

test_that("an interrupted entry frees its block and leaves both generators usable", {
  fx <- mhfr_fixture()
  short <- function() {
    entry_seed("kestrel", 5)
    call_entry("mhfr_", entry_inputs("mhfr_", mhfr_args(fx, 50L, 2:50)))
  }
  before <- short()
  long <- entry_inputs("mhfr_", mhfr_args(fx, 2e6L, 2e6L))
  r <- with_limit(0.4, call_entry("mhfr_", long, list(check_every = 50L)))
  expect_gt(r$value$interrupted, 1L)
  expect_identical(r$value$interrupted %% 50L, 0L)
  expect_identical(r$value$interrupt_message, "reached elapsed time limit")
  expect_lt(r$took, 0.4 + 0.5)
  expect_identical(short(), before)
})

test_that("polls come at least every 0.2 s, the progress callback sees each, and the chain is unchanged", {
  fx <- mhfr_fixture(clussize = rep(4L, 500), ncov = 2L, seed = 3L)
  core <- core_of(fx, 2000L, seq(20L, 2000L, by = 20L))
  seen <- list()
  report <- function(k, it, n) seen[[length(seen) + 1L]] <<- c(k, it, n, proc.time()[["elapsed"]])
  entry_seed("kestrel", 8)
  plain <- icfrail:::icf_call_entry(core, icfrail:::icf_chain_options(core, 3L))
  entry_seed("kestrel", 8)
  started <- proc.time()[["elapsed"]]
  watched <- icfrail:::icf_call_entry(core, icfrail:::icf_chain_options(core, 3L, report))
  ended <- proc.time()[["elapsed"]]
  expect_identical(watched, plain)
  seen <- do.call(rbind, seen)
  every <- icfrail:::icf_check_every(core)
  expect_identical(seen[, 1], rep(3, nrow(seen)))
  expect_identical(seen[, 2], seq(every, 1999, by = every))
  expect_identical(seen[, 3], rep(2000, nrow(seen)))
  expect_lt(max(diff(c(started, seen[, 4], ended))), 0.2)
})

test_that("the progress callback runs in the caller's context, and its errors end the chain cleanly", {
  fx <- mhfr_fixture()
  inputs <- entry_inputs("mhfr_", mhfr_args(fx, 60L, 2:60))
  heard <- 0L
  withCallingHandlers(
    call_entry("mhfr_", inputs, list(check_every = 10L,
                                     progress = function(it, n) message("at ", it))),
    message = function(m) {
      heard <<- heard + 1L
      invokeRestart("muffleMessage")
    })
  expect_identical(heard, 5L)
  entry_seed("kestrel", 4)
  before <- call_entry("mhfr_", inputs)
  expect_error(call_entry("mhfr_", inputs,
                          list(check_every = 10L,
                               progress = function(it, n) if (it == 30) stop("boom"))),
               "boom")
  entry_seed("kestrel", 4)
  expect_identical(call_entry("mhfr_", inputs), before)
})
