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

# The frailty blocks' cluster tests: d = ((S'_c + k'_c) - S_c) - k_c from
# each cluster's sums of the libraries' terms under its current and its
# candidate frailty, and the test u <= min(1, exp(d)), as the blocks form
# them.
exact_cluster_tests <- function(info, clussize, sl, sr, f, fc, k, k_c, u) {
  id <- rep(seq_along(clussize), clussize)
  t1 <- .C("lpostfthet_", as.double(f[id]), length(id), as.double(sl),
           as.double(sr), ll = double(length(id)), NAOK = TRUE,
           PACKAGE = info[["name"]])$ll
  t2 <- .C("lpostfthet_", as.double(fc[id]), length(id), as.double(sl),
           as.double(sr), ll = double(length(id)), NAOK = TRUE,
           PACKAGE = info[["name"]])$ll
  s1 <- vapply(seq_along(clussize), function(c) ref_sum(t1[id == c]), 0)
  s2 <- vapply(seq_along(clussize), function(c) ref_sum(t2[id == c]), 0)
  d <- ((s2 + k_c) - s1) - k
  a <- ifelse(d >= 0, 1, exp(d))
  list(s1 = s1, s2 = s2, d = d, accept = !is.na(a) & u <= a)
}

test_that("a certified cluster test fails its exact test, in every width", {
  info <- load_probe("harrier")
  on.exit(unload_probe(info))
  # Clusters of 0 to 7 rows, survival values given the covariates from 1
  # down to 1e-30 with open intervals and time-0 left ends, frailties over
  # the library's whole range [-6, 6], kernels of sigma 0.3 to 3.
  draw <- function(ncl) {
    clussize <- sample(0:7, ncl, replace = TRUE)
    n <- sum(clussize)
    sl <- exp(-exp(runif(n, -8, log(30 * log(10)))))
    sr <- sl * (1 - exp(runif(n, log(1e-6), 0)))
    sr[runif(n) < 0.2] <- 0
    sl[runif(n) < 0.1] <- 1
    f <- runif(ncl, -6, 6)
    fc <- pmin(pmax(f + rnorm(ncl, 0, runif(ncl, 0.05, 2)), -6), 6)
    sigma <- exp(runif(1, log(0.3), log(3)))
    list(clussize = clussize, sl = sl, sr = sr, f = f, fc = fc,
         k = -(f * f) / ((sigma + sigma) * sigma),
         k_c = -(fc * fc) / ((sigma + sigma) * sigma), u = runif(ncl))
  }
  # The blocks' own form: the baseline values s0 and the covariates' part
  # xb, the survival values given the covariates s0^exp(xb) by the
  # library's survfunc_, and the bound from s0 and exp(xb).
  survfunc <- function(xb, s0)
    .C("survfunc_", as.double(xb), length(xb), as.double(s0), as.double(s0),
       sl = double(length(xb)), sr = double(length(xb)), NAOK = TRUE,
       PACKAGE = info[["name"]])$sl
  native <- probe_certify_width(info, -1L)
  for (w in 0:native) for (inner in c(FALSE, TRUE)) {
    probe_certify_width(info, w)
    set.seed(43)
    certified <- rejected <- 0
    for (rep in 1:30) {
      d <- draw(200L)
      id <- rep(seq_along(d$clussize), d$clussize)
      rx <- NULL
      if (inner) {
        # Covariate parts from e^-4 to e^4, the baseline values whose
        # powers are the drawn ones (and 1 and 0 kept as they are).
        xb <- runif(length(id), -4, 4)
        rx <- exp(xb)
        s0l <- ifelse(d$sl == 1, 1, d$sl^(1 / rx))
        s0r <- ifelse(d$sr == 0, 0, pmin(d$sr^(1 / rx), s0l))
        d$sl <- survfunc(xb, s0l)
        d$sr <- survfunc(xb, s0r)
        sl0 <- s0l
        sr0 <- s0r
      } else {
        sl0 <- d$sl
        sr0 <- d$sr
      }
      a <- probe_approx_clusters(info, d$clussize, sl0, sr0, exp(d$f[id]),
                                 exp(d$fc[id]), d$k, d$k_c, d$u, rx)
      ex <- with(d, exact_cluster_tests(info, clussize, sl, sr, f, fc, k,
                                        k_c, u))
      expect_true(all(abs(a$sum1 - ex$s1)[a$ok1] <= a$bound1[a$ok1]))
      expect_true(all(abs(a$sum2 - ex$s2)[a$ok2] <= a$bound2[a$ok2]))
      expect_false(any(a$fails & ex$accept), label = paste("width", w))
      certified <- certified + sum(a$fails)
      rejected <- rejected + sum(!ex$accept)
      # The hostile uniforms: just below and just above exp(d), where only
      # the bound's margin separates the outcomes.  Below, the exact test
      # accepts, and no certificate may say otherwise.
      edge <- is.finite(ex$d) & ex$d < 0 & ex$d > -700
      for (g in c(1 - 1e-13, 1 + 1e-13, 1 + 1e-6)) {
        u <- ifelse(edge, exp(ex$d) * g, d$u)
        b <- probe_approx_clusters(info, d$clussize, sl0, sr0,
                                   exp(d$f[id]), exp(d$fc[id]), d$k, d$k_c, u,
                                   rx)
        acc <- !is.na(ex$d) & u <= ifelse(ex$d >= 0, 1, exp(ex$d))
        expect_false(any(b$fails & acc), label = paste("width", w, "u *", g))
        if (g < 1) expect_false(any(b$fails[edge]))
      }
    }
    # Most rejections far from their uniform are certified.
    expect_gt(certified, 0.5 * rejected, label = paste("width", w, inner))
  }
  probe_certify_width(info, -1L)
  # u = 0 passes every test; a row without a bound (equal ends, NaN) or a
  # NaN kernel leaves its cluster to the exact test.
  clussize <- c(2L, 2L, 2L, 2L)
  sl <- c(0.9, 0.8, 0.9, 0.8, 0.5, 0.8, 0.9, NaN)
  sr <- c(0.5, 0.4, 0.5, 0.4, 0.5, 0.4, 0.5, 0.4)
  a <- probe_approx_clusters(info, clussize, sl, sr, rep(1, 8), rep(50, 8),
                             c(0, 0, 0, 0), c(-50, NaN, -50, -50), c(0, 0.5, 0.5, 0.5))
  expect_identical(a$fails, c(FALSE, FALSE, FALSE, FALSE))
  expect_identical(a$ok1, c(TRUE, TRUE, FALSE, FALSE))
  # Inner powers near underflow, or an exponent that is not a positive
  # finite number, leave the cluster to the exact test.
  for (x in c(2000, 0, Inf, NaN))
    expect_false(probe_approx_clusters(info, 2L, c(0.7, 0.6), c(0.5, 0.3),
                                       c(1, 1), c(50, 50), 0, -50, 0.5,
                                       rx = c(1, x))$ok1, label = x)
  # The same clusters with u > 0 and finite kernels: a candidate at 50
  # times the relative hazard and a kernel 50 lower fails certainly.
  a <- probe_approx_clusters(info, clussize[1:2], sl[1:4], sr[1:4], rep(1, 4),
                             rep(50, 4), c(0, 0), c(-50, -50), c(0.5, 0.5))
  if (probe_certify_width(info, -1L) >= 0) expect_identical(a$fails, c(TRUE, TRUE))
})
