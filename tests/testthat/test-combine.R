# Chains run as separate jobs and merged: icfrail(chain_id =) gives a chain
# the stream it has in the whole fit, and icfrail_combine() merges pieces
# (or fits of distinct seeds) of one model, refusing fits that differ.

cmb_fit <- function(..., data = icf_sim(nclus = 30), frailty = "lognormal")
  icfrail(icf_formula, data = data, frailty = frailty, chains = 3, iter = 300,
          seed = 21, quiet = TRUE, ...)

test_that("pieces of a seeded fit, merged in any order, are the whole fit", {
  for (fr in c("lognormal", "grid")) {
    whole <- cmb_fit(frailty = fr)
    pieces <- list(cmb_fit(frailty = fr, chain_id = 3),
                   cmb_fit(frailty = fr, chain_id = c(2, 1)))
    expect_identical(pieces[[2]]$settings[c("chains", "chain_id")],
                     list(chains = 2L, chain_id = 1:2))
    merged <- icfrail_combine(pieces)
    expect_identical(icf_draws_of(merged), icf_draws_of(whole), label = fr)
    expect_identical(merged$settings$chain_id, 1:3)
    expect_identical(merged$start, whole$start)
    expect_identical(summary(merged)$table, summary(whole)$table, label = fr)
    expect_identical(loglik_clusters(merged), loglik_clusters(whole), label = fr)
  }
})

test_that("the chains' streams are those future.apply gives the whole fit", {
  seeds <- icfrail:::icf_chain_seeds(21L, 3L)
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  theirs <- future.apply::future_lapply(1:3, function(k) .Random.seed,
                                        future.seed = 21L)
  expect_identical(seeds, theirs)
})

test_that("fits of distinct seeds merge into one fit of all their chains", {
  a <- cmb_fit(chain_id = 1)
  b <- icfrail(icf_formula, data = icf_sim(nclus = 30), chains = 2, iter = 300,
               seed = 5, quiet = TRUE)
  m <- icfrail_combine(a, b)
  expect_identical(m$settings$seed, c(21L, 5L, 5L))
  expect_identical(m$settings$chains, 3L)
  expect_identical(icf_draws_of(m), c(icf_draws_of(a), icf_draws_of(b)))
  expect_s3_class(summary(m), "summary.icfrail")
})

test_that("fits that differ, or the same chain twice, are refused naming why", {
  a <- cmb_fit(chain_id = 1)
  d2 <- icf_sim(nclus = 30)
  d2$left[3] <- d2$left[3] / 2
  cases <- list(
    "the data" = cmb_fit(chain_id = 2, data = d2),
    "the frailty law" = cmb_fit(chain_id = 2, frailty = "grid"),
    "the priors" = cmb_fit(chain_id = 2, prior = prior_control(sigma2_shape = 2, sigma2_scale = 1)),
    "the sampler or its schedule" = icfrail(icf_formula, data = icf_sim(nclus = 30),
                                            chains = 3, iter = 400, seed = 21,
                                            quiet = TRUE, chain_id = 2),
    "the model formula" = icfrail(Surv(left, right, type = "interval2") ~ x1 + cluster(id),
                                  data = icf_sim(nclus = 30), chains = 3, iter = 300,
                                  seed = 21, quiet = TRUE, chain_id = 2))
  for (what in names(cases))
    expect_error(icfrail_combine(a, cases[[what]]), what, fixed = TRUE, label = what)
  expect_error(icfrail_combine(a, cmb_fit(chain_id = 1:2)), "chain 1 of seed 21 comes twice")
  expect_error(icfrail_combine(a, list(1)), "must be an icfrail fit")
  for (bad in list(0, 4, c(1, 1), 1.5, "1"))
    expect_error(cmb_fit(chain_id = bad), "'chain_id'", label = deparse(bad))
})
