# Fuzzed data frames: odd column types, degenerate designs and censoring,
# extreme time scales and tiny chains.  Every case ends either in an
# icfrail() error that names the argument at fault (and the rows, where rows
# are at fault) or in a fit whose summary is finite; never in a crash, a
# stray warning or a NaN in the summary.

fz_base <- icf_sim(nclus = 8, size = 3)
fz_n <- nrow(fz_base)
fz_formula <- Surv(left, right, type = "interval2") ~ x1 + x2 + cluster(id)
fz_f <- function(rhs) {
  f <- stats::as.formula(paste("Surv(left, right, type = \"interval2\") ~", rhs))
  environment(f) <- globalenv()
  f
}

fz_fit <- function(data, formula = fz_formula, iter = 40, ...) {
  icfrail(formula, data = data, chains = 1, iter = iter, seed = 1,
          quiet = TRUE, ...)
}

# The arguments whose faults icfrail() reports.
fz_args <- c("formula", "data", "subset", "na.action", "iter", "warmup",
             "thin", "resolution", "frailty", "chains", "baseline")
fz_error_pattern <- sprintf("^icfrail\\(\\): '(%s)': ", paste(fz_args, collapse = "|"))

# What a case came to: its error, or its fit and warnings.  Warnings of the
# fit itself are collected (none is expected); summary() may warn about
# short chains, which is its job.
fz_outcome <- function(expr) {
  warned <- character(0)
  value <- withCallingHandlers(
    tryCatch(expr, error = function(e) e),
    warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  list(value = value, warnings = warned)
}

# Problems with a fit's summary: NaN or infinite entries anywhere in the
# posterior table, hazard ratios or LPML, and NA anywhere but the
# convergence columns (NA where posterior cannot estimate them: too few
# draws per chain, or constant draws).  R-hat alone may be infinite: a
# chain constant within each half but not across them has no within-chain
# spread at all, the clearest case of chains that disagree.
fz_summary_faults <- function(fit) {
  s <- suppressWarnings(summary(fit))
  tab <- s$table
  faults <- character(0)
  diag_cols <- c("Rhat", "MCSE", "Bulk_ESS", "Tail_ESS")
  numbers <- as.matrix(tab[setdiff(names(tab), diag_cols)])
  if (!all(is.finite(numbers)))
    faults <- c(faults, paste("non-finite summary entries in",
                              paste(rownames(tab)[rowSums(!is.finite(numbers)) > 0],
                                    collapse = ", ")))
  diag <- as.matrix(tab[diag_cols])
  if (any(is.nan(diag)) || any(is.infinite(diag[, -1L])) ||
      any(diag[, 1L] == -Inf, na.rm = TRUE))
    faults <- c(faults, "NaN R-hat, MCSE or ESS, or infinite MCSE or ESS")
  if (!is.null(s$hazard_ratios) && any(is.nan(s$hazard_ratios)))
    faults <- c(faults, "NaN hazard ratios")
  if (!is.finite(as.numeric(s$lpml))) faults <- c(faults, "non-finite LPML")
  faults
}

# A case's outcome against what is expected of every case: an error naming
# an argument, or a fit without warnings and with a finite summary.
fz_faults <- function(out) {
  v <- out$value
  if (inherits(v, "error")) {
    msg <- conditionMessage(v)
    if (!grepl(fz_error_pattern, msg)) return(paste("error not naming an argument:", msg))
    return(character(0))
  }
  if (!inherits(v, "icfrail")) return("neither an error nor a fit")
  # Random data can separate events from censored rows; the warning that
  # says so must name exactly the columns the fit records as separated.
  sep <- grepl("^icfrail\\(\\): the likelihood keeps rising", out$warnings)
  named <- length(v$separated) > 0L && any(sep) &&
    all(vapply(names(v$separated), function(x) grepl(sQuote(x, FALSE), out$warnings[sep],
                                                     fixed = TRUE), NA))
  # A stratum with few events is warned about by name.
  few <- !is.null(v$strata) & grepl(
    "^icfrail\\(\\): the stratum .* has [0-9] events; its own baseline rests largely on its prior$",
    out$warnings)
  warned <- out$warnings[(!sep | !named) & !few]
  c(if (length(warned)) paste("warnings:", paste(warned, collapse = " | ")),
    fz_summary_faults(v))
}

fz_with <- function(...) {
  d <- fz_base
  changes <- list(...)
  for (nm in names(changes)) d[[nm]] <- changes[[nm]]
  d
}
fz_rows <- function(col, rows, value) {
  v <- fz_base[[col]]
  v[rows] <- value
  v
}
fz_list_column <- function(col) {
  d <- fz_base
  d[[col]] <- as.list(d[[col]])
  d
}

# Hand-made cases: the data (and arguments), and either an error pattern or
# "fits" (optionally with the observations and clusters the fit must have).
fz_cases <- list(
  # column types of the times
  list("character left end", quote(fz_fit(fz_with(left = as.character(fz_base$left)))),
       "'formula': the time argument 'left' of Surv\\(\\) is of class character"),
  list("logical left end", quote(fz_fit(fz_with(left = fz_base$left > 2))),
       "'formula': the time argument 'left' of Surv\\(\\) is of class logical"),
  list("factor right end (cbind() would take its codes)",
       quote(fz_fit(fz_with(right = factor(fz_base$right)))),
       "'formula': the time argument 'right' of Surv\\(\\) is of class factor"),
  list("Date left end (cbind() would take its day count)",
       quote(fz_fit(fz_with(left = as.Date("2020-01-01") + fz_base$left))),
       "'formula': the time argument 'left' of Surv\\(\\) is of class Date"),
  list("list column of times", quote(fz_fit(fz_list_column("left"))),
       "'formula': the time argument 'left' of Surv\\(\\) is of class list"),
  list("all-NA right end", quote(fz_fit(fz_with(right = NA))),
       "'formula': every observation is right-censored"),
  list("all-NA left end (every row left-censored)", quote(fz_fit(fz_with(left = NA))),
       "'formula': every observation is left-censored"),
  list("status of class character",
       quote(fz_fit(transform(fz_base, t = pmax(left, 1), st = "1"),
                    Surv(t, st) ~ x1 + cluster(id))),
       "'formula': the status argument 'st' of Surv\\(\\) is of class character"),
  list("logical status", quote(fz_fit(transform(fz_base, t = pmax(left, 1), st = !is.na(right)),
                                      Surv(t, st) ~ x1 + cluster(id), resolution = 0.5)),
       "fits"),
  list("status missing in every row",
       quote(fz_fit(transform(fz_base, t = pmax(left, 1), st = NA),
                    Surv(t, st) ~ x1 + cluster(id))),
       "'formula': the status in Surv\\(\\) is missing in every row$"),
  # column types of the covariates
  list("character covariate", quote(fz_fit(fz_with(x2 = c("a", "b")[fz_base$x2 + 1]))), "fits"),
  list("logical covariate", quote(fz_fit(fz_with(x2 = fz_base$x2 == 1))), "fits"),
  list("factor covariate with unused levels",
       quote(fz_fit(fz_with(x2 = factor(fz_base$x2, levels = 0:3)))), "fits"),
  list("Date covariate", quote(fz_fit(fz_with(x1 = as.Date("2020-01-01") + seq_len(fz_n)))),
       "'formula': covariate 'x1' is of class Date"),
  list("list covariate", quote(fz_fit(fz_list_column("x1"))),
       "'formula': cannot build the model frame: invalid type \\(list\\) for variable 'x1'"),
  list("all-NA covariate", quote(fz_fit(fz_with(x1 = NA))),
       "'data': no usable rows: all 24 rows have missing values"),
  list("NaN covariate (na.action would drop it as missing)",
       quote(fz_fit(fz_with(x1 = fz_rows("x1", c(4, 9), NaN)))),
       "'formula': NaN \\(undefined, not missing\\) values of covariate 'x1' in rows 4, 9$"),
  list("NaN from a transformation", quote(suppressWarnings(fz_fit(
         fz_with(z = replace(abs(fz_base$x1), 6, -1)), fz_f("log(z) + cluster(id)")))),
       "'formula': NaN .* of covariate 'log\\(z\\)' in row 6$"),
  list("-Inf covariate", quote(fz_fit(fz_with(x1 = fz_rows("x1", 7, -Inf)))),
       "'formula': infinite covariate values \\(x1\\) in row 7$"),
  list("covariate on a tiny scale", quote(fz_fit(fz_with(x1 = fz_base$x1 * 1e-200))),
       "'formula': covariate columns with a standard deviation outside .*x1"),
  list("covariate on a huge scale", quote(fz_fit(fz_with(x1 = fz_base$x1 * 1e200))),
       "'formula': covariate columns with a standard deviation outside .*x1"),
  list("huge covariate, not standardised",
       quote(fz_fit(fz_with(x1 = fz_base$x1 * 1e200), standardize = FALSE)),
       "'formula': covariate columns with a standard deviation outside .*x1"),
  list("covariate on a small but ordinary scale", quote(fz_fit(fz_with(x1 = fz_base$x1 * 1e-50))),
       "fits"),
  # empty factors
  list("one-level factor", quote(fz_fit(fz_with(g = factor(rep("a", fz_n))), fz_f("x1 + g"))),
       "'formula': covariate 'g' has only one level \\(a\\)"),
  list("factor whose second level drops with na.action",
       quote(fz_fit(fz_with(g = factor(rep(c("a", "b"), c(20, 4))),
                            x1 = fz_rows("x1", 21:24, NA)), fz_f("x1 + g + cluster(id)"))),
       "'formula': covariate 'g' has only one level \\(a\\) among the usable rows"),
  # column types of the cluster variable
  list("character cluster labels", quote(fz_fit(fz_with(id = letters[fz_base$id]))), "fits", 24, 8),
  list("logical cluster labels", quote(fz_fit(fz_with(id = fz_base$id > 4))), "fits", 24, 2),
  list("factor cluster with unused levels",
       quote(fz_fit(fz_with(id = factor(fz_base$id, levels = 1:20)))), "fits", 24, 8),
  list("Date cluster labels", quote(fz_fit(fz_with(id = as.Date("2020-01-01") + fz_base$id))),
       "fits", 24, 8),
  list("list cluster column", quote(fz_fit(fz_list_column("id"))),
       "'formula': cannot build the model frame: invalid type \\(list\\)"),
  list("all-NA cluster", quote(fz_fit(fz_with(id = NA))),
       "'formula': missing cluster labels in cluster\\(\\) in rows 1, 2, .*\\(24 rows\\)"),
  list("NaN cluster label", quote(fz_fit(fz_with(id = fz_rows("id", 5, NaN)))),
       "'formula': missing cluster labels in cluster\\(\\) in row 5$"),
  # censoring
  list("every observation right-censored", quote(fz_fit(fz_with(right = Inf))),
       "'formula': every observation is right-censored"),
  list("every observation left-censored",
       quote(fz_fit(fz_with(left = 0, right = pmax(fz_base$right, 1, na.rm = TRUE)))),
       "'formula': every observation is left-censored"),
  list("every observation left-censored, grid",
       quote(fz_fit(fz_with(left = 0, right = pmax(fz_base$right, 1, na.rm = TRUE)),
                    frailty = "grid")),
       "'formula': every observation is left-censored"),
  list("every observation right-censored, Surv(time, status)",
       quote(fz_fit(transform(fz_base, t = pmax(left, 1), st = 0), Surv(t, st) ~ x1 + cluster(id))),
       "'formula': every observation is right-censored"),
  list("every interval the same", quote(fz_fit(fz_with(left = 2, right = 5))),
       "'formula': no Weibull curve can be fitted"),
  # clusters
  list("a single cluster", quote(fz_fit(fz_with(id = 1))), "fits", 24, 1),
  list("a single cluster, grid", quote(fz_fit(fz_with(id = 1), frailty = "grid")), "fits", 24, 1),
  list("clusters of size one", quote(fz_fit(fz_with(id = seq_len(fz_n)))), "fits", 24, 24),
  list("clusters of size one, grid", quote(fz_fit(fz_with(id = seq_len(fz_n)), frailty = "grid")),
       "fits", 24, 24),
  list("no cluster() term", quote(fz_fit(fz_base, fz_f("x1 + x2"))), "fits", 24, 24),
  list("no covariates", quote(fz_fit(fz_base, fz_f("cluster(id)"))), "fits", 24, 8),
  list("duplicated rows", quote(fz_fit(rbind(fz_base, fz_base))), "fits", 48, 8),
  # time scales and widths
  list("times times 1e-8", quote(fz_fit(fz_with(left = fz_base$left * 1e-8,
                                                right = fz_base$right * 1e-8))), "fits"),
  list("times times 1e8", quote(fz_fit(fz_with(left = fz_base$left * 1e8,
                                               right = fz_base$right * 1e8))), "fits"),
  list("zero-width interval", quote(fz_fit(fz_with(right = fz_rows("right", 4, fz_base$left[4])))),
       "'formula': exact event times \\(left end = right end\\) in row 4;"),
  list("zero-width interval with resolution",
       quote(fz_fit(fz_with(left = fz_rows("left", 4, 3), right = fz_rows("right", 4, 3)),
                    resolution = 1)), "fits"),
  list("zero-width interval with a tiny resolution",
       quote(fz_fit(fz_with(left = fz_rows("left", 4, 3), right = fz_rows("right", 4, 3)),
                    resolution = 1e-12)), "fits"),
  list("zero-width interval at 0 with resolution",
       quote(fz_fit(fz_with(left = fz_rows("left", 4, 0), right = fz_rows("right", 4, 0)),
                    resolution = 1)), "'formula': events at time 0 .* in row 4$"),
  list("negative right end", quote(fz_fit(fz_with(right = fz_rows("right", 5, -1)))),
       "'formula': negative times in row 5$"),
  list("-Inf left end (Surv() reads it as left-censored)",
       quote(fz_fit(fz_with(left = fz_rows("left", 6, -Inf)))), "fits", 24, 8),
  list("-Inf right end", quote(fz_fit(fz_with(right = fz_rows("right", 6, -Inf)))),
       "'formula': negative times in row 6$"),
  list("Inf left end", quote(fz_fit(fz_with(left = fz_rows("left", 3, Inf),
                                            right = fz_rows("right", 3, Inf)))),
       "'formula': infinite left end in row 3$"),
  list("NaN left end (NA would mean left-censored)",
       quote(fz_fit(fz_with(left = fz_rows("left", c(2, 8), NaN)))),
       "'formula': NaN \\(undefined, not missing\\) values in the Surv\\(\\) response in rows 2, 8$"),
  list("NaN right end", quote(fz_fit(fz_with(right = fz_rows("right", 11, NaN)))),
       "'formula': NaN .* in row 11$"),
  # formula terms: honoured as their equivalent or refused naming the term
  list("frailty(id), as coxph writes it", quote(fz_fit(fz_base, fz_f("x1 + x2 + frailty(id)"))),
       "fits", 24, 8),
  list("survival::cluster(id)", quote(fz_fit(fz_base, fz_f("x1 + survival::cluster(id)"))),
       "fits", 24, 8),
  list("frailty() with a distribution",
       quote(fz_fit(fz_base, fz_f("x1 + frailty(id, distribution = 'gaussian')"))),
       "'formula': the term 'frailty\\(id, distribution = \"gaussian\"\\)': frailty\\(\\) with further arguments"),
  list("strata() on a covariate's variable", quote(fz_fit(fz_base, fz_f("x2 + strata(x2) + cluster(id)"))),
       "'formula': the variable 'x2' is both in 'strata\\(x2\\)' and a covariate"),
  list("offset() term", quote(fz_fit(fz_base, fz_f("x1 + offset(x2) + cluster(id)"))),
       "'formula': the term 'offset\\(x2\\)': offsets are not supported"),
  list("tt() term", quote(fz_fit(fz_base, fz_f("tt(x1) + cluster(id)"))),
       "'formula': the term 'tt\\(x1\\)'"),
  list("(1 | id)", quote(fz_fit(fz_base, fz_f("x1 + (1 | id)"))),
       "'formula': the term '1 \\| id': .* cluster\\(id\\)$"),
  list("cluster() inside an interaction", quote(fz_fit(fz_base, fz_f("x1 + x1:cluster(id)"))),
       "'formula': the grouping term 'cluster\\(id\\)' appears inside the interaction"),
  list("two grouping terms", quote(fz_fit(fz_base, fz_f("x1 + cluster(id) + cluster(x2)"))),
       "'formula': has more than one grouping term"),
  # Surv types
  list("Surv(left, right) without a type",
       quote(fz_fit(fz_base, Surv(left, right) ~ x1 + cluster(id))),
       "'formula': status codes other than 0/1 .*type = \"interval2\"\\)$"),
  list("left-censored Surv type",
       quote(fz_fit(transform(fz_base, t = pmax(left, 1), st = x2), Surv(t, st, type = "left") ~ x1 + cluster(id),
                    resolution = 0.5)), "fits", 24, 8),
  list("status coded 0, 1 and 2",
       quote(fz_fit(transform(fz_base, t = pmax(left, 1), st = rep(0:2, 8)), Surv(t, st) ~ x1 + cluster(id),
                    resolution = 0.5)), "'formula': status codes 0 and 2 together"),
  # extreme units of time
  list("times times 1e-300", quote(fz_fit(fz_with(left = fz_base$left * 1e-300,
                                                  right = fz_base$right * 1e-300))), "fits"),
  list("times times 1e-265", quote(fz_fit(fz_with(left = fz_base$left * 1e-265,
                                                  right = fz_base$right * 1e-265))), "fits"),
  list("times times 1e300", quote(fz_fit(fz_with(left = fz_base$left * 1e300,
                                                 right = fz_base$right * 1e300))), "fits"),
  list("times spanning 1e-150 to 1e150",
       quote(fz_fit(fz_with(left = fz_base$left * 10^(150 * (-1)^fz_base$id),
                            right = fz_base$right * 10^(150 * (-1)^fz_base$id)))), "fits"),
  # empty data
  list("data with zero rows", quote(fz_fit(fz_base[0, ])), "'data': has no rows"),
  list("subset selecting no rows", quote(icfrail(fz_formula, data = fz_base, subset = x1 > 100, chains = 1,
                            iter = 40, quiet = TRUE)),
       "'subset': selects no rows"),
  list("data without the columns", quote(fz_fit(data.frame())),
       "'formula': cannot build the model frame: object 'left' not found"),
  # tiny chains
  list("iter 2 (a single draw)", quote(fz_fit(fz_base, iter = 2)),
       "'iter': leaves a single draw \\(iteration 2\\)"),
  list("iter 2, grid", quote(fz_fit(fz_base, iter = 2, frailty = "grid")),
       "'iter': leaves a single draw"),
  list("iter 3", quote(fz_fit(fz_base, iter = 3)), "fits"),
  list("iter 3, grid", quote(fz_fit(fz_base, iter = 3, frailty = "grid")), "fits"),
  list("iter 10", quote(fz_fit(fz_base, iter = 10)), "fits"),
  list("iter 10, grid", quote(fz_fit(fz_base, iter = 10, frailty = "grid")), "fits"),
  list("thin leaving a single draw", quote(fz_fit(fz_base, iter = 10, warmup = 2, thin = 5)),
       "'thin': leaves a single draw \\(iteration 7\\)"),
  list("warmup leaving a single draw",
       quote(suppressWarnings(fz_fit(fz_base, iter = 10, warmup = 9))),
       "'warmup': leaves a single draw \\(iteration 10\\)")
)

test_that("each hand-made fuzz case errors as expected or fits with a finite summary", {
  for (case in fz_cases) {
    out <- fz_outcome(eval(case[[2]]))
    expect_identical(fz_faults(out), character(0), label = case[[1]])
    if (identical(case[[3]], "fits")) {
      expect_s3_class(out$value, "icfrail")
      if (length(case) >= 5L && inherits(out$value, "icfrail")) {
        expect_identical(c(out$value$nobs, out$value$nclus),
                         as.integer(c(case[[4]], case[[5]])), label = case[[1]])
      }
    } else {
      expect_true(inherits(out$value, "error") &&
                    grepl(case[[3]], conditionMessage(out$value)),
                  label = paste0(case[[1]], ": ",
                                 if (inherits(out$value, "error"))
                                   conditionMessage(out$value) else "no error"))
    }
  }
})

test_that("the fit does not depend on the time unit", {
  # The baseline grid follows the log of the times and the Weibull anchor
  # is equivariant, so multiplying every time by c changes nothing but the
  # baseline's time axis.
  for (frailty in c("lognormal", "grid")) {
    fits <- lapply(c(1, 1e-8, 1e8), function(k)
      fz_fit(fz_with(left = fz_base$left * k, right = fz_base$right * k),
             iter = 60, frailty = frailty))
    expect_equal(coef(fits[[2]]), coef(fits[[1]]), tolerance = 1e-4, label = frailty)
    expect_equal(coef(fits[[3]]), coef(fits[[1]]), tolerance = 1e-4, label = frailty)
    expect_equal(as.numeric(lpml(fits[[3]])), as.numeric(lpml(fits[[1]])),
                 tolerance = 1e-4)
  }
})

test_that("tiny and huge covariate scales give the same standardised design as ordinary ones", {
  # The centring and scaling work on columns divided by a power of two, so
  # they neither overflow nor underflow and change no bits of ordinary
  # columns.
  x <- cbind(a = fz_base$x1, b = fz_base$x2)
  plain <- icf_standardize(x, TRUE)
  xc <- sweep(x, 2L, colMeans(x))
  expect_identical(plain$center, colMeans(x))
  expect_identical(plain$scale, sqrt(colSums(xc^2) / (nrow(x) - 1)))
  for (k in c(2^-300, 2^300)) {
    scaled <- icf_standardize(x * k, TRUE)
    expect_identical(scaled$xs, plain$xs)
    expect_identical(scaled$scale, plain$scale * k)
  }
})

# Random data frames: columns of random types and random faults in random
# rows, random formulas and settings.
fz_random_case <- function(i) {
  n <- sample(10:60, 1L)
  nclus <- sample(c(1L, 2L, 5L, n %/% 2L, n), 1L)
  d <- icf_sim(nclus = max(1L, nclus), size = 1L, seed = 100L + i)
  d <- d[sample(nrow(d), n, replace = TRUE), ]
  d$id <- sample(seq_len(max(1L, nclus)), n, replace = TRUE)
  rownames(d) <- NULL
  some <- function(k = sample(1:3, 1L)) sample(n, min(k, n))
  pick <- function(...) { f <- list(...); f[[sample(length(f), 1L)]] }
  # The first choice (a clean column) three times in four, else a fault.
  mostly <- function(clean, ...) if (runif(1L) < 0.75) clean else pick(...)
  # times
  d$left <- mostly(d$left, d$left * 1e-8, d$left * 1e8,
                 replace(d$left, some(), NA), replace(d$left, some(), NaN),
                 replace(d$left, some(), -1), replace(d$left, some(), Inf),
                 as.character(d$left), rep(NA, n), d$left > 1)
  d$right <- mostly(d$right, replace(d$right, some(), Inf),
                  replace(d$right, some(), NA), replace(d$right, some(), 0),
                  ifelse(seq_len(n) %in% some(), d$left, d$right),
                  factor(d$right), rep(NA_real_, n), replace(d$right, some(), -Inf))
  if (is.numeric(d$left) && is.numeric(d$right) && sample(4L, 1L) == 1L) {
    k <- pick(1e-8, 1e8, 1e-300, 1e-265, 1e300)
    d$left <- d$left * k
    d$right <- d$right * k
  }
  # covariates
  d$x1 <- mostly(d$x1, replace(d$x1, some(), NA), replace(d$x1, some(), NaN),
               replace(d$x1, some(), Inf), d$x1 > 0, as.character(round(d$x1)),
               rep(NA, n), as.Date("2020-01-01") + seq_len(n), rep(1, n), d$x1 * 1e-8)
  d$g <- mostly(factor(sample(c("a", "b"), n, TRUE), levels = c("a", "b", "c")),
              factor(rep("a", n)), sample(c(TRUE, FALSE), n, TRUE),
              factor(ifelse(seq_len(n) %in% some(), "b", "a")))
  # cluster labels
  d$id <- mostly(d$id, as.character(d$id), factor(d$id, levels = seq_len(n + 3L)),
               replace(d$id, some(1L), NA), d$id > 1, rep(1L, n), seq_len(n))
  if (sample(5L, 1L) == 1L) d <- rbind(d, d[some(), ])
  rhs <- mostly(pick("x1 + x2 + cluster(id)", "x1 + g + cluster(id)", "x2 + cluster(id)",
                     "x1 + x2", "cluster(id)", "g + x2 + cluster(id)"),
                "x1 + frailty(id)", "x1 + strata(g) + cluster(id)", "x2 + (1 | id)",
                "x1 + x1:cluster(id)", "x1 + offset(x2) + cluster(id)",
                "x1 + cluster(id) + frailty(g)", "tt(x1) + cluster(id)")
  list(data = d, formula = fz_f(rhs), iter = sample(20:60, 1L),
       frailty = pick("lognormal", "grid"),
       resolution = pick(NULL, NULL, 0.5, 1e-10))
}

test_that("random data frames end in a named error or a finite fit", {
  outcomes <- icf_with_seed(2024, lapply(seq_len(40), function(i) {
    case <- fz_random_case(i)
    out <- fz_outcome(icfrail(case$formula, data = case$data, frailty = case$frailty,
                              chains = 1, iter = case$iter, seed = i, quiet = TRUE,
                              resolution = case$resolution))
    list(case = case, out = out, faults = fz_faults(out))
  }))
  for (i in seq_along(outcomes)) {
    expect_identical(outcomes[[i]]$faults, character(0), label = sprintf("random case %d", i))
  }
  # The generator must reach both ends, or it tests nothing.
  fitted <- vapply(outcomes, function(o) inherits(o$out$value, "icfrail"), NA)
  expect_gt(sum(fitted), 4)
  expect_gt(sum(!fitted), 4)
})
