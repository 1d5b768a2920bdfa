# Every term of the formula, every Surv() type, predict()'s new data and the
# unit of time, as tables of cases: each case is honoured (the same chains,
# bit for bit, as a stated equivalent) or refused with a message that names
# the term and says what to write instead.

tm_data <- local({
  d <- icf_sim(nclus = 8, size = 3, seed = 5)
  d$g <- factor(rep(c("a", "b", "c"), 8))
  d
})
tm_fit <- function(formula, data = tm_data, iter = 30, ...) {
  environment(formula) <- globalenv()
  icfrail(formula, data = data, chains = 1, iter = iter, seed = 4, quiet = TRUE, ...)
}
tm_ref <- Surv(left, right, type = "interval2") ~ x1 + cluster(id)

# Formula terms: the formula, and either the formula it must equal or the
# pattern its error must match.
tm_terms <- list(
  list(~ x1 + frailty(id), same = tm_ref),
  list(~ x1 + frailty(x = id), same = tm_ref),
  list(~ x1 + survival::cluster(id), same = tm_ref),
  list(~ x1 + survival::frailty(id), same = tm_ref),
  list(~ frailty(id) + x1, same = tm_ref),
  list(~ x1 + frailty(id, dist = "gauss"),
       error = "the term 'frailty\\(id, dist = \"gauss\"\\)': frailty\\(\\) with further arguments .* write cluster\\(id\\) and choose the 'frailty' argument"),
  list(~ x1 + frailty(id, theta = 1), error = "the term 'frailty\\(id, theta = 1\\)'"),
  list(~ x1 + frailty.gamma(id), error = "the term 'frailty.gamma\\(id\\)': a gamma frailty is not supported; .*cluster\\(id\\)"),
  list(~ x1 + frailty.gaussian(id), error = "the term 'frailty.gaussian\\(id\\)': .*cluster\\(id\\)"),
  list(~ x1 + frailty.t(id), error = "the term 'frailty.t\\(id\\)'"),
  list(~ x2 + strata(x2) + cluster(id), error = "the variable 'x2' is both in 'strata\\(x2\\)' and a covariate"),
  list(~ x1 * strata(x2) + cluster(id), error = "the term 'strata\\(x2\\)' appears inside the interaction"),
  list(~ x1 + offset(0.5 * x2) + cluster(id), error = "the term 'offset\\(0.5 \\* x2\\)': offsets are not supported"),
  list(~ tt(x1) + cluster(id), error = "the term 'tt\\(x1\\)': time-transformed covariates are not supported"),
  list(~ pspline(x1) + cluster(id), error = "the term 'pspline\\(x1\\)': .*splines::ns"),
  list(~ ridge(x1, x2) + cluster(id), error = "the term 'ridge\\(x1, x2\\)': ridge penalties"),
  list(~ s(x1) + cluster(id), error = "the term 's\\(x1\\)': smooth terms are not supported"),
  list(~ x1 + (1 | id), error = "the term '1 \\| id': random-effect terms are not supported; .* cluster\\(id\\)$"),
  list(~ x1 + (1 || id), error = "the term '1 \\|\\| id': .* cluster\\(id\\)$"),
  list(~ x1 + (x1 | id), error = "the term 'x1 \\| id': random slopes are not supported; .* cluster\\(id\\)$"),
  list(~ x1 + cluster(id) + cluster(g), error = "more than one grouping term \\(cluster\\(id\\), cluster\\(g\\)\\)"),
  list(~ x1 + cluster(id) + frailty(g), error = "more than one grouping term \\(cluster\\(id\\), frailty\\(g\\)\\)"),
  list(~ x1 + x1:cluster(id), error = "the grouping term 'cluster\\(id\\)' appears inside the interaction 'x1:cluster\\(id\\)'"),
  list(~ x1 * cluster(id), error = "inside the interaction 'x1:cluster\\(id\\)'"),
  list(~ x1 + x1:frailty(id), error = "the grouping term 'frailty\\(id\\)' appears inside the interaction"),
  list(~ x1 + cluster(id, g), error = "the term 'cluster\\(id, g\\)': cluster\\(\\) takes one variable; write cluster\\(interaction\\(a, b\\)\\)")
)

