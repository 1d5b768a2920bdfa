# Threads within a chain: the work over observations is shared, every sum is
# formed on one thread in the same order, so a chain is the same bits for
# every thread count.  The one-thread chain is itself checked against the R
# replay of each sampler (test-mhfr.R, test-mhfrln.R).

thr_inputs <- function(sampler, args) {
  tab <- icfrail:::icf_sampler_args[[sampler]]
  names(args) <- tab$name
  args[tab$name[tab$dir == "in"]]
}

# One chain through the entry from a fixed state of both generators, on all
# its threads (no pacing); the results, R's generator state after the call,
# and the threads the chain had and the iterations it ran on them.
thr_run <- function(sampler, inputs, threads, seed = 5, options = list()) {
  lib <- if (sampler == "mhfr_") "kestrel" else "harrier"
  set.seed(seed)
  .C("uniformseed_", as.integer(icfrail:::icf_draw_uniform_seed()),
     PACKAGE = lib)
  set.seed(seed)
  opt <- c(list(threads = threads, pace_threads = FALSE), options)
  res <- if (sampler == "mhfr_")
    .Call(icfrail:::K_icf_mhfr_entry, inputs, opt)
  else .Call(icfrail:::H_icf_mhfrln_entry$address, inputs, opt)
  used <- c("threads", "threaded_iterations", "helped_loops")
  list(res = res[setdiff(names(res), used)], seed = .Random.seed,
       threads = res$threads, threaded = res$threaded_iterations,
       helped = res$helped_loops)
}

# The cores this process may run on (its affinity), as the sampler counts them.
thr_cores <- function() {
  unname(parallelly::availableCores(methods = "nproc"))
}

thr_grid <- function(fx, niter) {
  thr_inputs("mhfr_", mhfr_args(fx, niter, 2:niter))
}

thr_lognormal <- function(fx) {
  a <- fx$args
  thr_inputs("mhfrln_", a)
}

# Delayed entry: component values at an entry time of each row, between
# those at its left end and 1 (a time before the left end for each curve).
thr_entry <- function(inputs) {
  inputs$basentry <- 0.5 * (1 + inputs$basleft)
  inputs
}

# Observations that share their component values (visits on a schedule).
thr_shared_rows <- function(fx, nrow) {
  rows <- rep(seq_len(nrow), length.out = fx$nobs)
  fx$basleft <- fx$basleft[rows, , drop = FALSE]
  fx$basright <- fx$basright[rows, , drop = FALSE]
  fx
}

test_that("chains are the same bits for 1, 2, 3 and 4 threads, in both arithmetics", {
  cases <- list(
    grid = list("mhfr_", thr_grid(mhfr_fixture(clussize = rep(c(1L, 3L, 2L), 300L),
                                               ncov = 2L), 120L)),
    grid_shared_rows = list("mhfr_", thr_grid(thr_shared_rows(
      mhfr_fixture(clussize = rep(4L, 400L), seed = 2L), 7L), 110L)),
    grid_two_obs = list("mhfr_", thr_grid(mhfr_fixture(clussize = c(1L, 1L)), 110L)),
    # Enough clusters (over 2,048) for the loops over clusters to be shared.
    grid_many_clusters = list("mhfr_", thr_grid(mhfr_fixture(
      clussize = rep(c(1L, 2L, 0L, 3L), 600L), seed = 4L), 110L)),
    lognormal = list("mhfrln_", thr_lognormal(
      mln_fixture(clussize = rep(c(1L, 4L), 400L), ncov = 2L, niter = 120L))),
    lognormal_ones = list("mhfrln_", thr_lognormal(
      mln_fixture(clussize = rep(1L, 1500L), niter = 110L, seed = 3L))),
    lognormal_three_obs = list("mhfrln_", thr_lognormal(
      mln_fixture(clussize = c(1L, 2L), niter = 110L))),
    # Clusters larger than a chunk's observations: a chunk each.
    lognormal_large_clusters = list("mhfrln_", thr_lognormal(
      mln_fixture(clussize = c(1300L, 700L, 1100L, 5L), niter = 110L,
                  seed = 6L))),
    grid_entry = list("mhfr_", thr_entry(thr_grid(mhfr_fixture(
      clussize = rep(c(1L, 3L, 2L), 300L), ncov = 2L, seed = 5L), 110L))),
    lognormal_entry = list("mhfrln_", thr_entry(thr_lognormal(
      mln_fixture(clussize = rep(c(1L, 4L), 400L), ncov = 2L, niter = 110L,
                  seed = 7L)))))
  helped <- 0
  for (nm in names(cases)) for (logp in c(FALSE, TRUE)) {
    cs <- cases[[nm]]
    opt <- list(log_powers = logp)
    lab <- paste(nm, if (logp) "log powers" else "powers")
    one <- thr_run(cs[[1]], cs[[2]], 1L, options = opt)
    for (t in 2:4) {
      got <- thr_run(cs[[1]], cs[[2]], t, options = opt)
      expect_identical(got$res, one$res, label = paste(lab, t, "threads"))
      expect_identical(got$seed, one$seed, label = paste(lab, t, "threads"))
      expect_identical(got$threads, min(t, thr_cores()), label = lab)
      helped <- helped + got$helped
    }
    niter <- cs[[2]]$niter
    expect_identical(c(one$threads, one$threaded), c(1L, 0))
    if (thr_cores() >= 4L)
      expect_identical(got$threaded, as.numeric(niter - 1L), label = nm)
  }
  # The helper threads did take part (a loop's caller finishes it alone
  # only when they come too late), so the cases above compared shared runs.
  if (thr_cores() >= 2L) expect_gt(helped, 100)
})

