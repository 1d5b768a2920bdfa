# harrier's sampler mhfrln_, called through .C as R calls it.
#
# Runs that must be reproduced draw by draw use a freshly loaded probe copy
# of the library (its uniform generator starts from the state at load);
# others use the installed library, whose uniform stream other tests have
# already moved.

brate <- ref_f32(0.001)

# --- start-up ----------------------------------------------------------------

test_that("niter = 1 prints the three start-up lines, zeroes the counters and draws nothing", {
  fx <- mln_fixture(clussize = c(2L, 3L), ncov = 2L, niter = 1L,
                    start = list(beta = c(0.25, -1.5), frail = c(0.3, -0.2)))
  info <- load_probe("harrier")
  on.exit(dyn.unload(info[["path"]]))
  state0 <- mln_unifstate(info)
  set.seed(42)
  seed0 <- .Random.seed
  lines <- capture.output(res <- mln_run(fx, info[["name"]]))

  lp <- mln_start_logpost(fx)
  expect_true(is.finite(lp) && lp > -100000)
  expect_identical(lines, c("Likelihood at the start: ", capture.output(print(lp)),
                            "coeff_cur:", capture.output(print(c(0.25, -1.5))),
                            "Likelihood at the start: ", capture.output(print(lp))))
  expect_identical(res$phirawacc, c(0L, 0L, 0L))
  expect_identical(c(res$ksiacc, res$sigmaacc), c(0L, 0L))
  expect_identical(res$betaacc, c(0L, 0L))
  expect_identical(res$frailacc, c(0L, 0L))
  # Neither a chain column (none is due) nor column 1 of a step array.
  for (nm in c("phirawstep", "ksistep", "betastep", "sigmastep", "frailstep"))
    expect_true(all(res[[nm]] == mln_sentinel), label = nm)
  expect_identical(.Random.seed, seed0)
  expect_identical(mln_unifstate(info), state0)
})

test_that("niter = 1 still opens and closes R's generator bracket", {
  set.seed(1)
  old <- get(".Random.seed", globalenv())
  on.exit(assign(".Random.seed", old, globalenv()))
  rm(".Random.seed", envir = globalenv())
  invisible(capture.output(mln_run(mln_fixture(niter = 1L))))
  # R's generator state is written back only by the closing call.
  expect_true(exists(".Random.seed", globalenv()))
})

test_that("a starting log posterior of -Inf is printed as -Inf, then floored to -100000", {
  fx <- mln_zero_width(mln_fixture(niter = 2L), 5)
  lines <- capture.output(r <- mln_run(fx))
  expect_identical(lines[c(1, 2, 5, 6)],
                   c("Likelihood at the start: ", "[1] -Inf",
                     "Likelihood at the start: ", "[1] -1e+05"))
})

test_that("a NaN starting log posterior is left alone by the floor", {
  # Left survival below right survival: a negative probability, log NaN.
  fx <- mln_fixture(niter = 2L)
  fx$args$basleft[2, ] <- fx$args$basright[2, ] / 2
  lines <- capture.output(r <- mln_run(fx))
  expect_identical(lines[c(2, 6)], c("[1] NaN", "[1] NaN"))
})

test_that("the floor decides the phiraw tests of iteration 2", {
  # A tiny sigma with frailties of 3 puts the start near -3e5.  Against the
  # floor of -1e5 every phiraw candidate of iteration 2 (about -3e5 too) is
  # rejected; the tau step then restores the true log posterior.
  fx <- mln_fixture(clussize = c(3L, 3L, 3L), niter = 2L,
                    start = list(logsigma = -5, frail = c(3, -3, 3)))
  lp <- mln_start_logpost(fx)
  expect_lt(lp, -2e5)
  src <- load_probe("harrier"); u <- probe_unif(src, 20); dyn.unload(src[["path"]])
  pr <- mln_fresh_run(fx, seed = 8)
  expect_identical(pr$lines[c(2, 6)], c(capture.output(print(lp)), "[1] -1e+05"))
  expect_identical(pr$res$phirawacc, c(0L, 0L, 0L))
  expect_identical(pr$res$phirawchain[, 1], fx$args$phiraw)
  # Control: without the floor the same draws accept phiraw moves.
  set.seed(8)
  nofloor <- mln_reference(fx, u, start_floor = -Inf)
  expect_gt(sum(nofloor$phirawacc), 0L)
})

