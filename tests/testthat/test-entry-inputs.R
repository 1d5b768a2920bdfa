# Malformed inputs of the front-end entries: every count, length, save list
# and cluster partition that does not match is an R error naming the input
# (and its expected length), before any chain reads an array.  The sanitizer
# run of the suite (tests/sanitize.sh) checks that none of these calls reads
# or writes outside an R vector.

entry_fixture <- function(sampler) {
  cs <- entry_cases()[[if (sampler == "mhfr_") "grid_default" else "lognormal_default"]]
  entry_inputs(sampler, cs$args)
}

# Each case: an edit of the inputs, the samplers it applies to, and the
# error expected (fixed text).  nobs = 12, ncomp = 4, nclus = 3, ncoef = 3,
# ncov = 1 in both fixtures; niter = 40, nsave = 13 (grid), 10 and 9
# (log-normal); the grid has ngrid = 9 points and ncoeffr = 4 coefficients.
both <- c("mhfr_", "mhfrln_")
bad_entry_inputs <- list(
  list("huge nobs", both, function(i) replace(i, "nobs", list(100000000L)),
       "'basleft' has length 48, not 400000000 (nobs * ncomp)"),
  list("huge ncomp", both, function(i) replace(i, "ncomp", list(1000000L)),
       "'basleft' has length 48, not 12000000 (nobs * ncomp)"),
  list("empty frailties", both, function(i) replace(i, "frail", list(numeric(0))),
       "'frail' has length 0, not 3 (nclus)"),
  list("one frailty too many", both, function(i) replace(i, "frail", list(c(i$frail, 0))),
       "'frail' has length 4, not 3 (nclus)"),
  list("short xmat", both, function(i) replace(i, "xmat", list(i$xmat[-1])),
       "'xmat' has length 11, not 12 (nobs * ncov)"),
  list("beta longer than ncov", both, function(i) replace(i, "beta", list(c(i$beta, 1))),
       "'beta' has length 2, not 1 (ncov)"),
  list("short phitrans", both, function(i) replace(i, "phitrans", list(i$phitrans[1:4])),
       "'phitrans' has length 4, not 9 (ncoef * ncoef)"),
  list("short wbasis", both, function(i) replace(i, "wbasis", list(i$wbasis[-1])),
       "'wbasis' has length 8, not 9 (nweight * ncoef)"),
  list("short penmat", both, function(i) replace(i, "penmat", list(numeric(0))),
       "'penmat' has length 0, not 9 (ncoef * ncoef)"),
  list("empty tau", both, function(i) replace(i, "tau", list(numeric(0))),
       "'tau' has length 0, not 1"),
  list("empty logsigma", both, function(i) replace(i, "logsigma", list(numeric(0))),
       "'logsigma' has length 0, not 1"),
  list("two ksilogit", both, function(i) replace(i, "ksilogit", list(c(0, 0))),
       "'ksilogit' has length 2, not 1"),
  list("niter 0", both, function(i) replace(i, c("niter", "nsave"), list(0L, 0L)),
       "'niter' is 0; it must be at least 1"),
  list("niter negative", both, function(i) replace(i, c("niter", "nsave"), list(-5L, 0L)),
       "'niter' is -5; it must be at least 1"),
  list("niter NA", both, function(i) replace(i, "niter", list(NA_integer_)),
       "'niter' is NA; it must be at least 1"),
  list("niter double", both, function(i) replace(i, "niter", list(40)),
       "'niter' must be one integer"),
  list("nsave negative", both, function(i) replace(i, "nsave", list(-1L)),
       "'nsave' is -1; it must be at least 0"),
  list("nsave beyond isave", both, function(i) replace(i, "nsave", list(length(i$isave) + 1L)),
       "'isave' has length"),
  list("isave with iteration 1", both, function(i) replace(i, "isave", list(c(1L, i$isave[-1]))),
       "'isave' must list nsave ="),
  list("isave beyond niter", both,
       function(i) replace(i, "isave", list(c(i$isave[seq_len(i$nsave - 1L)], i$niter + 1L))),
       "within 2..niter"),
  list("isave not rising", both, function(i) replace(i, "isave", list(rev(i$isave))),
       "entry 1 does not"),
  list("clusters short of nobs", both, function(i) replace(i, "clussize", list(i$clussize - c(1L, 0L, 0L))),
       "'clussize' adds up to 11, not nobs = 12"),
  list("clusters beyond nobs", both, function(i) replace(i, "clussize", list(i$clussize + c(0L, 0L, 5L))),
       "'clussize' adds up to 17, not nobs = 12"),
  list("negative cluster size", both,
       function(i) replace(i, "clussize", list(i$clussize + c(-4L, 0L, 4L) * (i$clussize[1] + 1L))),
       "'clussize' must hold sizes of 0 or more; entry 1 does not"),
  list("NA cluster size", both, function(i) replace(i, "clussize", list(c(NA, i$clussize[-1]))),
       "entry 1 does not"),
  list("clussize double", both, function(i) replace(i, "clussize", list(as.double(i$clussize))),
       "'clussize' must be integer"),
  list("inputs not a list", both, function(i) unlist(i),
       "sampler inputs must be a named list"),
  list("empty taufr", "mhfr_", function(i) replace(i, "taufr", list(numeric(0))),
       "'taufr' has length 0, not 1"),
  list("short frgrid", "mhfr_", function(i) replace(i, "frgrid", list(i$frgrid[-1])),
       "'frgrid' has length"),
  list("huge ngrid", "mhfr_", function(i) replace(i, "ngrid", list(50000000L)),
       "(ngrid * ncoeffr)"),
  list("empty phifrraw", "mhfr_", function(i) replace(i, "phifrraw", list(numeric(0))),
       "'phifrraw' has length 0, not"),
  list("negative ncoeffr", "mhfr_", function(i) replace(i, "ncoeffr", list(-2L)),
       "'ncoeffr' is -2; it must be at least 0"))

