# kestrel's sampler mhfr_, called through .C the way R code calls it.
#
# Most runs are made in a freshly loaded probe copy of kestrel, whose uniform
# generator starts from its state at load, so that a run is reproducible and
# the number of uniforms it takes can be read off the generator afterwards.

counters <- c("phirawacc", "ksiacc", "betaacc", "sigmaacc", "phifrrawacc",
              "frailacc")
chains <- names(mhfr_results)[vapply(mhfr_results, `[`, "", 2) == "nsave"]
steps <- names(mhfr_results)[vapply(mhfr_results, `[`, "", 2) == "niter"]

# Step-array columns from `from` on, as one matrix per array.
mhfr_step_cols <- function(res, nm, from) {
  m <- res[[nm]]
  if (is.matrix(m)) m[, from:ncol(m), drop = FALSE] else m[from:length(m)]
}

# The iterations it >= 3 whose step differs from that of iteration it - 1.
changes <- function(m) {
  m <- rbind(m)
  j <- 3:ncol(m)
  j[colSums(m[, j, drop = FALSE] != m[, j - 1, drop = FALSE]) > 0]
}

no_grid_coefs <- list(ncoeffr = 0L, phifrraw = double(0),
                      phifrtrans = double(0), phifrmean = double(0),
                      wbasisfr = double(0), penmatfr = double(0))
no_clusters <- list(nclus = 0L, clussize = integer(0), frail = double(0))

test_that("niter <= 1 evaluates and prints the start, zeroes the counters and draws nothing", {
  fx <- mhfr_fixture()
  start <- mhfr_reference(fx, 1L, integer(0), numeric(0))$logpost_start
  for (niter in c(1L, 0L)) {
    r <- mhfr_probe_run(fx, niter, c(2L, 3L), seed = 3L)
    expect_identical(r$console, c("Likelihood at the start: ",
                                  utils::capture.output(print(start))))
    for (nm in counters) expect_true(all(r[[nm]] == 0L), label = nm)
    for (nm in c(chains, steps))
      expect_true(all(r[[nm]] == mhfr_sentinel), label = nm)
    set.seed(3L)
    expect_identical(r$seed_after, .Random.seed)
    expect_identical(r$uniforms, 0L)
    expect_true(r$pads_intact)
    expect_true(r$inputs_intact)
  }
})

test_that("saves follow isave strictly in order and leave later columns as passed", {
  fx <- mhfr_fixture()
  full <- mhfr_probe_run(fx, 6L, 2:6, seed = 5L)
  expect_length(grep("Likelihood at the start", full$console), 1)
  # Each case: the list, and the iterations whose state fills the columns
  # from 1 on (every column after them keeps its sentinel).
  cases <- list(
    list(isave = c(2L, 4L, 6L), saved = c(2L, 4L, 6L)),
    list(isave = c(1L, 2L, 3L), saved = integer(0)),  # 1 is never an iteration
    list(isave = c(3L, 2L, 5L), saved = 3L),          # 2 already passed at its turn
    list(isave = c(2L, 3L, 3L, 5L), saved = c(2L, 3L)),
    list(isave = c(5L, 7L), saved = 5L))              # 7 beyond niter
  for (cs in cases) {
    r <- mhfr_probe_run(fx, 6L, cs$isave, seed = 5L)
    lab <- paste("isave =", paste(cs$isave, collapse = ","))
    k <- length(cs$saved)
    for (nm in chains) {
      got <- rbind(r[[nm]])
      want <- rbind(full[[nm]])[, cs$saved - 1L, drop = FALSE]
      expect_identical(got[, seq_len(k), drop = FALSE], want, label = paste(lab, nm))
      expect_true(all(got[, -seq_len(k)] == mhfr_sentinel), label = paste(lab, nm))
    }
    # Saving changes nothing of the chain itself.
    for (nm in c(steps, counters)) expect_identical(r[[nm]], full[[nm]], label = paste(lab, nm))
    expect_true(r$pads_intact)
  }
})

