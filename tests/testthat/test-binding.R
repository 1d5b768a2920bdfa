# Symbol binding and export lists.  Both libraries export routines of the
# same name with different argument lists (fthetxupdate_, f0bsupdate_,
# lpfrupdate_, logpostfr_, survfunc_); when R loads both with
# local = FALSE, every call inside a library must still reach that
# library's own code, and each library must keep its own generator.

exports <- list(
  kestrel = c(rndstart_ = 0, rndend_ = 0, normrnd_ = 0, poisrnd_ = 2,
              betarnd_ = 3, betarnd2_ = 2, normcdf_ = 4, gammarnd_ = 3,
              init_random_seed_ = 0, uniformseed_ = 1,
              standbase_ = 5, standbasex_ = 5, phiupdate_ = 7,
              phifrupdate_ = 7, thetaupdate_ = 5, thetafrupdate_ = 5,
              survfunc_ = 8, survfunc1_ = 6,
              gamupdate_ = 9, logpostfr_ = 13, lpostfthet_ = 5,
              lptauupdate_ = 6, lptaufrupdate_ = 6, lpksiupdate_ = 2,
              lpfrupdate_ = 7, quadupdate_ = 4, quadfrupdate_ = 4,
              momentupdate_ = 5, f0bsupdate_ = 6, fthetxupdate_ = 8,
              mhfr_ = 52),
  harrier = c(rndstart_ = 0, rndend_ = 0, normrnd_ = 0, poisrnd_ = 2,
              betarnd_ = 3, betarnd2_ = 2, normcdf_ = 4, gammarnd_ = 3,
              uniformseed_ = 1,
              standbase_ = 5, thetaupdate_ = 5, phiupdate_ = 7,
              survfunc_ = 6, lpostfthet_ = 5, quadupdate_ = 4,
              lptauupdate_ = 6, lpksiupdate_ = 2, gamupdate_ = 9,
              fthetxupdate_ = 5, f0bsupdate_ = 4, lpfrupdate_ = 5,
              logpostfr_ = 11,
              mhfrln_ = 39))

# --- export lists and registration ------------------------------------------

test_that("each installed library exports exactly its routines", {
  nm <- Sys.which("nm")
  skip_if(!nzchar(nm), "nm is not available")
  for (lib in names(exports)) {
    out <- without_preload(system2(nm, c("-D", "--defined-only",
                                         shQuote(icfrail_library(lib))),
                                   stdout = TRUE))
    syms <- vapply(strsplit(trimws(out), "[[:space:]]+"),
                   function(f) f[length(f)], character(1))
    expect_setequal(syms, c(names(exports[[lib]]), paste0("R_init_", lib)))
  }
})

test_that("the version scripts list the same routines", {
  src <- icf_source_dir()
  skip_if(!nzchar(src), "package sources not available")
  for (lib in names(exports)) {
    map <- readLines(file.path(src, "src", lib, paste0(lib, ".map")))
    map <- gsub("/\\*.*?\\*/", "", paste(map, collapse = " "))
    global <- sub(".*global:(.*)local:.*", "\\1", map)
    syms <- trimws(strsplit(global, ";")[[1]])
    expect_setequal(syms[nzchar(syms)],
                    c(names(exports[[lib]]), paste0("R_init_", lib)))
  }
})

test_that("every export is registered with R under its own name and arity", {
  for (lib in names(exports)) {
    reg <- getDLLRegisteredRoutines(lib)$.C
    got <- vapply(reg, function(r) r$numParameters, numeric(1))
    names(got) <- vapply(reg, function(r) r$name, character(1))
    want <- exports[[lib]]
    expect_identical(got[order(names(got))], want[order(names(want))], label = lib)
  }
  expect_false(is.loaded("init_random_seed_", PACKAGE = "harrier"))
  expect_false(is.loaded("mhfr_", PACKAGE = "harrier"))
  expect_false(is.loaded("mhfrln_", PACKAGE = "kestrel"))
})

# --- a small data set for both samplers ---------------------------------------

