# The likelihood forms s^r in two halves, log s once per survival value and
# the exponential once per relative hazard, by the C library's own pow
# arithmetic (src/common/pow_parts.h).  Checked here against R's `^`, which
# calls the C library's pow for every argument below (none is 1, 0 or 2).

pow_args <- function(n, seed) {
  set.seed(seed)
  u <- function() runif(n)
  list(
    likelihood = list(x = u(), y = exp(16 * u() - 8)),
    near_one = list(x = 1 - 2^-(1 + 50 * u()), y = exp(20 * u() - 10)),
    tiny_s = list(x = exp(-exp(8 * u())), y = exp(6 * u() - 3)),
    subnormal_s = list(x = u() * 2^-1030, y = exp(4 * u() - 6)),
    underflow = list(x = u() * 0.1, y = 200 + 800 * u()),
    tiny_r = list(x = u(), y = 2^-(60 + 10 * u())),
    huge_r = list(x = 1 - 2^-40 * u(), y = 2^(50 + 15 * u())),
    above_one = list(x = 1 + 10 * u(), y = exp(8 * u() - 4)),
    specials = list(x = c(0, 1, -0.5, Inf, NaN, 0.5, 0.5, 0.5, 2^-1074),
                    y = c(0.5, 3.5, 1.5, 0.5, 1.5, NaN, Inf, -1.5, 0.5))
  )
}

# How many elements of a and b differ in their bits.
bit_diffs <- function(a, b) {
  sum(colSums(matrix(writeBin(a, raw()), 8) != matrix(writeBin(b, raw()), 8)) > 0)
}

test_that("both halves together give the C library's pow, bit for bit", {
  for (lib in c("kestrel", "harrier")) {
    info <- load_probe(lib)
    for (case in names(args <- pow_args(20000, 11))) {
      a <- args[[case]]
      got <- .C("powparts_", length(a$x), a$x, a$y, out = double(length(a$x)),
                NAOK = TRUE, PACKAGE = info[["name"]])$out
      expect_identical(bit_diffs(got, a$x^a$y), 0L, label = paste(lib, case))
    }
    unload_probe(info)
  }
})

# A fit in a fresh R process with the environment `env`; the form of pow
# that process used and its chains.
pow_fit <- function(env, probe) {
  script <- tempfile(fileext = ".R")
  out <- tempfile(fileext = ".rds")
  on.exit(unlink(c(script, out)))
  writeLines(sprintf(r"--(
    library(icfrail, lib.loc = "%s")
    info <- dyn.load("%s")
    kind <- .C("powkind_", kind = integer(1), PACKAGE = info[["name"]])$kind
    fit <- function(frailty) {
      ch <- icfrail(Surv(left, right, type = "interval2") ~ sex + cluster(id),
                    data = caries, frailty = frailty, chains = 1, iter = 120,
                    seed = 4, quiet = TRUE)$chains[[1]]
      ch[setdiff(names(ch), "seconds")]
    }
    saveRDS(list(kind = kind, lognormal = fit("lognormal"),
                 grid = fit("grid")), "%s")
  )--", dirname(getNamespaceInfo("icfrail", "path")), probe, out), script)
  log <- suppressWarnings(system2(
    file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
    stdout = TRUE, stderr = TRUE, env = env))
  if (!file.exists(out)) stop(paste(log, collapse = "\n"))
  readRDS(out)
}

test_that("chains are the same bits whichever form of pow is in use", {
  skip_on_cran()
  info <- load_probe("harrier")
  on.exit(unload_probe(info))
  probe <- info[["path"]]
  libm <- "ICFRAIL_POW=libm"
  # Told to leave fused multiply-add aside, the C library runs its other
  # forms of exp, log and pow (so the whole fit changes in its last bits),
  # and the likelihood must follow its pow.
  plain <- "GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA"
  runs <- list(here = pow_fit(character(0), probe),
               here_libm = pow_fit(libm, probe),
               plain = pow_fit(plain, probe),
               plain_libm = pow_fit(c(plain, libm), probe))
  expect_identical(runs$here_libm$kind, 0L)
  expect_identical(runs$plain_libm$kind, 0L)
  for (law in c("lognormal", "grid")) {
    expect_identical(runs$here_libm[[law]], runs$here[[law]])
    expect_identical(runs$plain_libm[[law]], runs$plain[[law]])
  }
  if (runs$here$kind == 2L) expect_identical(runs$plain$kind, 1L)
})