test_that("malformed inputs of the entries are R errors naming the input", {
  for (cs in bad_entry_inputs) for (sampler in cs[[2]]) {
    inputs <- cs[[3]](entry_fixture(sampler))
    expect_error(call_entry(sampler, inputs), cs[[4]], fixed = TRUE,
                 label = paste(sampler, cs[[1]]))
  }
})

test_that("the fixtures of the table are accepted as they are, with empty parts", {
  # The edits above are the only fault of each case: the unedited inputs
  # run, and so do counts of 0 where a model may have none (no covariates,
  # no observations, no saved draw) and a save list with a trailing entry.
  for (sampler in both) {
    i <- entry_fixture(sampler)
    expect_length(call_entry(sampler, i)$sigmachain, i$nsave)
    none <- replace(i, c("ncov", "xmat", "beta"), list(0L, numeric(0), numeric(0)))
    expect_length(call_entry(sampler, none)$betachain, 0L)
    nosave <- replace(i, c("nsave", "isave"), list(0L, integer(0)))
    expect_length(call_entry(sampler, nosave)$sigmachain, 0L)
    empty <- replace(i, c("nobs", "clussize", "basleft", "basright", "xmat"),
                     list(0L, integer(3), numeric(0), numeric(0), numeric(0)))
    expect_length(call_entry(sampler, empty)$frailchain, 3L * i$nsave)
  }
})

test_that("the frailties' cluster derivatives refuse inputs that do not match", {
  f <- function(frail = c(0, 0.5), size = c(2L, 1L), xb = numeric(3),
                sl = c(0.9, 0.8, 0.7), sr = c(0.5, 0.4, 0))
    .Call(icfrail:::H_icf_cluster_derivs$address, frail, size, xb, sl, sr)
  expect_length(f()[[1]], 2L)
  cases <- list(
    list(list(frail = 1L), "'frail' must be double"),
    list(list(size = c(2L, 1L, 0L)), "'clussize' must be integer, one size per cluster (2)"),
    list(list(size = c(2, 1)), "'clussize' must be integer"),
    list(list(size = c(4L, -1L)), "entry 2 does not"),
    list(list(size = c(2L, 2L)), "'xb' has length 3, not 4 (the sum of 'clussize')"),
    list(list(sl = 0.9), "'surv0left' has length 1, not 3"),
    list(list(sr = 1:3), "'surv0right' must be double"))
  for (cs in cases)
    expect_error(do.call(f, cs[[1]]), cs[[2]], fixed = TRUE)
})
