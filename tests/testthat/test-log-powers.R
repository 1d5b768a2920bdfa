# The default sampler's likelihood terms, log(S(L)^r - S(R)^r) formed as
# r log S(L) + log(-expm1(r log(S(R)/S(L)))) from logarithms kept per
# baseline value, checked against references formed in R by other routes:
# algebraic identities for r = 1/2, 1, 2, 3 (no power, no cancellation),
# the series of 1 - q^r for tiny r, and r log S(L) where the second part is
# below the last bit.  The stated bound (src/common/terms.h) is
# |error| <= 4u (|t| + 2), u = 2^-53; a reference of at most a few rounded
# operations carries its own error of about 3u (|t| + 1).

lp_u <- 2^-53

lp_probe <- function(sl, sr, r) {
  info <- load_probe("harrier")
  on.exit(unload_probe(info))
  n <- length(sl)
  .C("logterms_", as.integer(n), as.double(sl), as.double(sr), as.double(r),
     a = double(n), d = double(n), term = double(n), sum = double(1),
     NAOK = TRUE, PACKAGE = info[["name"]])
}

# log(sl^r - sr^r) for r in 1/2, 1, 2, 3 without powers: the difference
# sl - sr is exact where sr >= sl / 2 (Sterbenz) and rounded once otherwise.
lp_identity <- function(sl, sr, r) {
  dif <- log(sl - sr)
  ifelse(r == 1, dif,
  ifelse(r == 2, dif + log(sl + sr),
  ifelse(r == 3, dif + log(sl * sl + sl * sr + sr * sr),
                 dif - log(sqrt(sl) + sqrt(sr)))))
}

lp_within <- function(got, ref, label) {
  bound <- 4 * lp_u * (abs(ref) + 2) + 3 * lp_u * (abs(ref) + 1)
  err <- abs(got - ref)
  expect_true(all(is.finite(got)), label = paste(label, "finite"))
  expect_true(all(err <= bound),
              label = sprintf("%s: worst error %.3g times its bound", label,
                              max(err / bound)))
}

test_that("terms are within the stated bound of identities, close powers included", {
  set.seed(3)
  n <- 400
  # Baseline values with few significant bits, so that sr = sl (1 - 2^-k)
  # is exact and the pairs run from far apart to a last-bit apart.
  sl <- c(1, sample(1:255, n - 1, replace = TRUE) / 256)
  k <- sample(c(1:8, 20, 30, 40, 45), n, replace = TRUE)
  sr <- sl * (1 - 2^-k)
  far <- seq_len(n) %% 5 == 0
  sr[far] <- sl[far] * runif(sum(far), 0.001, 0.45)
  r <- sample(c(0.5, 1, 2, 3), n, replace = TRUE)
  got <- lp_probe(sl, sr, r)
  ref <- lp_identity(sl, sr, r)
  lp_within(got$term, ref, "identities")
  # The power form loses about k bits where the powers are a last bit
  # apart: the new form is not merely as good.
  close <- !far & k >= 40
  pow_err <- abs(log(sl^r - sr^r) - ref)[close]
  expect_gt(max(pow_err), 1e3 * max(abs(got$term - ref)[close]))
  # The logarithms: a = log sl as the C library forms it, and
  # d = log(sr / sl) = log1p(-2^-k) exactly for the close pairs.
  expect_identical(got$a, log(sl))
  dref <- log1p(-2^-k)[!far]
  expect_true(all(abs(got$d[!far] - dref) <= 4 * lp_u * abs(dref)))
  # The sum runs from 0 in increasing observation.
  expect_identical(got$sum, Reduce(`+`, got$term, 0))
})

