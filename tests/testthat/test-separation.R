# Separation found before sampling, with the remedy named.

test_that("a covariate that separates events from censored teeth is named, with its direction", {
  d <- caries
  d$censored <- as.numeric(is.na(d$right))     # 1 exactly on the right-censored teeth
  d$at_entry <- as.numeric(d$left == 0)        # 1 exactly on the teeth with a lesion at entry
  f <- function(rhs) stats::as.formula(paste("Surv(left, right, type = \"interval2\") ~",
                                             rhs, "+ cluster(id)"))
  cases <- list(
    list("age + sex + censored", "coefficient of 'censored' goes to -Inf"),
    list("age + at_entry", "coefficient of 'at_entry' goes to \\+Inf"),
    list("age + sealant + censored + at_entry",
         "'censored', 'at_entry' goes to -Inf or \\+Inf"))
  for (case in cases) {
    w <- capture_warnings(fit <- icfrail(f(case[[1]]), data = d, chains = 1, iter = 20,
                                         seed = 1, quiet = TRUE))
    expect_length(w, 1L)
    expect_match(w, case[[2]])
    expect_match(w, "improper.*prior = prior_control\\(beta_sd = c\\(")
  }
  expect_identical(fit$separated, c(censored = -1, at_entry = 1))
  # With a normal prior on it, the warning is gone.
  expect_no_warning(icfrail(f("age + censored"), data = d, chains = 1, iter = 20, seed = 1,
                            quiet = TRUE, prior = prior_control(beta_sd = c(censored = 2.5))))
})

test_that("ordinary covariates, strong effects and small data are not flagged", {
  d <- caries
  expect_no_warning(fit <- icfrail(Surv(left, right, type = "interval2") ~ age + sex +
                                     sealant + cluster(id), data = d, chains = 1,
                                   iter = 20, seed = 1, quiet = TRUE))
  expect_length(fit$separated, 0L)
  # A strong effect (hazard ratio e^2.5 per unit) in a dozen clusters.
  strong <- icf_sim(nclus = 12, size = 2, beta = c(2.5, -2))
  expect_no_warning(icfrail(icf_formula, data = strong, chains = 1, iter = 20, seed = 1,
                            quiet = TRUE))
})