# --- saving --------------------------------------------------------------------

test_that("with every iteration saved, column j holds the state after iteration j + 1", {
  # niter <= 151: no step adapts, so chains of different lengths from the
  # same seed and a fresh uniform stream agree on their common iterations.
  full <- mln_fresh_run(mln_fixture(niter = 40L), seed = 5)
  expect_false(any(full$res$frailchain == mln_sentinel))
  for (k in c(2L, 9L, 40L)) {
    short <- mln_fresh_run(mln_fixture(niter = k, save = k), seed = 5)
    for (nm in c("phirawchain", "betachain", "frailchain"))
      expect_identical(short$res[[nm]][, 1], full$res[[nm]][, k - 1L],
                       label = paste(nm, k))
    for (nm in c("tauchain", "ksichain", "sigmachain"))
      expect_identical(short$res[[nm]], full$res[[nm]][k - 1L],
                       label = paste(nm, k))
  }
})

test_that("saving follows isave and stops at the first entry that never matches", {
  base <- mln_fixture(niter = 40L)
  full <- mln_fresh_run(base, seed = 6)
  cases <- list(
    list(save = c(5L, 17L, 40L), cols = c(4L, 16L, 39L)),
    list(save = c(5L, 5L, 17L), cols = c(4L, NA, NA)),   # not above predecessor
    list(save = c(5L, 3L, 17L), cols = c(4L, NA, NA)),
    list(save = c(1L, 5L), cols = c(NA, NA)),            # 1 is never an iteration
    list(save = c(5L, 41L), cols = c(4L, NA)))           # beyond niter
  for (cs in cases) {
    pr <- mln_fresh_run(mln_with_save(base, cs$save), seed = 6)
    lab <- paste(cs$save, collapse = ",")
    done <- which(!is.na(cs$cols))
    expect_identical(pr$res$frailchain[, done, drop = FALSE],
                     full$res$frailchain[, cs$cols[done], drop = FALSE], label = lab)
    expect_identical(pr$res$tauchain[done], full$res$tauchain[cs$cols[done]], label = lab)
    expect_identical(pr$res$ksichain[done], full$res$ksichain[cs$cols[done]], label = lab)
    expect_true(all(pr$res$phirawchain[, is.na(cs$cols)] == mln_sentinel), label = lab)
    expect_true(all(pr$res$sigmachain[is.na(cs$cols)] == mln_sentinel), label = lab)
    # The step arrays do not depend on the save schedule.
    expect_identical(pr$res$frailstep, full$res$frailstep, label = lab)
  }
})

# --- adaptation --------------------------------------------------------------

test_that("steps adapt from iteration 50 (frailties 100) while it < nadapt", {
  # nadapt = round((2 niter) / 6): 333 for 1000, 334 for 1001 (333.67), 50
  # for 151 (no adaptation), 51 for 152 (iteration 50 only).
  cases <- list(list(niter = 1000L, last = 332L, frail_last = 332L),
                list(niter = 1001L, last = 333L, frail_last = 333L),
                list(niter = 151L, last = NA, frail_last = NA),
                list(niter = 152L, last = 50L, frail_last = NA))
  for (cs in cases) {
    fx <- mln_fixture(clussize = c(3L, 4L, 5L, 3L), ncov = 2L,
                      niter = cs$niter, save = cs$niter)
    r <- mln_fresh_run(fx, seed = 3)$res
    lab <- paste("niter", cs$niter)
    for (nm in c("phirawstep", "ksistep", "betastep", "sigmastep")) {
      expect_identical(unname(mln_last_change(r[[nm]])),
                       rep(as.integer(cs$last), NROW(rbind(r[[nm]]))),
                       label = paste(lab, nm))
      if (!is.na(cs$last))
        expect_true(all(mln_first_change(r[[nm]]) == 50L), label = paste(lab, nm))
    }
    expect_identical(unname(mln_last_change(r$frailstep)),
                     rep(as.integer(cs$frail_last), 4), label = lab)
    if (!is.na(cs$frail_last))
      expect_true(all(mln_first_change(r$frailstep) == 100L), label = lab)
  }
})