test_that("without adaptation (niter = 80) every step keeps its starting value", {
  fx <- mhfr_fixture()
  r <- run_mhfr(fx, 80L)
  expect_identical(mhfr_nadapt(80L), 48)
  # The starting step is used once; from iteration 2 on step = steproot^2.
  want <- c(phirawstep = 1.0, ksistep = 0.36000002861023006,
            betastep = 0.36000002861023006, sigmastep = 0.4899999833106996,
            phifrrawstep = 0.25, frailstep = 0.36000002861023006)
  for (nm in names(want)) {
    expect_true(all(mhfr_step_cols(r, nm, 2) == want[[nm]]), label = nm)
    expect_true(all(rbind(r[[nm]])[, 1] == mhfr_sentinel), label = paste(nm, "column 1"))
  }
})

test_that("adaptation runs from iteration 50 (100 for frailties) to nadapt - 1", {
  fx <- mhfr_fixture()
  for (cs in list(c(1000, 600), c(1001, 601), c(1002, 601))) {
    niter <- as.integer(cs[1])
    expect_identical(mhfr_nadapt(niter), cs[2])
    r <- run_mhfr(fx, niter)
    for (nm in c("phirawstep", "ksistep", "betastep", "sigmastep", "frailstep")) {
      ch <- changes(r[[nm]])
      lab <- paste(nm, "niter =", niter)
      expect_identical(min(ch), if (nm == "frailstep") 100L else 50L, label = lab)
      expect_identical(max(ch), as.integer(cs[2]) - 1L, label = lab)
    }
  }
})

test_that("tau and taufr stay at their starting values through iteration 100", {
  fx <- mhfr_fixture()
  r <- run_mhfr(fx, 105L, 2:105)
  expect_true(all(r$tauchain[1:99] == fx$tau))
  expect_true(all(r$taufrchain[1:99] == fx$taufr))
  # From 101 on they are gamma draws: positive and new in every iteration.
  for (v in list(r$tauchain[100:104], r$taufrchain[100:104])) {
    expect_true(all(v > 0))
    expect_length(unique(c(v, fx$tau, fx$taufr)), 7)
  }
})

test_that("R's generator gives exactly the prescribed normals and gammas, the library the uniforms", {
  base <- mhfr_fixture()
  cases <- list(
    list(lab = "full model", fx = base, niter = 30L, over = list()),
    list(lab = "gammas from 101", fx = base, niter = 130L, over = list()),
    list(lab = "ncov = 0", fx = mhfr_fixture(ncov = 0L), niter = 30L, over = list()),
    list(lab = "nclus = 0", fx = base, niter = 30L, over = no_clusters),
    list(lab = "ncoeffr = 0", fx = base, niter = 30L, over = no_grid_coefs),
    list(lab = "clusters of 1, 3, 2", fx = mhfr_fixture(clussize = c(1L, 3L, 2L)),
         niter = 30L, over = list()))
  for (cs in cases) {
    fx <- cs$fx
    for (nm in names(cs$over)) fx[[nm]] <- cs$over[[nm]]
    r <- do.call(mhfr_probe_run, c(list(cs$fx, cs$niter, 2:cs$niter, seed = 9L), cs$over))
    if (cs$niter <= 100) {
      set.seed(9L)
      rnorm((cs$niter - 1) * mhfr_normals_per_iter(fx))
      expect_identical(r$seed_after, .Random.seed, label = cs$lab)
    }
    expect_identical(r$seed_after, mhfr_expected_seed(fx, cs$niter, 9L), label = cs$lab)
    # No phifrraw proposal of these fixtures leaves [-20, 20].
    ntests <- fx$ncoef + 1L + fx$ncov + 1L + fx$ncoeffr + fx$nclus
    expect_identical(r$uniforms, (cs$niter - 1L) * ntests, label = cs$lab)
    # An empty block writes nothing: the extra position of every result array
    # (the only one, for a block of size 0) keeps its sentinel.
    expect_true(r$pads_intact, label = cs$lab)
    expect_true(r$inputs_intact, label = cs$lab)
  }
})