test_that("each formula term is honoured as its equivalent or refused naming the term", {
  for (case in tm_terms) {
    f <- case[[1]]
    f <- stats::as.formula(call("~", quote(Surv(left, right, type = "interval2")), f[[2]]))
    label <- paste(deparse(f[[3]]), collapse = "")
    if (!is.null(case$same)) {
      a <- tm_fit(f)
      b <- tm_fit(case$same)
      expect_identical(icf_draws_of(a), icf_draws_of(b), label = label)
      expect_identical(c(a$nobs, a$nclus), c(b$nobs, b$nclus), label = label)
      expect_identical(a$design$names, b$design$names, label = label)
    } else {
      expect_error(tm_fit(f), paste0("^icfrail\\(\\): 'formula': ", ".*", case$error),
                   label = label)
    }
  }
})

test_that("an offset argument is refused like an offset() term", {
  expect_error(tm_fit(tm_ref, offset = tm_data$x2),
               "^icfrail\\(\\): 'offset': offsets are not supported .* as a covariate$")
})

test_that("the design of ordinary terms keeps their columns, predvars and classes", {
  fit <- tm_fit(Surv(left, right, type = "interval2") ~ poly(x1, 2) + g + cluster(id))
  expect_identical(fit$design$names, c("poly(x1, 2)1", "poly(x1, 2)2", "gb", "gc"))
  # The basis of poly() is that of the fit's data, evaluated at new data.
  nd <- tm_data[c(3, 9), ]
  x <- icf_newdata_design(fit, nd)
  expect_equal(unname(x[, 1:2]), unname(fit$data$xmat[match(rownames(nd), fit$data$rows), 1:2]))
})

# The response: each Surv() type against its interval2 coding of the same
# intervals.  'ends' builds the data of both from (l, r, status).
tm_resp <- local({
  d <- tm_data
  t <- pmax(d$left, 0.5)
  ev <- as.integer(!is.na(d$right))
  d$t <- t
  d$ev <- ev
  # interval codes: 0 right-censored at l, 1 exact at l, 2 left-censored
  # at l (event before l), 3 in (l, r].
  d$code <- rep(c(3, 3, 0, 1, 2, 3), length.out = nrow(d))
  d$l <- ifelse(d$code == 3, d$left, t)
  d$r <- ifelse(d$code == 3, ifelse(is.na(d$right), Inf, d$right), NA)
  d$l2 <- ifelse(d$code == 2, NA, d$l)
  d$r2 <- ifelse(d$code == 0, NA, ifelse(d$code %in% 1:2, d$l, d$r))
  d
})

tm_types <- list(
  list("right, 0/1", Surv(t, ev) ~ x1 + cluster(id),
       Surv(t, ifelse(ev == 1, t, NA), type = "interval2") ~ x1 + cluster(id)),
  list("right, 1/2", Surv(t, ev + 1) ~ x1 + cluster(id),
       Surv(t, ev) ~ x1 + cluster(id)),
  list("right, logical", Surv(t, ev == 1) ~ x1 + cluster(id),
       Surv(t, ev) ~ x1 + cluster(id)),
  list("right, event named", Surv(t, event = ev) ~ x1 + cluster(id),
       Surv(t, ev) ~ x1 + cluster(id)),
  list("right, typed", Surv(t, ev, type = "right") ~ x1 + cluster(id),
       Surv(t, ev) ~ x1 + cluster(id)),
  list("right, no status", Surv(t) ~ x1 + cluster(id),
       Surv(t, t, type = "interval2") ~ x1 + cluster(id)),
  list("left", Surv(t, ev, type = "left") ~ x1 + cluster(id),
       Surv(ifelse(ev == 1, t, NA), t, type = "interval2") ~ x1 + cluster(id)),
  list("left, 1/2", Surv(t, ev + 1, type = "left") ~ x1 + cluster(id),
       Surv(t, ev, type = "left") ~ x1 + cluster(id)),
  list("interval, codes 0-3", Surv(l, r, code, type = "interval") ~ x1 + cluster(id),
       Surv(l2, r2, type = "interval2") ~ x1 + cluster(id)),
  list("interval, -Inf lower end", Surv(ifelse(code == 3 & x2 == 1, -Inf, l), r, code,
                                        type = "interval") ~ x1 + cluster(id),
       Surv(ifelse(code == 3 & x2 == 1, 0, l), r, code, type = "interval") ~ x1 + cluster(id)),
  list("interval2, -Inf left end", Surv(ifelse(is.na(l2), -Inf, l2), r2,
                                        type = "interval2") ~ x1 + cluster(id),
       Surv(l2, r2, type = "interval2") ~ x1 + cluster(id)),
  list("interval2, Inf right end", Surv(l2, ifelse(is.na(r2), Inf, r2),
                                        type = "interval2") ~ x1 + cluster(id),
       Surv(l2, r2, type = "interval2") ~ x1 + cluster(id)),
  list("a Surv column", y ~ x1 + cluster(id),
       Surv(l2, r2, type = "interval2") ~ x1 + cluster(id))
)