test_that("without adaptation every recorded step is the square of its starting root", {
  for (niter in c(60L, 151L)) {
    fx <- mln_fixture(ncov = 2L, niter = niter, save = niter)
    set.seed(9)
    invisible(capture.output(r <- mln_run(fx)))
    cols <- 2:niter
    expect_true(all(r$phirawstep[, cols] == 1.0))
    expect_true(all(r$ksistep[cols] == 1.0))
    expect_true(all(r$betastep[, cols] == 0.25))
    expect_true(all(r$sigmastep[cols] == 0.25))
    # The frailties' starting root is 0.6 in single precision.
    expect_true(all(r$frailstep[, cols] == ref_f32(0.6)^2))
  }
})

test_that("niter = 152 changes the steps once, in iteration 50, and the frailty steps never", {
  fx <- mln_fixture(ncov = 2L, niter = 152L, save = 152L)
  r <- mln_fresh_run(fx, seed = 10)$res
  start <- list(phirawstep = 1, ksistep = 1, betastep = 0.25, sigmastep = 0.25)
  for (nm in names(start)) {
    s <- rbind(r[[nm]])
    expect_true(all(s[, 2:49] == start[[nm]]), label = nm)
    expect_true(all(s[, 50:152] == s[, 50]), label = nm)
    expect_true(all(s[, 50] != start[[nm]]), label = nm)
  }
  expect_true(all(r$frailstep[, 2:152] == 0.36000002861023006))
})

# --- tau -------------------------------------------------------------------------

test_that("tau is 0.1 in single precision through iteration 100, whatever it starts at", {
  for (tau0 in c(1e-3, 1, 50)) {
    fx <- mln_fixture(niter = 110L, start = list(tau = tau0))
    set.seed(12)
    invisible(capture.output(r <- mln_run(fx)))
    expect_true(all(r$tauchain[1:99] == ref_f32(0.1)), label = tau0)
    expect_true(all(r$tauchain[100:109] != ref_f32(0.1)), label = tau0)
  }
})

# --- draws ---------------------------------------------------------------------

mln_draw_cases <- list(
  standard = list(clussize = c(3L, 4L, 5L), ncov = 1L),
  no_covariates = list(clussize = c(2L, 3L), ncov = 0L),
  no_clusters = list(clussize = integer(0), ncov = 2L, nobs = 6L),
  sizes_1_3 = list(clussize = c(1L, 3L), ncov = 1L),
  empty_cluster = list(clussize = c(0L, 4L), ncov = 1L))

test_that("up to iteration 100 each iteration draws one normal per tested scalar", {
  for (nm in names(mln_draw_cases)) {
    fx <- do.call(mln_fixture, c(mln_draw_cases[[nm]], list(niter = 40L)))
    set.seed(13)
    invisible(capture.output(mln_run(fx)))
    after <- .Random.seed
    set.seed(13)
    stats::rnorm(39 * mln_per_iter(fx))
    expect_identical(after, .Random.seed, label = nm)
  }
})

test_that("each iteration draws one uniform per tested scalar from the library's generator", {
  for (nm in names(mln_draw_cases)) {
    fx <- do.call(mln_fixture, c(mln_draw_cases[[nm]], list(niter = 40L)))
    pr <- mln_probe_run(fx, seed = 14)
    used <- mln_unifstate(pr$info)
    dyn.unload(pr$info[["path"]])
    cnt <- load_probe("harrier")
    invisible(probe_unif(cnt, 39 * mln_per_iter(fx) - 1L))
    expect_false(identical(mln_unifstate(cnt), used), label = nm)
    invisible(probe_unif(cnt, 1L))
    expect_identical(mln_unifstate(cnt), used, label = nm)
    dyn.unload(cnt[["path"]])
  }
})