test_that("icfrail(threads =) is checked and gives the one-thread fit", {
  d <- icf_sim(nclus = 300, size = 3)
  for (bad in list(0, 1.5, NA, "2", c(1, 2)))
    expect_error(icfrail(icf_formula, data = d, iter = 50, threads = bad,
                         quiet = TRUE),
                 "'threads'")
  fits <- lapply(c(1L, 3L), function(t)
    icfrail(icf_formula, data = d, chains = 1, iter = 300, seed = 4,
            threads = t, quiet = TRUE))
  expect_identical(icf_draws_of(fits[[2]]), icf_draws_of(fits[[1]]))
})

test_that("a process forked after a threaded chain runs its own chain to the end", {
  skip_on_os("windows")
  inputs <- thr_grid(mhfr_fixture(clussize = rep(4L, 500L), seed = 3L), 60L)
  first <- thr_run("mhfr_", inputs, 4L)
  job <- parallel::mcparallel(thr_run("mhfr_", inputs, 4L), silent = TRUE)
  got <- parallel::mccollect(job, wait = FALSE, timeout = 30)
  if (is.null(got)) tools::pskill(job$pid)
  expect_false(is.null(got))
  same <- c("res", "seed", "threads", "threaded")
  expect_identical(got[[1]][same], first[same])
})