# Eight clusters of three observations, one covariate, event times inspected
# at times 0 to 4 (right-censored after 4).  The baseline has three
# exponential components with weights and a fourth one; the frailty grid of
# kestrel is -6 to 6 by 0.1 with five hat functions (rows sum to one).
sampler_fixture <- function() {
  set.seed(101)
  nclus <- 8L
  m <- 3L
  nobs <- nclus * m
  x <- matrix(rnorm(nobs), nobs, 1)
  b <- rnorm(nclus, 0, 0.5)
  t <- rexp(nobs, exp(0.7 * x[, 1] + rep(b, each = m)) / 2)
  left <- pmin(floor(t), 4)
  right <- ifelse(t > 4, Inf, left + 1)
  means <- c(0.5, 1.5, 4, 2)
  surv <- function(tt) outer(tt, means, function(a, mu) exp(-a / mu))
  k <- 3L
  frgrid <- (seq_len(121) - 61) / 10
  knots <- seq(-6, 6, by = 3)
  list(nclus = nclus, nobs = nobs, clussize = rep(m, nclus),
       xmat = x, ncov = 1L, beta = 0.3,
       ncoef = k, nweight = k, ncomp = k + 1L,
       phiraw = c(0.2, -0.1, 0), phitrans = diag(k), phimean = numeric(k),
       wbasis = diag(k), penmat = crossprod(diff(diag(k))),
       basleft = surv(left), basright = surv(right),
       ksilogit = 0.5, logsigma = log(0.5), tau = 1,
       frail_grid = round(b * 10) / 10, frail_ln = b,
       ngrid = 121L, frgrid = frgrid, ncoeffr = length(knots),
       wbasisfr = pmax(0, 1 - abs(outer(frgrid, knots, "-")) / 3),
       phifrraw = -knots^2 / 2, phifrtrans = diag(length(knots)),
       phifrmean = numeric(length(knots)),
       penmatfr = crossprod(diff(diag(length(knots)), differences = 2)),
       taufr = 1, niter = 150L, isave = c(seq(10L, 150L, by = 10L), 0L))
}

mhfrln_args <- function(f) {
  nsave <- length(f$isave) - 1L
  list(f$niter, f$isave, length(f$isave), f$phiraw, f$phitrans, f$ncoef,
       f$phimean, f$wbasis, f$nweight, f$ncomp, f$ksilogit, f$logsigma,
       f$nclus, f$frail_ln, f$clussize, f$nobs, f$basleft, f$basright,
       f$xmat, f$ncov, f$beta, f$penmat, f$tau,
       phirawchain = double(f$ncoef * nsave), phirawstep = double(f$ncoef * f$niter),
       phirawacc = integer(f$ncoef), tauchain = double(nsave),
       ksichain = double(nsave), ksistep = double(f$niter), ksiacc = integer(1),
       betachain = double(f$ncov * nsave), betastep = double(f$ncov * f$niter),
       betaacc = integer(f$ncov), sigmachain = double(nsave),
       sigmastep = double(f$niter), sigmaacc = integer(1),
       frailchain = double(f$nclus * nsave), frailstep = double(f$nclus * f$niter),
       frailacc = integer(f$nclus))
}

mhfr_args <- function(f) {
  nsave <- length(f$isave) - 1L
  list(f$niter, f$isave, length(f$isave), f$phiraw, f$phitrans, f$ncoef,
       f$phimean, f$wbasis, f$nweight, f$ncomp, f$taufr, f$ksilogit,
       f$logsigma, f$ncoeffr, f$phifrtrans, f$phifrraw, f$phifrmean,
       f$wbasisfr, f$ngrid, f$nclus, f$frail_grid, f$frgrid, f$clussize,
       f$nobs, f$basleft, f$basright, f$xmat, f$ncov, f$beta, f$penmat,
       f$penmatfr, f$tau,
       phirawchain = double(f$ncoef * nsave), phirawstep = double(f$ncoef * f$niter),
       phirawacc = integer(f$ncoef), tauchain = double(nsave),
       ksichain = double(nsave), ksistep = double(f$niter), ksiacc = integer(1),
       betachain = double(f$ncov * nsave), betastep = double(f$ncov * f$niter),
       betaacc = integer(f$ncov), sigmachain = double(nsave),
       sigmastep = double(f$niter), sigmaacc = integer(1),
       phifrrawchain = double(f$ncoeffr * nsave), phifrrawacc = integer(f$ncoeffr),
       phifrrawstep = double(f$ncoeffr * f$niter), taufrchain = double(nsave),
       frailchain = double(f$nclus * nsave), frailstep = double(f$nclus * f$niter),
       frailacc = integer(f$nclus))
}

# One chain with a fixed R seed; the console lines and every result array.
run_chain <- function(routine, args, dll) {
  set.seed(2024)
  printed <- capture.output(res <- do.call(.C, c(list(routine), args,
                                                 list(PACKAGE = dll))))
  list(printed = printed, res = res[nzchar(names(res))])
}

