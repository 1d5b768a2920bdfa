# Fits changed by hand: every method reads the same copy of the draws (the
# chains it is given, beta on the user's scale), and a fit whose parts
# describe different numbers of draws is refused with a sentence.

test_that("with a chain removed every method reads the chain left", {
  for (frailty in c("lognormal", "grid")) {
    fit <- icf_small_fit(frailty)
    one <- fit
    one$chains <- fit$chains[1]
    s <- summary(one)
    expect_identical(s$settings$chains, 1L, label = frailty)
    expect_match(capture.output(print(s)), "^1 chain of 600 iterations", all = FALSE)
    expect_match(capture.output(print(one)), "^1 chain of 600 iterations", all = FALSE)
    expect_length(s$seconds, 1L)
    expect_identical(coef(one), colMeans(fit$chains[[1]]$beta))
    # The cluster log likelihoods of the draws of chain 1, as the whole
    # fit has them, and so its LPML.
    ll <- loglik_clusters(fit)
    first <- attr(ll, "chain_id") == 1L
    expect_equal(unclass(loglik_clusters(one))[, ], unclass(ll)[first, ],
                 ignore_attr = TRUE)
    expect_equal(as.numeric(lpml(one)), as.numeric(lpml(unclass(ll)[first, ])),
                 tolerance = 1e-12)
    expect_identical(glance(one)$chains, 1L)
    expect_identical(glance(one)$draws, nrow(fit$chains[[1]]$beta))
  }
})

test_that("coef() and the likelihoods read the same copy of the coefficients", {
  fit <- icf_small_fit("lognormal")
  ll <- loglik_clusters(fit)
  second <- attr(ll, "chain_id") == 2L
  moved <- fit
  moved$chains[[2]]$beta[, "x1"] <- moved$chains[[2]]$beta[, "x1"] + 0.7
  # The shifted chain sits apart in x1, which coef() rightly warns of.
  expect_warning(cm <- coef(moved), "chain 2 sits apart in x1")
  expect_equal(cm[["x1"]], coef(fit)[["x1"]] + 0.7 / 2, tolerance = 1e-12)
  llm <- loglik_clusters(moved)
  expect_identical(unclass(llm)[!second, ], unclass(ll)[!second, ])
  expect_true(all(unclass(llm)[second, ] != unclass(ll)[second, ]))
  # The sampler-scale copy is formed from beta: an edit of it alone is
  # read by no method.
  stale <- fit
  stale$chains[[1]]$beta_scaled[] <- 0
  expect_identical(coef(stale), coef(fit))
  expect_identical(unclass(loglik_clusters(stale)), unclass(ll))
  expect_identical(as_draws_df(stale, pars = "beta_scaled"), as_draws_df(fit, pars = "beta_scaled"))
})

test_that("a fit whose parts describe different numbers of draws is refused with a sentence", {
  fit <- icf_small_fit("grid")
  n <- length(fit$settings$isave)
  cases <- list(
    list(function(f) { f$chains[[2]]$sigma <- f$chains[[2]]$sigma[-1]; f },
         sprintf("chain 2 holds %d draws of sigma, not one per saved iteration \\(%d", n - 1L, n)),
    list(function(f) { f$chains[[1]]$beta <- f$chains[[1]]$beta[-(1:2), ]; f },
         sprintf("chain 1 holds %d draws of beta", n - 2L)),
    list(function(f) { f$chains[[2]]$phifrraw <- NULL; f }, "chain 2 lacks phifrraw"),
    list(function(f) { f$chains <- list(); f }, "fit\\$chains holds no chain"))
  for (cs in cases) {
    bad <- cs[[1]](fit)
    for (method in list(summary, coef, loglik_clusters, as_draws_array, function(x) predict(x)))
      expect_error(method(bad), paste0("this fit is not self-consistent: ", cs[[2]]))
  }
})