test_that("beyond iteration 100 one gamma draw follows the phiraw normals", {
  fx <- mln_fixture(clussize = c(2L, 3L, 2L), ncov = 2L, niter = 130L)
  a <- fx$args
  set.seed(15)
  invisible(capture.output(r <- mln_run(fx)))
  after <- .Random.seed
  # Replay R's stream: the gamma of iteration it has shape ncoef/2 + 1 and
  # rate quad/2 + brate, quad from the phiraw saved in that iteration.
  set.seed(15)
  shape <- ref_f32(a$ncoef * 0.5) + 1
  for (it in 2:130) {
    stats::rnorm(a$ncoef)
    if (it > 100) {
      phi <- .C("phiupdate_", r$phirawchain[, it - 1], a$phitrans, a$wbasis,
                a$phimean, a$ncoef, a$nweight, phi = double(a$ncoef),
                PACKAGE = "harrier")$phi
      quad <- .C("quadupdate_", phi, a$penmat, a$ncoef, q = 0,
                 PACKAGE = "harrier")$q
      g <- stats::rgamma(1, shape = shape, scale = 1 / (0.5 * quad + brate))
      expect_identical(r$tauchain[it - 1], g, label = paste("tau", it))
    }
    stats::rnorm(1 + a$ncov + 1 + a$nclus)
  }
  expect_identical(after, .Random.seed)
})

test_that("a second call in one load continues the uniform stream; a fresh load repeats the first", {
  fx <- mln_fixture(niter = 30L)
  first <- mln_probe_run(fx, seed = 16)
  second <- mln_probe_run(fx, seed = 16, info = first$info)
  dyn.unload(first$info[["path"]])
  expect_false(identical(first$res$frailchain, second$res$frailchain))
  again <- mln_probe_run(fx, seed = 16)
  dyn.unload(again$info[["path"]])
  expect_identical(again$res, first$res)
  expect_identical(again$lines, first$lines)
})

# --- the chain against a replay in R ------------------------------------------

mln_ref_cases <- function() list(
  # adaptation in 50..106 (frailties 100..106), gamma draws from 101
  standard = mln_fixture(niter = 320L),
  sparse_saves = mln_with_save(mln_fixture(niter = 320L, seed = 2L),
                               seq(5L, 300L, by = 7L)),
  sizes_1_3 = mln_fixture(clussize = c(1L, 3L), ncov = 2L, niter = 160L, seed = 3L),
  empty_cluster = mln_fixture(clussize = c(0L, 4L), niter = 120L, seed = 4L),
  no_covariates = mln_fixture(clussize = c(2L, 3L, 2L), ncov = 0L, niter = 110L),
  no_clusters = mln_fixture(clussize = integer(0), nobs = 5L, niter = 110L),
  floored_start = mln_fixture(clussize = c(3L, 3L), niter = 60L,
                              start = list(logsigma = -5, frail = c(3, -3))),
  # -Inf throughout: NaN tests, and in 50..52 NaN steps that stay NaN
  minus_inf = mln_zero_width(mln_fixture(niter = 160L, seed = 5L), 4),
  clamped = mln_clamp_fixture(330L),
  # sharply determined beta and phiraw: their steps fall to the floor
  floors = within(mln_fixture(niter = 320L, seed = 6L), {
    args$xmat <- args$xmat * 1000
    args$penmat <- args$penmat * 1e6
  }),
  # observations seen at shared visits (the component values of three for
  # all 20): the mixture is formed once per distinct row
  shared_rows = within(mln_fixture(clussize = c(4L, 5L, 3L, 6L, 2L),
                                   niter = 160L, seed = 7L), {
    rows <- rep(1:3, length.out = args$nobs)
    args$basleft <- matrix(args$basleft, args$nobs)[rows, , drop = FALSE]
    args$basright <- matrix(args$basright, args$nobs)[rows, , drop = FALSE]
    rm(rows)
  }),
  # observations that repeat their predecessor (its component values and
  # covariates: teeth seen at the same visits, with a child's covariates),
  # within clusters and across the border of clusters 4 and 5; the sampler
  # copies their powers and terms, the replay forms each anew
  repeats = within(mln_fixture(clussize = c(4L, 5L, 3L, 6L, 2L), ncov = 2L,
                               niter = 160L, seed = 8L), {
    rows <- c(1L, 1L, 3L, 3L, 5L, 5L, 5L, 8L, 9L, 10L, 10L, 10L,
              13L, 13L, 15L, 16L, 16L, 16L, 16L, 20L)
    args$basleft <- matrix(args$basleft, args$nobs)[rows, , drop = FALSE]
    args$basright <- matrix(args$basright, args$nobs)[rows, , drop = FALSE]
    args$xmat <- matrix(args$xmat, args$nobs)[rows, , drop = FALSE]
    rm(rows)
  }),
  # observations that share one interval end and the relative hazard with
  # their predecessor without repeating it; the sampler takes that power
  # from the predecessor's, the replay forms each anew
  shared_ends = within(mln_fixture(clussize = c(4L, 5L, 3L, 6L, 2L), ncov = 2L,
                                   niter = 160L, seed = 9L), {
    se <- shared_interval_ends(matrix(args$basleft, args$nobs),
                               matrix(args$basright, args$nobs),
                               matrix(args$xmat, args$nobs), args$clussize)
    stopifnot(se$changed > 8L)
    args[c("basleft", "basright", "xmat")] <- se[c("basleft", "basright", "xmat")]
    rm(se)
  }),
  # more clusters than the frailty block takes in one chunk, empty ones
  # among them (two at the chunks' border)
  clusters_in_chunks = mln_fixture(
    clussize = c(rep(c(1L, 0L, 2L), 85L), 0L, 0L, rep(c(2L, 1L), 22L)),
    niter = 320L, seed = 8L))