test_that("open and left-censored intervals, tiny and huge r, and degenerate pairs", {
  q <- 2^-1
  cases <- data.frame(
    sl = c(0.75, 0.999, 0.3, 1, 1, 1, 1, 0.75, 0.75, 0.5, 0.5, 1),
    sr = c(0, 0, 0, 0.6, 0.6, 0, 0, 0.375, 0.375, 0.5, 0.6, 0),
    r = c(2.5, 1e6, 1e-300, 1, 2, 3.7, Inf, 1e-300, 1e-9, 2, 2, 1e-300))
  ref <- with(cases, c(
    2.5 * log(0.75),            # open interval: log S(L)^r
    1e6 * log(0.999),           # the power itself underflows
    1e-300 * log(0.3),
    log1p(-0.6),                # left end at time 0: log(1 - S(R)^r)
    log1p(-0.6) + log1p(0.6),
    0, 0,                       # S(L) = 1, S(R) = 0: probability 1
    # 1 - q^r = -x (1 + x/2 + x^2/6 + ...), x = r log q, q = 1/2
    log(1e-300) + log(log(2)),
    1e-9 * log(0.75) + log(1e-9 * log(2)) + log1p(-1e-9 * log(2) / 2 +
                                                  (1e-9 * log(2))^2 / 6),
    -Inf, NaN, 0))
  got <- lp_probe(cases$sl, cases$sr, cases$r)$term
  fin <- is.finite(ref)
  lp_within(got[fin], ref[fin], "edges")
  expect_identical(got[!fin & !is.nan(ref)], ref[!fin & !is.nan(ref)])
  expect_true(is.nan(got[is.nan(ref)]))
  # Exact where the data make them common: the open interval is r log S(L)
  # bit for bit, and S(L) = 1 with S(R) = 0 gives 0 for every r.
  expect_identical(got[1], 2.5 * log(0.75))
  expect_identical(got[c(6, 7, 12)], c(0, 0, 0))
  # Where the power form gives -Inf (S(L)^r underflows) the term is finite.
  expect_identical(log(0.999^1e6 - 0), -Inf)
})

test_that("a baseline value rounded above 1 is read as 1, whatever r", {
  # The mixture at a left end at time 0 can sum to 1 + 2^-52; with a huge
  # relative hazard its logarithm would make the term large and positive.
  up <- 1 + 2^-52
  cases <- data.frame(sl = c(up, up, up, up), sr = c(0.5, 0, up, 0.25),
                      r = c(1e20, 1e20, 2, 2))
  got <- lp_probe(cases$sl, cases$sr, cases$r)
  expect_identical(got$a, c(0, 0, 0, 0))
  expect_identical(got$term[1:2], c(0, 0))
  expect_identical(got$term[3], -Inf)
  lp_within(got$term[4], log1p(-1 / 16), "rounded left end")
  expect_true(all(got$term <= 0))
})

test_that("logarithms formed once per pair of shared basis rows are those of each observation", {
  info <- load_probe("kestrel")
  on.exit(unload_probe(info))
  set.seed(5)
  ncomp <- 4L
  # Visits on a schedule: a few distinct rows of component values, left
  # and right ends drawn among them (an open end: a row of zeros), and the
  # same data with every row distinct, where no pairs are kept.
  sched <- rbind(matrix(sort(runif(6 * ncomp), decreasing = TRUE), 6), 0)
  nobs <- 200L
  for (nm in c("shared", "distinct")) {
    if (nm == "shared") {
      li <- sample(1:6, nobs, TRUE)
      ri <- pmin(li + sample(1:2, nobs, TRUE), 7L)
      bl <- sched[li, ]
      br <- sched[ri, ]
    } else {
      bl <- matrix(runif(nobs * ncomp, 0.5, 1), nobs)
      br <- bl * runif(nobs * ncomp, 0, 1)
    }
    gam <- c(0.1, 0.2, 0.3, 0.4)
    r <- .C("pairlogs_", nobs, ncomp, as.double(bl), as.double(br), gam,
            ap = double(nobs), dp = double(nobs), a = double(nobs),
            d = double(nobs), npair = integer(1), PACKAGE = info[["name"]])
    if (nm == "shared") expect_gt(r$npair, 0L) else expect_identical(r$npair, 0L)
    expect_identical(r$ap, r$a, label = nm)
    expect_identical(r$dp, r$d, label = nm)
    expect_true(any(r$d == -Inf) == (nm == "shared"), label = nm)
  }
})
