# Progress of every chain through progressr: iterations done, the phase and
# the time left, at least every 5% of the chain; nothing when quiet, and
# nothing by default outside an interactive session.

# A progressr handler that records each update (step and message) in 'log'.
recorder <- function(log) {
  function(...) progressr::make_progression_handler("recorder", list(
    update = function(config, state, progression, ...)
      log$updates[[length(log$updates) + 1L]] <-
        list(step = state$step, message = paste(state$message, collapse = "")),
    finish = function(config, state, progression, ...)
      log$finished <- TRUE),
    enable = TRUE, intrusiveness = 0, target = "terminal", ...)
}

fit_with_progress <- function(quiet = FALSE, enable = TRUE, iter = 4000) {
  log <- new.env()
  log$updates <- list()
  withr::local_options(progressr.enable = enable,
                       progressr.handlers = list(recorder(log)))
  icfrail(icf_formula, data = icf_sim(), chains = 2, iter = iter, seed = 2,
          quiet = quiet)
  log
}

test_that("a chain reports every 5% or 3 s, at most every 2 s, with phase and time left", {
  ns <- asNamespace("icfrail")
  # Chains of 10 s, 50 s and 100 s at 1,000 iterations a second, polled
  # every 20 iterations, on a simulated clock.
  for (iter in c(10000L, 50000L, 100000L)) {
    now <- 0
    got <- list()
    p <- function(amount, message)
      got[[length(got) + 1L]] <<- list(t = now, amount = amount, message = message)
    sched <- ns$icf_schedule(iter, NULL, NULL, "lognormal")
    m <- ns$icf_chain_monitor(2L, ns$icf_monitor(sched, 1L, p), clock = function() now)
    for (it in seq(20L, iter, by = 20L)) {
      now <- it / 1000
      m$poll(it, iter)
    }
    m$finish()
    t <- vapply(got, `[[`, 0, "t")
    at <- cumsum(vapply(got, `[[`, 0, "amount"))
    gaps <- diff(c(0, t))
    expect_true(all(gaps[-length(gaps)] >= 2), info = iter)
    expect_true(all(diff(c(0, at)) <= 0.05 * iter + 20 | gaps <= 3 + 0.02), info = iter)
    expect_identical(at[length(at)], as.numeric(iter))
    msg <- vapply(got, `[[`, "", "message")
    expect_match(msg[1], "^chain 2: iteration [0-9,]+ of [0-9,]+ \\(warm-up\\), about .* left$")
    expect_true(any(grepl("\\(sampling\\), about", msg)), info = iter)
    expect_match(msg[length(msg)], "^chain 2 done in ")
  }
  expect_identical(ns$icf_progress_message(1L, 1500L, 20000L, 10000L, 30),
                   "chain 1: iteration 1,500 of 20,000 (warm-up), about 6 min 10 s left")
})

test_that("every chain's progress reaches the session under sequential and multisession plans", {
  skip_on_cran()
  old <- future::plan()
  on.exit(future::plan(old), add = TRUE)
  iter <- 2000L
  for (plan in c("sequential", "multisession")) {
    if (plan == "sequential") future::plan(future::sequential)
    else future::plan(future::multisession, workers = 2)
    log <- fit_with_progress(iter = iter)
    msg <- vapply(log$updates, `[[`, "", "message")
    for (k in 1:2)
      expect_true(any(grepl(sprintf("^chain %d done in", k), msg)), info = plan)
    # The two chains together make up the progressor's steps.
    expect_identical(log$updates[[length(log$updates)]]$step, 2 * iter)
  }
})

test_that("quiet = TRUE, or progressr disabled, reports nothing", {
  expect_length(fit_with_progress(quiet = TRUE, iter = 400)$updates, 0L)
  expect_length(fit_with_progress(enable = FALSE, iter = 400)$updates, 0L)
})