# What each case is there to exercise, checked on the sampler's own output.
mln_ref_edges <- list(
  standard = function(r) all(r$tauchain[100:319] != ref_f32(0.1)) &&
    all(r$frailstep[, 106] != r$frailstep[, 99]),
  minus_inf = function(r) all(is.nan(r$phirawstep[, 50:160])) &&
    sum(r$frailacc) > 0,
  floored_start = function(r) all(r$phirawchain[, 1] == 0),
  clamped = function(r) any(r$frailchain == 6) && any(r$frailchain == -6),
  empty_cluster = function(r) r$frailacc[1] > 0,
  floors = function(r) any(r$betastep == ref_f32(0.001)) &&
    any(r$phirawstep == ref_f32(0.001)))

test_that("the chain agrees to the last bit with a replay of the model in R", {
  cases <- mln_ref_cases()
  edges <- mln_ref_edges
  certified <- certified_clusters <- 0
  for (nm in names(cases)) {
    fx <- cases[[nm]]
    n <- (fx$args$niter - 1L) * mln_per_iter(fx)
    src <- load_probe("harrier"); u <- probe_unif(src, n); dyn.unload(src[["path"]])
    pr <- mln_fresh_run(fx, seed = 20)
    certified <- certified + pr$certified
    certified_clusters <- certified_clusters + pr$certified_clusters
    set.seed(20)
    ref <- mln_reference(fx, u)
    expect_identical(ref$nunif, n, label = nm)
    for (out in names(pr$res))
      expect_identical(pr$res[[out]], ref[[out]], label = paste(nm, out))
    if (!is.null(edges[[nm]])) expect_true(edges[[nm]](pr$res), label = paste(nm, "edge"))
  }
  # The replays cover candidates rejected by a certificate (after the
  # adaptation), without their exact sums, and clusters of the frailty
  # block rejected so without their terms.
  if (!is.na(certified)) expect_gt(certified, 100)
  if (!is.na(certified_clusters)) expect_gt(certified_clusters, 100)
})

# --- the frailty block -------------------------------------------------------

test_that("a cluster without observations is tested on its normal kernels alone", {
  # Cluster 1 owns no observation: d = candidate kernel - current kernel.
  fx <- mln_fixture(clussize = c(0L, 4L), niter = 80L, start = list(frail = c(1.2, 0)))
  a <- fx$args
  K <- mln_per_iter(fx)
  pr <- mln_fresh_run(fx, seed = 18)
  set.seed(18)
  z <- matrix(stats::rnorm(79 * K), K)
  src <- load_probe("harrier"); u <- matrix(probe_unif(src, 79 * K), K)
  dyn.unload(src[["path"]])
  k <- a$ncoef + 1L + a$ncov + 1L + 1L   # cluster 1's draws within an iteration
  f <- a$frail[1]
  chain <- numeric(79)
  acc <- 0L
  for (it in 2:80) {
    step <- if (it == 2) ref_f32(0.36) else ref_f32(0.6) * ref_f32(0.6)
    cand <- min(max(step * z[k, it - 1] + f, -6), 6)
    sg <- pr$res$sigmachain[it - 1]
    d <- (-((cand * cand) / ((sg + sg) * sg))) - (-((f * f) / ((sg + sg) * sg)))
    p <- if (d >= 0) 1 else exp(d)
    if (p >= u[k, it - 1]) { f <- cand; acc <- acc + 1L }
    chain[it - 1] <- f
  }
  expect_identical(pr$res$frailchain[1, ], chain)
  expect_identical(pr$res$frailacc[1], acc)
  expect_gt(acc, 10L)
  expect_lt(acc, 79L)
})

