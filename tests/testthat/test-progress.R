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

test_that("each chain reports its iterations, phase and time left at least every 5%", {
  skip_on_cran()
  old <- future::plan()
  on.exit(future::plan(old), add = TRUE)
  iter <- 4000L
  for (plan in c("sequential", "multisession")) {
    if (plan == "sequential") future::plan(future::sequential)
    else future::plan(future::multisession, workers = 2)
    log <- fit_with_progress(iter = iter)
    msg <- vapply(log$updates, `[[`, "", "message")
    for (k in 1:2) {
      mine <- grep(sprintf("^chain %d: ", k), msg, value = TRUE)
      at <- as.numeric(gsub(",", "", sub("^chain \\d+: iteration ([0-9,]+) of.*", "\\1", mine)))
      expect_true(all(diff(c(0, at)) <= 0.05 * iter + 100), info = paste(plan, k))
      expect_true(any(grepl("\\(warm-up\\), about \\d+ s left$", mine)), info = plan)
      expect_true(any(grepl("\\(sampling\\), about \\d+ s left$", mine)), info = plan)
      expect_true(any(grepl(sprintf("^chain %d done in", k), msg)), info = plan)
    }
    # The two chains together make up the progressor's steps.
    expect_identical(log$updates[[length(log$updates)]]$step, 2 * iter)
  }
})

test_that("quiet = TRUE, or progressr disabled, reports nothing", {
  expect_length(fit_with_progress(quiet = TRUE, iter = 400)$updates, 0L)
  expect_length(fit_with_progress(enable = FALSE, iter = 400)$updates, 0L)
})