test_that("every Surv type gives the fit of its interval2 coding", {
  d <- tm_resp
  d$y <- with(d, Surv(l2, r2, type = "interval2"))
  for (case in tm_types) {
    a <- tm_fit(case[[2]], data = d, resolution = 0.25)
    b <- tm_fit(case[[3]], data = d, resolution = 0.25)
    expect_identical(icf_draws_of(a), icf_draws_of(b), label = case[[1]])
    expect_identical(list(a$data$left, a$data$right), list(b$data$left, b$data$right),
                     label = case[[1]])
  }
  # The codings are not all the same intervals in disguise.
  a <- tm_fit(Surv(t, ev, type = "left") ~ x1 + cluster(id), data = d, resolution = 0.25)
  b <- tm_fit(Surv(t, ev) ~ x1 + cluster(id), data = d, resolution = 0.25)
  expect_false(identical(a$data$left, b$data$left))
})

tm_bad_responses <- list(
  list(Surv(left, right) ~ x1 + cluster(id),
       "status codes other than 0/1 \\(or 1/2\\) in rows .*; Surv\\(\\) without a type reads its second argument as the status: .*type = \"interval2\"\\)$"),
  list(Surv(t, ifelse(x2 == 1, 2, ev)) ~ x1 + cluster(id),
       "status codes 0 and 2 together \\(0 in rows .*, 2 in rows .*\\)"),
  list(Surv(t, ev * 3) ~ x1 + cluster(id), "status codes other than 0/1 \\(or 1/2\\) in rows"),
  list(Surv(t, event = ev * 3) ~ x1 + cluster(id), "status codes other than 0/1 \\(or 1/2\\) in rows [^;]*$"),
  list(Surv(l, r, code + 1, type = "interval") ~ x1 + cluster(id), "event codes other than 0, 1, 2, 3 in rows"),
  list(Surv(l, r, code == 3, type = "interval") ~ x1 + cluster(id), "the status argument 'code == 3' of Surv\\(\\) is of class logical"),
  list(Surv(l, r, type = "interval") ~ x1 + cluster(id), "Surv\\(type = \"interval\"\\) takes 3 arguments"),
  list(Surv(l2, type = "interval2") ~ x1 + cluster(id), "Surv\\(type = \"interval2\"\\) takes 2 arguments"),
  list(Surv(t, type = "left") ~ x1 + cluster(id), "Surv\\(type = \"left\"\\) takes 2 arguments"),
  list(Surv(t, t, ev) ~ x1 + cluster(id), "entry \\(start\\) times not before the stop times of Surv\\(start, stop, status\\) in rows"),
  list(Surv(t, ev, type = "mstate") ~ x1 + cluster(id), "Surv type \"mstate\" is not supported"),
  list(Surv(t, ev, type = "weird") ~ x1 + cluster(id), "Surv\\(type = \"weird\"\\) is not a type"),
  list(Surv(ifelse(ev == 1, 0, t), ev, type = "left") ~ x1 + cluster(id), "events at time 0"),
  list(Surv(t, ifelse(x2 == 1, -Inf, t), type = "interval2") ~ x1 + cluster(id), "negative times"),
  list(Surv(ifelse(x2 == 1, -1, l), r, code, type = "interval") ~ x1 + cluster(id), "negative times")
)

