# Bad input: every case ends in an R error that names the argument and, for
# faults in the data, the offending rows; no case reaches a library.

base <- icf_sim(nclus = 10, size = 2)
with_rows <- function(changes) {
  d <- base
  for (f in changes) d <- f(d)
  d
}
set_cells <- function(col, rows, value) function(d) { d[rows, col] <- value; d }
# Interval ends (l, r] put into the given rows.
set_ends <- function(rows, l, r) {
  list(set_cells("left", rows, l), set_cells("right", rows, r))
}

fit_quick <- function(data, formula = icf_formula, chains = 1, iter = 50,
                      seed = 1, ...) {
  icfrail(formula, data = data, chains = chains, iter = iter, quiet = TRUE,
          seed = seed, ...)
}

cases <- list(
  list("left end above right end",
       quote(fit_quick(with_rows(set_ends(c(3, 7), 9, 4)))),
       "'formula': left end greater than right end in rows 3, 7"),
  list("negative time",
       quote(fit_quick(with_rows(list(set_cells("left", 5, -1))))),
       "'formula': negative times in row 5$"),
  list("response not a Surv",
       quote(fit_quick(base, left ~ x1 + cluster(id))),
       "'formula': the response must be a survival::Surv object"),
  list("response missing",
       quote(fit_quick(base, ~ x1)),
       "'formula': has no response"),
  list("exact time without resolution",
       quote(fit_quick(with_rows(set_ends(4, 2, 2)))),
       "'formula': exact event times \\(left end = right end\\) in row 4; .*'resolution'"),
  list("exact times of a right-censored Surv",
       quote(fit_quick(transform(base, t = pmax(left, 0.5), status = 1),
                       Surv(t, status) ~ x1 + cluster(id))),
       "'formula': exact event times .* in rows 1, 2, 3, .*\\(20 rows\\)"),
  list("event at time 0 with resolution",
       quote(fit_quick(with_rows(set_ends(6, 0, 0)), resolution = 1)),
       "'formula': events at time 0 .* in row 6$"),
  list("infinite left end",
       quote(fit_quick(with_rows(set_ends(2, Inf, Inf)))),
       "'formula': infinite left end in row 2$"),
  list("non-numeric covariate",
       quote(fit_quick(transform(base, day = as.Date("2020-01-01") + seq_len(20)),
                       Surv(left, right, type = "interval2") ~ day + cluster(id))),
       "'formula': covariate 'day' is of class Date"),
  list("infinite covariate",
       quote(fit_quick(with_rows(list(set_cells("x1", c(8, 9), Inf))))),
       "'formula': infinite covariate values \\(x1\\) in rows 8, 9$"),
  list("infinite covariate from a transformation",
       quote(fit_quick(transform(base, z = c(0, rep(1, 19))),
                       Surv(left, right, type = "interval2") ~ log(z) + cluster(id))),
       "'formula': infinite covariate values \\(log\\(z\\)\\) in row 1$"),
  list("missing cluster label",
       quote(fit_quick(with_rows(list(set_cells("id", c(2, 11), NA))))),
       "'formula': missing cluster labels in cluster\\(\\) in rows 2, 11$"),
  list("aliased columns",
       quote(fit_quick(transform(base, x3 = 2 * x1),
                       Surv(left, right, type = "interval2") ~ x1 + x2 + x3 + cluster(id))),
       "'formula': the design matrix is not of full column rank; aliased columns: x3$"),
  list("constant column",
       quote(fit_quick(transform(base, k = 3),
                       Surv(left, right, type = "interval2") ~ x1 + k + cluster(id))),
       "aliased columns: k$"),
  list("one-level factor",
       quote(fit_quick(transform(base, g = factor("a")),
                       Surv(left, right, type = "interval2") ~ x1 + g + cluster(id))),
       "'formula': covariate 'g' has only one level \\(a\\)"),
  list("no usable rows",
       quote(fit_quick(with_rows(list(set_cells("x1", 1:20, NA))))),
       "'data': no usable rows: all 20 rows have missing values"),
  list("every observation right-censored",
       quote(fit_quick(with_rows(list(set_cells("right", 1:20, NA))))),
       "'formula': every observation is right-censored"),
  list("unsupported Surv type",
       quote(fit_quick(base, Surv(left, x2, type = "mstate") ~ x1 + cluster(id))),
       "'formula': Surv type \"mstate\" is not supported"),
  list("na.action that keeps missing values",
       quote(fit_quick(with_rows(list(set_cells("x1", 4, NA))), na.action = na.pass)),
       "'na.action': left missing values in row 4;"),
  list("iter below 2", quote(fit_quick(base, iter = 1)),
       "'iter': must be a whole number >= 2, not 1"),
  list("iter not whole", quote(fit_quick(base, iter = 10.5)),
       "'iter': must be a whole number >= 2"),
  list("warmup not below iter", quote(fit_quick(base, warmup = 50)),
       "'warmup': \\(50\\) must be smaller than 'iter' \\(50\\)"),
  list("thin below 1", quote(fit_quick(base, thin = 0)),
       "'thin': must be a whole number >= 1, not 0"),
  list("thin leaving no draw", quote(fit_quick(base, warmup = 40, thin = 20)),
       "'thin': \\(20\\) leaves no draw"),
  list("chains below 1", quote(fit_quick(base, chains = 0)),
       "'chains': must be a whole number between 1 and 1000"),
  list("unknown frailty", quote(fit_quick(base, frailty = "gamma")),
       "'frailty': must be \"lognormal\" or \"grid\""),
  list("bad seed", quote(fit_quick(base, seed = "a")),
       "'seed': must be NULL or one whole number"),
  list("bad resolution", quote(fit_quick(base, resolution = -1)),
       "'resolution': must be one positive number"),
  list("bad baseline", quote(fit_quick(base, baseline = list(nweight = 3))),
       "'baseline': must come from baseline_control\\(\\)"),
  list("too few coefficients", quote(baseline_control(ncoef = 2)),
       "'ncoef': must be a whole number between 4 and 30"),
  list("data not a data frame", quote(fit_quick(as.matrix(base))),
       "'data': must be a data frame")
)

test_that("each bad input gets an error naming the argument and the rows", {
  for (case in cases) {
    expect_error(eval(case[[2]]), case[[3]], label = case[[1]])
  }
})

test_that("the raw interval ends are checked before Surv() can turn them into NA", {
  d <- with_rows(set_ends(12, 8, 1))
  expect_no_warning(expect_error(fit_quick(d), "rows? 12"))
})

test_that("rows are named by the data's row names", {
  d <- base
  rownames(d) <- paste0("tooth", seq_len(nrow(d)))
  d$left[c(5, 6)] <- -2
  expect_error(fit_quick(d), "negative times in rows tooth5, tooth6$")
})

test_that("missing values follow na.action and the dropped rows are counted", {
  d <- with_rows(list(set_cells("x1", c(2, 9), NA)))
  fit <- fit_quick(d)
  expect_equal(nobs(fit), 18L)
  expect_setequal(fit$dropped, c("2", "9"))
  expect_output(print(fit), "2 rows dropped for missing values")
  expect_error(fit_quick(d, na.action = na.fail), "missing values")
})

test_that("a warmup shorter than the step adaptation is allowed with a warning", {
  expect_warning(icfrail(icf_formula, data = base, chains = 1, iter = 300,
                         warmup = 10, seed = 1, quiet = TRUE),
                 "'warmup' = 10 ends before the step adaptation \\(iterations below 100\\)")
})
