# The suite makes many short fits on purpose; their warning that too few
# draws were kept is tested where it is the subject (test-icfrail-terms.R).
withr::local_options(icfrail.warn_few_draws = FALSE, .local_envir = testthat::teardown_env())