test_that("chains on the workers of a cluster plan, with threads, are the sequential fit", {
  skip_on_cran()
  d <- icf_sim(nclus = 100, size = 4)
  seq_fit <- icfrail(icf_formula, data = d, chains = 2, iter = 300, seed = 8,
                     quiet = TRUE)
  old <- future::plan(future::cluster, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  par_fit <- icfrail(icf_formula, data = d, chains = 2, iter = 300, seed = 8,
                     threads = 2, quiet = TRUE)
  expect_identical(icf_draws_of(par_fit), icf_draws_of(seq_fit))
})

test_that("the clusters' chunks cover every observation once, each closed as soon as it is large enough", {
  info <- load_probe("kestrel")
  on.exit(unload_probe(info))
  chunks <- function(size, nobs = sum(pmax(size, 0L))) {
    nc <- length(size)
    r <- .C("clusterchunks_", as.integer(size), nc, as.integer(nobs),
            nchunk = integer(1), first_cluster = double(max(nc, 1L)),
            first_obs = double(max(nc, 1L)), end_cluster = double(max(nc, 1L)),
            end_obs = double(max(nc, 1L)), PACKAGE = info[["name"]])
    k <- seq_len(r$nchunk)
    # Each chunk ends where the next starts: no cluster or observation is
    # left out or taken twice between them.
    expect_identical(r$end_cluster[k][-r$nchunk], r$first_cluster[k][-1L])
    expect_identical(r$end_obs[k][-r$nchunk], r$first_obs[k][-1L])
    list(nchunk = r$nchunk, cl = c(r$first_cluster[k], r$end_cluster[r$nchunk]),
         obs = c(r$first_obs[k], r$end_obs[r$nchunk]))
  }
  cases <- list(
    fours = rep(4L, 700L),
    ones = rep(1L, 600L),
    large = c(1300L, 700L, 1100L, 0L, 5L),
    empty_and_negative = c(0L, -2L, 3L, 0L),
    fewer_than_nobs = list(size = rep(3L, 500L), nobs = 1600L),
    many = rep(c(1L, 2L), 300000L))
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    if (!is.list(cs)) cs <- list(size = cs, nobs = sum(pmax(cs, 0L)))
    size <- pmax(cs$size, 0L)
    nc <- length(size)
    got <- chunks(cs$size, cs$nobs)
    starts <- c(0, cumsum(size))
    most_obs <- max(1024, floor(cs$nobs / 2000) + 1)
    most_cl <- max(256, floor(nc / 2000) + 1)
    # Chunks starting in the last eight quarter-chunks of observations
    # close at a quarter of the limits.
    tail_from <- cs$nobs - 8 * (most_obs %/% 4)
    expect_true(got$nchunk <= 4096, label = nm)
    # Runs of whole clusters from the first to the last, observation ranges
    # from 0 to nobs, each starting where its first cluster's observations do.
    expect_identical(got$cl[c(1, got$nchunk + 1)], c(0, nc), label = nm)
    expect_true(all(diff(got$cl) > 0), label = nm)
    expect_identical(got$obs[c(1, got$nchunk + 1)], c(0, cs$nobs), label = nm)
    inner <- got$cl[-c(1, got$nchunk + 1)]
    expect_identical(got$obs[-c(1, got$nchunk + 1)], pmin(starts[inner + 1], cs$nobs),
                     label = nm)
    # Every chunk but the last has reached a limit, and only with its last
    # cluster.
    closed <- vapply(seq_len(got$nchunk - 1L), function(k) {
      cl <- (got$cl[k] + 1):got$cl[k + 1]
      q <- if (starts[cl[1]] >= tail_from) 4 else 1
      full <- function(m)
        sum(size[cl[seq_len(m)]]) >= most_obs %/% q || m >= most_cl %/% q
      full(length(cl)) && !full(length(cl) - 1L)
    }, logical(1))
    expect_true(all(closed), label = nm)
  }
})

test_that("threads are capped by the cores and 'auto' follows data size and the chains per host", {
  ns <- asNamespace("icfrail")
  here <- Sys.info()[["nodename"]]
  cases <- list(
    # asked, observations, placement, cores, expected
    list(4L, 576, NULL, 2L, 2L),
    list(3L, 576, NULL, 16L, 3L),
    list("auto", 576, NULL, 16L, 2L),
    list("auto", 20000, NULL, 16L, 8L),
    list("auto", 20000, list(host = here, concurrent = 4L), 16L, 4L),
    list("auto", 20000, list(host = "elsewhere", concurrent = 4L), 6L, 6L),
    list("auto", 100, list(host = here, concurrent = 8L), 4L, 1L))
  for (cs in cases)
    expect_identical(ns$icf_chain_threads(cs[[1]], cs[[2]], cs[[3]], cores = cs[[4]]),
                     cs[[5]], label = paste(deparse(cs[1:4]), collapse = ""))
  # The cores of this process, whatever future's guard of its workers
  # (mc.cores = 1) says.
  free <- withr::with_options(list(mc.cores = NULL), ns$icf_process_cores())
  guarded <- withr::with_options(list(mc.cores = 1L), ns$icf_process_cores())
  expect_identical(guarded, free)
  expect_true(free >= 1L && free <= parallelly::availableCores(methods = "nproc"))
})

test_that("the fit records and summary prints the threads each chain had", {
  d <- icf_sim(nclus = 300, size = 3)
  fit <- icfrail(icf_formula, data = d, chains = 2, iter = 200, seed = 4,
                 threads = "auto", quiet = TRUE)
  expect_identical(fit$settings$threads, "auto")
  th <- vapply(fit$chains, function(ch) ch$threads[["used"]], 0)
  expect_identical(th, rep(min(2, thr_cores()), 2))
  share <- vapply(fit$chains, function(ch) ch$threads[["share"]], 0)
  expect_true(all(share >= 0 & share <= 1))
  out <- capture.output(print(summary(fit)))
  expect_true(any(grepl(sprintf("^Threads per chain: %d, %d", th[1], th[2]), out)))
  expect_error(icfrail(icf_formula, data = d, threads = "many"), "'threads'.*\"auto\"")
})
