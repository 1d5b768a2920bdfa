# Certified rejection (src/common/certify.*): the approximate likelihood sum
# is within its bound of the sum the libraries form by powers, on data of
# every kind the samplers meet, and rows it cannot bound are refused (the
# sampler then forms the exact sum).  That certified chains keep their bits
# is shown by the replays of test-mhfr.R and test-mhfrln.R, which count
# their certified candidates.

# The libraries' own terms log(sl^r - sr^r) (lpostfthet_, with r = exp(ft)
# formed by R's exp, the C library's) summed from 0.0 in index order.
exact_loglik <- function(info, sl, sr, ft) {
  n <- length(sl)
  t <- .C("lpostfthet_", as.double(ft), as.integer(n), as.double(sl),
          as.double(sr), ll = double(n), NAOK = TRUE,
          PACKAGE = info[["name"]])$ll
  ref_sum(t)
}

test_that("the approximate sum is within its bound of the exact one, in every width", {
  info <- load_probe("kestrel")
  on.exit(unload_probe(info))
  # Survival values from 1 down to 1e-250, intervals from a factor 1e-9 of
  # sl wide to open ones, relative hazards from e^-12 to e^12.
  draw <- function(n, kind) {
    sl <- exp(-exp(runif(n, -12, log(250 * log(10)))))
    width <- switch(kind, wide = runif(n), narrow = exp(runif(n, log(1e-9), 0)),
                    mixed = ifelse(runif(n) < 0.5, runif(n), 1e-6))
    sr <- sl * (1 - width)
    sr[runif(n) < 0.15] <- 0
    sl[runif(n) < 0.1] <- 1
    ft <- runif(n, -12, 12)
    keep <- ft + log(-log(sl)) < log(500) | sl == 1  # far from underflow
    list(sl = sl[keep], sr = sr[keep], ft = ft[keep])
  }
  native <- probe_certify_width(info, -1L)
  for (w in 0:native) {
    probe_certify_width(info, w)
    set.seed(41)
    checked <- 0L
    worst <- 0
    for (kind in c("wide", "narrow", "mixed")) for (n in c(1L, 3L, 4L, 7L, 200L)) {
      for (rep in 1:20) {
        d <- draw(n, kind)
        if (!length(d$sl)) next
        ex <- exact_loglik(info, d$sl, d$sr, d$ft)
        for (way in 0:1) {
          a <- probe_approx_loglik(info, d$sl, d$sr, exp(d$ft), way)
          if (!a$ok) next
          checked <- checked + 1L
          expect_lte(abs(a$sum - ex), a$bound, label = paste("width", w))
          worst <- max(worst, abs(a$sum - ex) / a$bound)
        }
      }
    }
    # Most sets are bounded, and the bound is not vacuous: it is within a few
    # orders of magnitude of the error, and small against the sum.
    expect_gt(checked, 150L)
    expect_gt(worst, 1e-6)
    # A data set as the samplers see it (relative hazards within e^-3 and
    # e^3, intervals between visits): bounded, and the bound far below the
    # distance between a typical log posterior difference and log u.
    sl <- runif(2000, 0.05, 1)
    sr <- ifelse(runif(2000) < 0.2, 0, sl * runif(2000, 0, 0.95))
    ft <- runif(2000, -3, 3)
    a <- probe_approx_loglik(info, sl, sr, exp(ft))
    expect_true(a$ok)
    expect_lte(abs(a$sum - exact_loglik(info, sl, sr, ft)), a$bound)
    expect_lt(a$bound, 1e-2)
  }
  probe_certify_width(info, -1L)
})

test_that("rows without a bound are refused, the exact ends are bounded", {
  info <- load_probe("harrier")
  on.exit(unload_probe(info))
  sl <- c(0.8, 0.5, 0.9)
  sr <- c(0.3, 0.2, 0.1)
  r <- c(1, 2, 0.5)
  refused <- list(
    "equal ends" = list(2, 0.5, 0.5, 1),
    "right above left" = list(2, 0.5, 0.6, 1),
    "left end 0" = list(2, 0, 0, 1),
    "subnormal left end" = list(2, 1e-310, 0, 1),
    "subnormal right end" = list(2, 0.5, 1e-310, 1),
    "right end -0" = list(2, 0.5, -0, 1),
    "relative hazard 0" = list(2, 0.5, 0.2, 0),
    "infinite relative hazard" = list(2, 0.5, 0.2, Inf),
    "power near underflow" = list(2, 0.5, 0.2, 1000),
    "difference near 0" = list(2, 0.5, 0.5 * (1 - 1e-15), 1),
    "NaN" = list(3, NaN, 0.1, 1),
    "left end above 1" = list(2, 1.001, 0.2, 1))
  for (nm in names(refused)) {
    cs <- refused[[nm]]
    l <- sl; u <- sr; h <- r
    l[cs[[1]]] <- cs[[2]]; u[cs[[1]]] <- cs[[3]]; h[cs[[1]]] <- cs[[4]]
    for (w in 0:probe_certify_width(info, -1L)) for (way in 0:1) {
      probe_certify_width(info, w)
      expect_false(probe_approx_loglik(info, l, u, h, way)$ok, label = nm)
    }
    probe_certify_width(info, -1L)
  }
  # An open interval (sr = +0) and a left end at time 0 (sl = 1) are the
  # exact forms' ends: r log sl and log(1 - sr^r).
  # A left end a few ulps above 1 (the mixture's rounding at time 0) is
  # bounded as it is.
  ends <- list(open = c(0.4, 0, 3), start = c(1, 0.7, 0.25), both = c(1, 0, 2),
               above = c(1 + 2^-51, 0.7, 4e4), above_open = c(1 + 2^-52, 0, 9))
  for (nm in names(ends)) {
    e <- ends[[nm]]
    a <- probe_approx_loglik(info, e[1], e[2], exp(log(e[3])))
    expect_true(a$ok, label = nm)
    expect_lte(abs(a$sum - exact_loglik(info, e[1], e[2], log(e[3]))), a$bound,
               label = nm)
  }
  expect_identical(probe_approx_loglik(info, 1, 0, 2)$sum, 0)
})
