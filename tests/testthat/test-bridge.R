# The bridge to R's generator and distribution functions, called through .C
# as a user calls it.  Each draw routine must give exactly what R's own
# generator gives after the same set.seed(), and leave R's generator exactly
# where R's own draws leave it, inside a rndstart_/rndend_ bracket.

libs <- c("kestrel", "harrier")

# k calls of a bridge routine inside one bracket; returns the draws (if the
# routine has a result argument) and R's generator state after the bracket.
bracket <- function(lib, k, call) {
  .C("rndstart_", PACKAGE = lib)
  x <- vapply(seq_len(k), function(i) call(), numeric(1))
  .C("rndend_", PACKAGE = lib)
  list(x = x, seed = .Random.seed)
}

# R's own draws and state after them.
own <- function(draw) {
  x <- as.double(draw())
  list(x = x, seed = .Random.seed)
}

draw_cases <- list(
  # Poisson: below and above 10 R switches algorithm.
  list(routine = "poisrnd_", par = list(0.5), r = function(k, p) rpois(k, p[[1]])),
  list(routine = "poisrnd_", par = list(37.5), r = function(k, p) rpois(k, p[[1]])),
  # Beta: shapes below and above 1 take different algorithms.
  list(routine = "betarnd_", par = list(0.3, 0.5), r = function(k, p) rbeta(k, p[[1]], p[[2]])),
  list(routine = "betarnd_", par = list(2, 7.5), r = function(k, p) rbeta(k, p[[1]], p[[2]])),
  # Gamma by shape and scale (not rate): shape below 1, at 1, above 1.
  list(routine = "gammarnd_", par = list(0.4, 2), r = function(k, p) rgamma(k, p[[1]], scale = p[[2]])),
  list(routine = "gammarnd_", par = list(1, 0.5), r = function(k, p) rgamma(k, p[[1]], scale = p[[2]])),
  list(routine = "gammarnd_", par = list(3.7, 1000), r = function(k, p) rgamma(k, p[[1]], scale = p[[2]]))
)

for (lib in libs) {
  test_that(paste(lib, "bridge draws equal R's own for the same seed"), {
    k <- 25
    for (cs in draw_cases) {
      lab <- paste(lib, cs$routine, paste(unlist(cs$par), collapse = ","))
      set.seed(20240611)
      got <- bracket(lib, k, function()
        do.call(.C, c(list(cs$routine, out = double(1)), lapply(cs$par, as.double),
                      list(PACKAGE = lib)))$out)
      set.seed(20240611)
      ref <- own(function() cs$r(k, cs$par))
      expect_identical(got$x, ref$x, label = lab)
      expect_identical(got$seed, ref$seed, label = paste(lab, "state"))
    }
  })

  test_that(paste(lib, "normrnd_ advances R's stream by one normal each"), {
    for (k in c(1, 3)) {
      set.seed(7)
      got <- bracket(lib, k, function() {
        expect_length(.C("normrnd_", PACKAGE = lib), 0)
        0
      })
      set.seed(7)
      ref <- own(function() rnorm(k))
      expect_identical(got$seed, ref$seed)
    }
  })

  test_that(paste(lib, "betarnd2_ advances R's stream by one beta draw each"), {
    # The number of uniforms a beta draw uses depends on its shapes (it is a
    # rejection sampler), so the state shows that both shapes reached R.
    for (ab in list(c(0.5, 0.5), c(5, 2), c(0.2, 9))) {
      set.seed(99)
      got <- bracket(lib, 4, function() {
        .C("betarnd2_", ab[1], ab[2], PACKAGE = lib)
        0
      })
      set.seed(99)
      ref <- own(function() rbeta(4, ab[1], ab[2]))
      expect_identical(got$seed, ref$seed, label = paste(lib, ab[1], ab[2]))
    }
  })

  test_that(paste(lib, "normrnd_ and betarnd2_ return R's own draws, betarnd2_ with shapes in order"), {
    # Their draw is the routine's value, which .C cannot see; the probe
    # copies it into an argument.
    p <- load_probe(lib)
    on.exit(unload_probe(p))
    name <- p[["name"]]
    draws <- function(call) {
      .C("rndstart_", PACKAGE = name)
      x <- vapply(1:5, function(i) call(), 0)
      .C("rndend_", PACKAGE = name)
      x
    }
    set.seed(12)
    z <- draws(function() .C("normdraw_", out = 0, PACKAGE = name)$out)
    set.seed(12)
    expect_identical(z, rnorm(5))
    # Shapes on either side of 1 take different algorithms; (a, b) and
    # (b, a) give different draws.
    for (ab in list(c(0.5, 3), c(3, 0.5), c(2.5, 7), c(0.3, 0.8))) {
      set.seed(31)
      x <- draws(function() .C("betadraw2_", ab[1], ab[2], out = 0, PACKAGE = name)$out)
      set.seed(31)
      expect_identical(x, rbeta(5, ab[1], ab[2]), label = paste(lib, ab[1], ab[2]))
    }
  })

  test_that(paste(lib, "bridge draws follow R's current generator kind"), {
    old <- RNGkind()
    on.exit(RNGkind(old[1], old[2], old[3]))
    RNGkind("L'Ecuyer-CMRG", "Inversion", "Rejection")
    set.seed(3)
    got <- bracket(lib, 10, function()
      .C("gammarnd_", out = double(1), 2.5, 0.1, PACKAGE = lib)$out)
    set.seed(3)
    ref <- own(function() rgamma(10, 2.5, scale = 0.1))
    expect_identical(got, ref)
  })

  test_that(paste(lib, "normcdf_ is the normal distribution function through its log"), {
    normcdf <- function(x, mu, sd)
      vapply(x, function(xi) .C("normcdf_", out = double(1), xi, mu, sd,
                                NAOK = TRUE, PACKAGE = lib)$out, numeric(1))
    for (ms in list(c(0, 1), c(-3.5, 0.2), c(1e3, 50))) {
      mu <- ms[1]
      sd <- ms[2]
      expect_equal(normcdf(mu, mu, sd), 0.5, tolerance = 1e-15)
      z <- seq(-8, 8, by = 0.05)
      p <- normcdf(mu + sd * z, mu, sd)
      expect_identical(p, exp(pnorm(mu + sd * z, mu, sd, log.p = TRUE)))
      expect_equal(p, pnorm(mu + sd * z, mu, sd), tolerance = 1e-13)
      expect_false(is.unsorted(p))
      expect_true(all(diff(p[z <= 5]) > 0))
    }
    # Towards the ends: 0 and 1 (infinite x passes .C only with NAOK).
    expect_identical(normcdf(c(-Inf, -40, 40, Inf), 0, 1), c(0, 0, 1, 1))
    # It draws nothing, so it needs no bracket.
    set.seed(1)
    before <- .Random.seed
    normcdf(0.3, 0, 1)
    expect_identical(.Random.seed, before)
  })
}