test_that("a phifrraw proposal beyond 20 is dropped without a uniform draw", {
  fx <- mhfr_fixture()
  # The same grid distribution as (-18, 0, -18), with its middle coefficient
  # 0.1 below the limit.
  fx$phifrraw <- c(1.9, 19.9, 1.9)
  niter <- 40L
  k <- mhfr_normals_per_iter(fx)
  rows <- fx$ncoef + 1L + fx$ncov + 1L + seq_len(fx$ncoeffr)
  for (seed in c(3L, 6L)) {
    r <- mhfr_probe_run(fx, niter, 2:niter, seed = seed)
    set.seed(seed)
    z <- matrix(rnorm((niter - 1) * k), k)[rows, ]
    prev <- cbind(fx$phifrraw, r$phifrrawchain[, -(niter - 1)])
    step <- cbind(0.5, r$phifrrawstep[, 2:(niter - 1)])
    cand <- prev + step * z
    dropped <- cand < -20 | cand > 20
    expect_gt(sum(dropped), 0)
    expect_identical(r$uniforms,
                     (niter - 1L) * (fx$ncoef + 1L + fx$ncov + 1L + fx$nclus) +
                       sum(!dropped))
    # A dropped proposal leaves its element where it was and is not counted.
    expect_identical(r$phifrrawchain[dropped], prev[dropped])
    expect_true(all(r$phifrrawacc <= rowSums(!dropped)))
    expect_true(all(r$phifrrawchain <= 20))
  }
  # The limits themselves are inside: in iteration 2 (step 0.5) start
  # coefficients 1 and 3 where their proposals land exactly on 20 and -20,
  # or on the next doubles beyond.
  set.seed(7L)
  dz <- 0.5 * rnorm(k)[rows]
  start_for <- function(target, dz) {
    x0 <- target - dz
    ulp <- 2^(floor(log2(abs(x0))) - 52)
    for (j in c(0, -1, 1, -2, 2, -3, 3)) if (x0 + j * ulp + dz == target) return(x0 + j * ulp)
    stop("no start found")
  }
  base <- fx$ncoef + 1L + fx$ncov + 1L + fx$nclus
  for (cs in list(list(ends = c(20, -20), tested = 3L),
                  list(ends = c(20 + 2^-48, -20 - 2^-48), tested = 1L))) {
    start <- c(start_for(cs$ends[1], dz[1]), 0, start_for(cs$ends[2], dz[3]))
    r <- mhfr_probe_run(fx, 2L, 2L, seed = 7L, phifrraw = start)
    expect_identical(r$uniforms, base + cs$tested)
    if (cs$tested == 1L) expect_identical(r$phifrrawchain[c(1, 3), 1], start[c(1, 3)])
  }
})

test_that("a run is reproduced by its R seed and a fresh load; a second call continues the stream", {
  fx <- mhfr_fixture(clussize = c(2L, 4L, 3L, 3L))
  a <- mhfr_probe_run(fx, 60L, seq(2L, 60L, 3L), seed = 21L)
  b <- mhfr_probe_run(fx, 60L, seq(2L, 60L, 3L), seed = 21L)
  keep <- c(chains, steps, counters)
  expect_identical(a[keep], b[keep])

  info <- load_probe("kestrel")
  withr::defer(dyn.unload(info[["path"]]))
  set.seed(21L)
  first <- run_mhfr(fx, 60L, seq(2L, 60L, 3L), pkg = info[["name"]])
  set.seed(21L)
  second <- run_mhfr(fx, 60L, seq(2L, 60L, 3L), pkg = info[["name"]])
  expect_identical(first[keep], a[keep])
  expect_false(identical(second$phirawchain, first$phirawchain))
  expect_false(identical(second$frailchain, first$frailchain))
  # The second call is the run of a fresh copy whose generator has already
  # given the uniforms of the first.
  c2 <- mhfr_probe_run(fx, 60L, seq(2L, 60L, 3L), seed = 21L, advance = a$uniforms)
  expect_identical(second[keep], c2[keep])
})