test_that("rows whose meaning is unclear are refused with the reason", {
  for (case in tm_bad_responses) {
    expect_error(tm_fit(case[[1]], data = tm_resp, resolution = 0.25),
                 paste0("^icfrail\\(\\): 'formula': .*", case[[2]]),
                 label = paste(deparse(case[[1]][[2]]), collapse = ""))
  }
})

# New data for predict(): the fault and the words that must name it.
test_that("predict() refuses bad new data naming the column and the rows", {
  d <- tm_data
  d$flag <- d$x2 == 1
  fit <- tm_fit(Surv(left, right, type = "interval2") ~ x1 + g + flag + cluster(id),
                data = d, iter = 40)
  ok <- data.frame(x1 = c(0, 1), g = c("a", "c"), flag = c(TRUE, FALSE),
                   row.names = c("p", "q"))
  expect_s3_class(predict(fit, ok, times = 2), "data.frame")
  expect_s3_class(predict(fit, transform(ok, x1 = 0:1, g = factor(g)), times = 2),
                  "data.frame")
  with_col <- function(col, value) { nd <- ok; nd[[col]] <- value; nd }
  bad <- list(
    list(ok[c("x1", "flag")], "no column 'g'; the fit's covariates are computed from 'x1', 'g', 'flag'"),
    list(ok["g"], "no column 'x1', 'flag'"),
    list(with_col("x1", c(NA, 1)), "missing values \\(NA\\) in column 'x1' in row p;"),
    list(with_col("x1", NA), "missing values \\(NA\\) in column 'x1' in rows p, q;"),
    list(data.frame(x1 = NA, g = "a", flag = TRUE), "missing values \\(NA\\) in column 'x1' in row 1;"),
    list(with_col("g", c("a", NA)), "missing values \\(NA\\) in column 'g' in row q;"),
    list(with_col("g", factor(c(NA, "a"))), "missing values \\(NA\\) in column 'g' in row p;"),
    list(with_col("flag", c(NA, TRUE)), "missing values \\(NA\\) in column 'flag' in row p;"),
    list(with_col("x1", c("8", "1")), "column 'x1' holds categories \\(a factor or text\\) \\(8, 1\\), but the fit read it as numbers"),
    list(with_col("g", c(1, 2)), "column 'g' holds numbers \\(1, 2\\), but the fit read it as categories"),
    list(with_col("flag", c(1, 0)), "column 'flag' holds numbers .*, but the fit read it as TRUE/FALSE values"),
    list(with_col("x1", as.Date("2020-01-01") + 0:1), "column 'x1' holds values of class Date"),
    list(with_col("g", c("a", "z")), "'g' has the level 'z' in row q, not among the levels of the fit's data \\(a, b, c\\)"),
    list(with_col("g", factor(c("y", "z"))), "'g' has the levels 'y', 'z' in rows p, q"))
  for (b in bad) {
    expect_error(predict(fit, b[[1]], times = 2), paste0("^'newdata': ", b[[2]]),
                 label = b[[2]])
  }
})

test_that("levels of a factor made in the formula are checked after evaluation", {
  d <- transform(tm_data, dose = rep(1:3, 8))
  fit <- tm_fit(Surv(left, right, type = "interval2") ~ factor(dose) + cluster(id),
                data = d, iter = 40)
  expect_s3_class(predict(fit, data.frame(dose = 3), times = 2), "data.frame")
  expect_error(predict(fit, data.frame(dose = c(2, 4)), times = 2),
               "^'newdata': 'factor\\(dose\\)' has the level '4' in row 2")
})

test_that("the fit is the same in every unit of time", {
  # A factor 2^960 changes no bit; other factors change the chains only by
  # the rounding of the rescaled times.
  for (frailty in c("lognormal", "grid")) {
    ref <- tm_fit(tm_ref, iter = 40, frailty = frailty)
    for (k in c(2^-960, 2^960)) {
      fit <- tm_fit(tm_ref, data = transform(tm_data, left = left * k, right = right * k),
                    iter = 40, frailty = frailty)
      expect_identical(icf_draws_of(fit), icf_draws_of(ref), label = paste(frailty, k))
    }
    for (k in c(1e-300, 1e-265, 1e-8, 1e8, 1e300)) {
      fit <- tm_fit(tm_ref, data = transform(tm_data, left = left * k, right = right * k),
                    iter = 40, frailty = frailty)
      expect_equal(coef(fit), coef(ref), tolerance = 1e-9, label = paste(frailty, k))
      # User-facing results are in the user's unit.
      p <- predict(fit, data.frame(x1 = 0), times = 3 * k, frailty = "zero")
      q <- predict(ref, data.frame(x1 = 0), times = 3, frailty = "zero")
      expect_equal(p$estimate, q$estimate, tolerance = 1e-9, label = paste(frailty, k))
      expect_equal(as.numeric(lpml(fit)), as.numeric(lpml(ref)), tolerance = 1e-9)
    }
  }
})

