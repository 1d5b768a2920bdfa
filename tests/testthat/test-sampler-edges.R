# Edges of the samplers' tests that ordinary chains never land on: a
# uniform exactly equal to the acceptance probability, and a frailty
# proposal exactly on the edge of kestrel's grid.  The uniform of a chosen
# test is set through a seed under which that draw of the library's
# generator is exactly 0 (or the smallest positive draw, 2^-53).

# Position, among the uniforms of iteration 2, of the test of the first
# beta element (after the ncoef phiraw tests and the ksilogit test), and of
# cluster j's frailty test in kestrel.
beta_test_draw <- function(ncoef) ncoef + 2L
frail_test_draw <- function(fx, j) fx$ncoef + 1L + fx$ncov + 1L + fx$ncoeffr + j

test_that("a proposal is accepted when the uniform equals its acceptance probability", {
  # With one covariate value of 1e300, every beta proposal away from 0 makes
  # that row's relative hazard 0 or Inf and its interval probability 0: the
  # candidate's log posterior is -Inf and its acceptance probability 0.
  # u = 0 passes u <= a; the smallest positive u does not.
  kfx <- mhfr_fixture()
  row <- which(rowSums(kfx$basleft) < kfx$ncomp)[1]   # left end above 0
  kfx$xmat[row, 1] <- 1e300
  hfx <- mln_fixture(niter = 2L, save = 2L)
  hrow <- which(rowSums(matrix(hfx$args$basleft, hfx$args$nobs)) < hfx$args$ncomp)[1]
  hfx$args$xmat[hrow] <- 1e300
  for (lo in c(0, 2048)) {
    k <- load_probe("kestrel")
    probe_seed_put(k, probe_seed_for_draw(beta_test_draw(kfx$ncoef), lo))
    set.seed(4)
    r <- run_mhfr(kfx, 2L, 2L, pkg = k[["name"]])
    unload_probe(k)
    h <- load_probe("harrier")
    probe_seed_put(h, probe_seed_for_draw(beta_test_draw(hfx$args$ncoef), lo))
    set.seed(4)
    utils::capture.output(s <- mln_run(hfx, h[["name"]]))
    unload_probe(h)
    accepted <- lo == 0
    expect_identical(r$betaacc, as.integer(accepted), label = paste("kestrel, lo =", lo))
    expect_identical(r$betachain[1, 1] != 0, accepted)
    expect_identical(s$betaacc, as.integer(accepted), label = paste("harrier, lo =", lo))
    expect_identical(s$betachain[1, 1] != 0, accepted)
  }
})

test_that("kestrel's frailty proposals exactly on the grid's edges are inside it", {
  # A flat grid distribution, so that every cell has the same mass, and the
  # test of each cluster's proposal set to pass (u = 0).  A proposal inside
  # [-6, 6] is taken; one beyond is replaced by the current value.
  fx <- mhfr_fixture(clussize = c(3L, 3L, 3L, 3L))
  fx[c("ncoeffr", "phifrraw", "phifrtrans", "phifrmean", "wbasisfr", "penmatfr")] <-
    list(0L, double(0), double(0), double(0), double(0), double(0))
  seed <- 3L
  set.seed(seed)
  z <- rnorm(frail_test_draw(fx, fx$nclus))
  z <- z[frail_test_draw(fx, seq_len(fx$nclus))]
  step <- 0.36000001430511475     # the frailties' starting step
  # A start from which the proposal lands exactly on 'target'.
  start_for <- function(target, dz) {
    x0 <- target - dz
    ulp <- 2^(floor(log2(abs(x0))) - 52)
    for (i in c(0, -1, 1, -2, 2, -3, 3)) if (dz + (x0 + i * ulp) == target)
      return(x0 + i * ulp)
    stop("no start found")
  }
  j <- c(which(z > 0)[1], which(z < 0)[1])      # towards +6, towards -6
  for (beyond in c(0, 2^-50)) {
    edge <- c(6 + beyond, -6 - beyond)
    frail <- fx$frail
    frail[j] <- c(start_for(edge[1], step * z[j[1]]), start_for(edge[2], step * z[j[2]]))
    expect_identical(step * z[j] + frail[j], edge)
    for (e in 1:2) {
      p <- load_probe("kestrel")
      probe_seed_put(p, probe_seed_for_draw(frail_test_draw(fx, j[e])))
      set.seed(seed)
      r <- run_mhfr(fx, 2L, 2L, pkg = p[["name"]], frail = frail)
      unload_probe(p)
      got <- r$frailchain[j[e], 1]
      if (beyond == 0) expect_identical(got, edge[e]) else expect_identical(got, frail[j[e]])
      expect_identical(r$frailacc[j[e]], as.integer(beyond == 0))
    }
  }
})