test_that("chains agree bit for bit with an independent R version of the sampler", {
  flat <- mhfr_fixture(clussize = c(1L, 3L, 40L))
  flat$frail <- c(5.9, -5.95, 5.9)
  ushape <- mhfr_fixture()
  ushape$phifrraw <- c(19.9, 1.9, 19.9)
  # Frailties exactly at the grid mean give frailty terms of exactly 0 for
  # any sigma, so a sigma of 1e100 leaves the start finite; every frailty
  # or grid proposal then moves the terms by about 1e100, its acceptance
  # probability is 0, and both blocks' steps fall to the floor.
  floors <- mhfr_fixture()
  g <- mhref_phiupdate(floors$phifrraw, floors$phifrtrans, floors$wbasisfr,
                       floors$phifrmean, floors$ncoeffr, floors$ngrid)
  floors$frail[] <- ref_sum(floors$frgrid * exp(ref_mv(floors$wbasisfr, g, floors$ngrid)))
  floors$logsigma <- log(1e100)
  # Observations seen at shared visits: 24 observations with the component
  # values of four, so that the sampler forms the mixture once per distinct
  # row and copies it out.
  shared <- mhfr_fixture(clussize = c(5L, 3L, 4L, 6L, 2L, 4L))
  rows <- rep(1:4, length.out = shared$nobs)
  shared$basleft <- shared$basleft[rows, , drop = FALSE]
  shared$basright <- shared$basright[rows, , drop = FALSE]
  # Observations that repeat their predecessor (its component values and
  # covariates: teeth seen at the same visits, with a child's covariates),
  # within clusters and across the border of clusters 5 and 6: the sampler
  # copies their powers and terms, the R version forms each anew.
  repeats <- mhfr_fixture(clussize = c(5L, 3L, 4L, 6L, 2L, 4L))
  rows <- c(1L, 1L, 1L, 4L, 4L, 6L, 6L, 8L, 9L, 9L, 9L, 9L,
            13L, 13L, 15L, 15L, 15L, 18L, 19L, 19L, 19L, 19L, 23L, 23L)
  for (nm in c("basleft", "basright", "xmat"))
    repeats[[nm]] <- repeats[[nm]][rows, , drop = FALSE]
  # Observations that share one interval end and the relative hazard with
  # their predecessor without repeating it: the sampler takes that power from
  # the predecessor's, the R version forms each anew.
  ends <- mhfr_fixture(clussize = c(5L, 3L, 4L, 6L, 2L, 4L), seed = 3L)
  se <- shared_interval_ends(ends$basleft, ends$basright, ends$xmat,
                             ends$clussize)
  expect_gt(se$changed, 10L)
  for (nm in c("basleft", "basright", "xmat")) ends[[nm]] <- se[[nm]]
  cases <- list(
    # Every block with a proper grid distribution.
    list(lab = "clusters 5, 3, 4", fx = mhfr_fixture(), seed = 11L, over = list()),
    # Unequal clusters: each test sums over its own cluster's observations.
    list(lab = "clusters 1, 3, 2", fx = mhfr_fixture(clussize = c(1L, 3L, 2L)),
         seed = 12L, over = list()),
    # A U-shaped grid with coefficients 1 and 3 close to the limit of 20:
    # dropped proposals, those of coefficient 1 adapting with the acceptance
    # probability of the logsigma step.
    list(lab = "U-shaped grid", fx = ushape, seed = 13L, over = list()),
    # No grid coefficients: the grid distribution is flat, the frailties
    # roam the whole grid and proposals beyond +-6 are replaced inside the
    # frailty adaptation window.  With a cluster of 40 observations the
    # rounding residue of a replaced proposal's d reaches the step sizes.
    list(lab = "flat grid", fx = flat, seed = 12L, over = no_grid_coefs),
    # Empty blocks: the others run on, with xmat beta = 0 or no frailty term.
    list(lab = "no covariates", fx = mhfr_fixture(ncov = 0L), seed = 14L, over = list()),
    list(lab = "no clusters", fx = mhfr_fixture(), seed = 15L, over = no_clusters),
    list(lab = "step floors", fx = floors, seed = 3L, over = list()),
    list(lab = "shared visit rows", fx = shared, seed = 16L, over = list()),
    list(lab = "repeated observations", fx = repeats, seed = 18L, over = list()),
    list(lab = "shared interval ends", fx = ends, seed = 19L, over = list()),
    # More clusters than the frailty block takes in one chunk, empty ones
    # among them (two at the chunks' border).
    list(lab = "clusters in chunks", fx = mhfr_fixture(
      clussize = c(rep(c(1L, 0L, 2L), 85L), 0L, 0L, rep(c(2L, 1L), 22L)),
      seed = 5L), seed = 17L, over = list()))
  niter <- 200L
  certified <- certified_clusters <- 0
  for (cs in cases) {
    fx <- cs$fx
    for (nm in names(cs$over)) fx[[nm]] <- cs$over[[nm]]
    r <- do.call(mhfr_probe_run, c(list(cs$fx, niter, 2:niter, seed = cs$seed), cs$over))
    certified <- certified + r$certified
    certified_clusters <- certified_clusters + r$certified_clusters
    set.seed(cs$seed)
    ref <- mhfr_reference(fx, niter, 2:niter, mhfr_unif_stream(1e5))
    expect_identical(r$seed_after, get(".Random.seed", globalenv()), label = cs$lab)
    expect_identical(r$uniforms, ref$uniforms, label = cs$lab)
    expect_identical(r$console[2], utils::capture.output(print(ref$logpost_start)))
    for (nm in c(chains, counters))
      expect_identical(unname(r[[nm]]), unname(ref[[nm]]), label = paste(cs$lab, nm))
    for (nm in steps)
      expect_identical(mhfr_step_cols(r, nm, 2), mhfr_step_cols(ref, nm, 2), label = paste(cs$lab, nm))
    if (cs$lab == "U-shaped grid") expect_gt(ref$dropped[1], 0)
    if (cs$lab == "step floors") {
      floor_step <- 0.0010000000474974513
      expect_true(all(rowSums(ref$frailstep == floor_step, na.rm = TRUE) > 0))
      expect_true(all(rowSums(ref$phifrrawstep == floor_step, na.rm = TRUE) > 0))
    }
    if (cs$lab == "flat grid") {
      expect_gt(sum(ref$residues != 0), 0)
      set.seed(cs$seed)
      ref0 <- mhfr_reference(fx, niter, 2:niter, mhfr_unif_stream(5e4), zero_replaced = TRUE)
      expect_false(identical(ref0$frailstep, ref$frailstep))
    }
  }
  # The replays cover candidates rejected by a certificate, without their
  # exact sums (iterations 120 to 200, after the adaptation), and clusters
  # of the frailty block rejected so without their terms (iterations 2 to
  # 99, before the frailties' adaptation, and 120 to 200).
  if (!is.na(certified)) expect_gt(certified, 100)
  if (!is.na(certified_clusters)) expect_gt(certified_clusters, 100)
})

test_that("the saved beta draws cover the true coefficients", {
  set.seed(2024)
  sizes <- sample(2:5, 120, replace = TRUE)
  fx <- mhfr_fixture(clussize = sizes, ncov = 3L, ncoef = 8L, ncoeffr = 8L,
                     beta_true = c(0.8, -0.5, 0.3), seed = 77L)
  niter <- 3000L
  set.seed(8L)
  r <- run_mhfr(fx, niter, seq(1002L, niter, 2L))
  q <- apply(r$betachain, 1, quantile, probs = c(0.005, 0.995))
  expect_true(all(q[1, ] < fx$beta_true & fx$beta_true < q[2, ]),
              label = paste(format(q), collapse = " "))
  # The chain moved: a sampler that rejects everything would not be checked.
  expect_true(all(r$betaacc > niter / 10))
})