test_that("each cluster's test reads only the observations it owns", {
  # A zero-width interval makes its cluster's d NaN (-Inf - -Inf), so that
  # cluster never moves, while the other cluster moves as usual.
  cases <- list(list(sizes = c(1L, 3L), obs = 1, stuck = 1),
                list(sizes = c(1L, 3L), obs = 2, stuck = 2),
                list(sizes = c(3L, 1L), obs = 4, stuck = 2),
                list(sizes = c(0L, 4L), obs = 1, stuck = 2))
  for (cs in cases) {
    fx <- mln_zero_width(mln_fixture(clussize = cs$sizes, niter = 60L), cs$obs)
    r <- mln_fresh_run(fx, seed = 19)$res
    lab <- paste(paste(cs$sizes, collapse = ","), "obs", cs$obs)
    expect_identical(r$frailacc[cs$stuck], 0L, label = lab)
    expect_gt(r$frailacc[3 - cs$stuck], 10L, label = lab)
  }
})

test_that("frailty proposals beyond [-6, 6] are clamped to the bound", {
  fx <- mln_clamp_fixture(400L)
  r <- mln_fresh_run(fx, seed = 20)$res
  expect_true(all(r$frailchain >= -6 & r$frailchain <= 6))
  expect_true(any(r$frailchain == 6))
  expect_true(any(r$frailchain == -6))
})

test_that("with no covariates the beta arrays are left alone", {
  fx <- mln_fixture(clussize = c(2L, 3L), ncov = 0L, niter = 20L)
  fx$args$betachain <- mln_sentinel
  fx$args$betastep <- mln_sentinel
  fx$args$betaacc <- 99L
  pr <- mln_fresh_run(fx, seed = 21, shape = FALSE)
  lines <- pr$lines
  r <- pr$res
  expect_identical(lines[3:4], c("coeff_cur:", "Likelihood at the start: "))
  expect_identical(r$betachain, mln_sentinel)
  expect_identical(r$betastep, mln_sentinel)
  expect_identical(r$betaacc, 99L)
  expect_gt(r$ksiacc, 0L)
})

test_that("with no clusters the frailty arrays are left alone", {
  fx <- mln_fixture(clussize = integer(0), nobs = 6L, niter = 20L)
  fx$args$frailchain <- mln_sentinel
  fx$args$frailstep <- mln_sentinel
  fx$args$frailacc <- 99L
  r <- mln_fresh_run(fx, seed = 22, shape = FALSE)$res
  expect_identical(r$frailchain, mln_sentinel)
  expect_identical(r$frailstep, mln_sentinel)
  expect_identical(r$frailacc, 99L)
  expect_gt(r$sigmaacc, 0L)
})

# --- statistics ------------------------------------------------------------------

test_that("the posterior covers the sigma and beta that generated the data", {
  set.seed(23)
  sizes <- sample(3:5, 120, replace = TRUE)
  niter <- 6000L
  fx <- mln_fixture(clussize = sizes, ncov = 2L, ncoef = 6L, nweight = 10L,
                    niter = niter, save = seq(3001L, niter, by = 3L),
                    sigma = 0.7, beta = c(0.8, -0.5), seed = 21L)
  r <- mln_fresh_run(fx, seed = 24)$res
  inside <- function(draws, truth) {
    q <- stats::quantile(draws, c(0.005, 0.995), names = FALSE)
    q[1] < truth && truth < q[2]
  }
  expect_true(inside(r$sigmachain, 0.7))
  expect_true(inside(r$betachain[1, ], 0.8))
  expect_true(inside(r$betachain[2, ], -0.5))
  # The frailties follow their clusters.
  expect_gt(stats::cor(rowMeans(r$frailchain), fx$truth$frail), 0.5)
})