# A fresh copy of an installed library (a new file, so a fresh generator).
load_copy <- function(lib, local) {
  copy <- tempfile(paste0(lib, "_copy_"), fileext = .Platform$dynlib.ext)
  file.copy(icfrail_library(lib), copy)
  dyn.load(copy, local = local)
}

# Calls of the routines whose names both libraries export.
own_routines <- function(k, h) {
  list(
    k_fthetx = .C("fthetxupdate_", c(1, 2, -1), 0.5, 2, 3, 3L, c(2L, 0L, 1L),
                  3L, out = double(3), PACKAGE = k)$out,
    h_fthetx = .C("fthetxupdate_", c(1, 2, -1), 3L, c(2L, 0L, 1L), 4L,
                  out = rep(-9, 4), PACKAGE = h)$out,
    k_f0bs = .C("f0bsupdate_", c(0, 0.1, -6.5), seq_len(121) / 1000, 3L, 121L,
                0.1, out = double(3), PACKAGE = k)$out,
    h_f0bs = .C("f0bsupdate_", c(1, -2), 2L, 2, out = double(2), PACKAGE = h)$out,
    k_logpost = .C("logpostfr_", 0, 0.8, 0.3, 0, 0, 0, 0, 0, 1L, 1, 1L, 1L,
                   out = double(1), PACKAGE = k)$out,
    h_logpost = .C("logpostfr_", 0, 0.8, 0.3, 0, 0, -0.25, 1L, 1, 1L, 1L,
                   out = double(1), PACKAGE = h)$out)
}

expected_own <- list(k_fthetx = c(0.75, 0.75, -2.25), h_fthetx = c(1, 1, -1, -9),
                     k_f0bs = c(61, 62, 1) / 100, h_f0bs = c(-0.125, -0.5),
                     k_logpost = log(0.5), h_logpost = log(0.5) - 0.25)

test_that("loaded globally in either order, each library calls its own routines", {
  f <- sampler_fixture()
  # Reference: fresh copies loaded locally.
  k <- load_copy("kestrel", local = TRUE)
  h <- load_copy("harrier", local = TRUE)
  ref_k <- run_chain("mhfr_", mhfr_args(f), k[["name"]])
  ref_h <- run_chain("mhfrln_", mhfrln_args(f), h[["name"]])
  dyn.unload(k[["path"]])
  dyn.unload(h[["path"]])
  expect_identical(ref_k$printed[1], "Likelihood at the start: ")
  expect_identical(ref_h$printed[c(1, 3, 5)],
                   c("Likelihood at the start: ", "coeff_cur:",
                     "Likelihood at the start: "))
  expect_true(all(is.finite(ref_h$res$frailchain)))

  for (first in c("kestrel", "harrier")) {
    second <- setdiff(c("kestrel", "harrier"), first)
    dll <- list()
    dll[[first]] <- load_copy(first, local = FALSE)
    dll[[second]] <- load_copy(second, local = FALSE)
    kn <- dll$kestrel[["name"]]
    hn <- dll$harrier[["name"]]
    expect_identical(own_routines(kn, hn), expected_own, label = paste(first, "first"))
    # Whole chains: the generators start at load and every internal call
    # must reach the library's own routine for the chain to come out the same.
    expect_identical(run_chain("mhfr_", mhfr_args(f), kn), ref_k,
                     label = paste("mhfr_,", first, "loaded first"))
    expect_identical(run_chain("mhfrln_", mhfrln_args(f), hn), ref_h,
                     label = paste("mhfrln_,", first, "loaded first"))
    dyn.unload(dll[[second]][["path"]])
    dyn.unload(dll[[first]][["path"]])
  }
})

test_that("loaded globally in either order, each library's generator is its own", {
  for (first in c("kestrel", "harrier")) {
    second <- setdiff(c("kestrel", "harrier"), first)
    p <- list()
    p[[first]] <- load_probe(first, local = FALSE)
    p[[second]] <- load_probe(second, local = FALSE)
    draws <- probe_unif(p[[first]], 4)
    expect_identical(probe_unif(p[[second]], 4), draws)
    probe_seed_put(p[[second]], 1000 + 37 * (0:11))
    expect_identical(sprintf("%.15g", probe_unif(p[[second]], 1)), "0.722536631276819")
    # The first library's stream goes on from its own fifth draw.
    q <- load_probe(first)
    expect_identical(probe_unif(p[[first]], 2), probe_unif(q, 6)[5:6])
    unload_probe(q)
    unload_probe(p[[second]])
    unload_probe(p[[first]])
  }
})