test_that("separation is found in every unit of time", {
  # The check evaluates the anchor's likelihood, fitted on rescaled times.
  d <- transform(caries[1:200, ], censored = as.numeric(is.na(right)))
  for (k in c(1, 1e-300, 2^960)) {
    w <- capture_warnings(fit <- tm_fit(
      Surv(left, right, type = "interval2") ~ age + censored + cluster(id),
      data = transform(d, left = left * k, right = right * k), iter = 20))
    expect_identical(fit$separated, c(censored = -1), label = format(k))
  }
})

test_that("times of ordinary size are not rescaled, and the scale is a power of two", {
  expect_identical(icf_time_scale(c(0, 1, 2), c(3, Inf, NA)), 1)
  expect_identical(icf_time_scale(c(1e-8, 2e-8), c(1e-6, Inf)), 1)
  for (k in c(1e-300, 1e-265, 1e300, 2^-1070)) {
    s <- icf_time_scale(c(1, 2) * k, c(5, 9) * k)
    expect_identical(s, 2^round(log2(s)))
    expect_true(abs(log2(3 * k / s)) <= 96, label = format(k))
  }
})

test_that("the direct Weibull fit, survreg's stand-in, finds survreg's curve", {
  d <- icf_sim(nclus = 60, size = 2, seed = 9)
  right <- ifelse(is.na(d$right), Inf, d$right)
  direct <- icf_weibull_direct(d$left, right, 0L)
  sr <- survival::survreg(survival::Surv(ifelse(d$left > 0, d$left, NA), d$right,
                                         type = "interval2") ~ 1, dist = "weibull")
  expect_equal(direct$mu, unname(coef(sr)), tolerance = 1e-4)
  expect_equal(direct$scale, sr$scale, tolerance = 1e-4)
  # It stands in for survreg's fit in every field the starts read.
  expect_named(direct, c("mu", "scale", "beta", "beta_se"))
})

test_that("a fit whose anchor comes from the direct Weibull fit starts and runs", {
  # survreg made to fail, as it does on inputs it cannot handle.
  suppressMessages(trace("survreg", quote(stop("no fit")), print = FALSE,
                         where = asNamespace("survival")))
  on.exit(suppressMessages(untrace("survreg", where = asNamespace("survival"))))
  fit <- tm_fit(tm_ref, iter = 40)
  expect_true(all(is.finite(fit$chains[[1]]$beta)))
  expect_true(all(is.finite(unlist(fit$start))))
})

test_that("a fit keeping fewer than 100 draws per chain warns once, saying how many", {
  withr::local_options(icfrail.warn_few_draws = TRUE)
  few <- function(...) {
    caught <- list()
    withCallingHandlers(tm_fit(tm_ref, ...), warning = function(w) {
      caught[[length(caught) + 1L]] <<- w
      invokeRestart("muffleWarning")
    })
    caught
  }
  w <- few(iter = 40)
  expect_length(w, 1L)
  expect_s3_class(w[[1]], "icfrail_few_draws")
  expect_match(conditionMessage(w[[1]]),
               "^icfrail\\(\\): 20 kept draws per chain \\(iterations 21 to 40 of 40, thin 1\\); fewer than 100 .* raise 'iter'$")
  expect_match(conditionMessage(few(iter = 198)[[1]]), "^icfrail\\(\\): 99 kept draws")
  expect_length(few(iter = 200), 0L)
  expect_match(conditionMessage(few(iter = 400, thin = 5)[[1]]),
               "40 kept draws .* raise 'iter' or a smaller 'thin'$")
})
