# Fixtures for the tests of predict(), plot() and the cluster log
# likelihoods: tiny clustered interval-censored data with a numeric
# covariate far from zero (so that centring and scaling matter) and a
# three-level factor, fitted once per test run with each frailty model, and
# the model's quantities for one draw rebuilt through the libraries'
# exported routines.

res_data <- function() {
  set.seed(11)
  nclus <- 24L
  sizes <- rep(1:4, length.out = nclus)
  id <- rep(seq_len(nclus), sizes)
  n <- length(id)
  x <- rnorm(n, 50, 10)
  g <- factor(sample(c("a", "b", "c"), n, TRUE))
  b <- rnorm(nclus, 0, 0.8)
  t <- rexp(n, exp(0.04 * (x - 50) + 0.5 * (g == "b") - 0.5 * (g == "c") +
                     b[id]) / 3)
  left <- pmin(floor(t), 8)
  right <- ifelse(t > 8, NA, left + 1)
  # Rows in an order that is not the clusters': the fit sorts them.
  o <- sample.int(n)
  data.frame(left = left, right = right, x = x, g = g, id = id)[o, ]
}

res_fit <- local({
  cache <- list()
  function(frailty = c("lognormal", "grid"), keep_frailties = TRUE) {
    frailty <- match.arg(frailty)
    key <- paste(frailty, keep_frailties)
    if (is.null(cache[[key]]))
      cache[[key]] <<- icfrail(
        Surv(left, right, type = "interval2") ~ x + g + cluster(id),
        data = res_data(), frailty = frailty, chains = 2, iter = 400,
        seed = 5, quiet = TRUE, keep_frailties = keep_frailties)
    cache[[key]]
  }
})

# A fit whose frailty spread is replaced by 'sigma' in every draw.
res_with_sigma <- function(fit, sigma) {
  fit$chains <- lapply(fit$chains, function(ch) {
    ch$sigma[] <- sigma
    ch
  })
  fit
}

# Draws of one block, chains stacked in order.
res_draws <- function(fit, name) {
  parts <- lapply(fit$chains, `[[`, name)
  if (is.matrix(parts[[1L]])) do.call(rbind, parts) else unlist(parts)
}

res_lib <- function(fit) if (fit$frailty == "grid") "kestrel" else "harrier"

# The component curves evaluated from their definition: log-normal
# 1 - Phi((log t - mu_k) / s) and the Weibull anchor
# exp(-exp((log t - mu) / scale)), draw d's anchor where the fit has anchor
# draws (the default sampler's), the fitted one otherwise.
res_components <- function(fit, t, d = NULL) {
  comp <- fit$components
  t <- t / comp$time_scale   # the curves are of t / time_scale
  ln <- sapply(comp$mu, function(m) 1 - pnorm((log(t) - m) / comp$s))
  w <- comp$weibull
  if (!is.null(d) && !is.null(fit$chains[[1L]]$anchor_mu))
    w <- c(mu = res_draws(fit, "anchor_mu")[d], scale = res_draws(fit, "anchor_scale")[d])
  cbind(matrix(ln, length(t)), exp(-exp((log(t) - w[["mu"]]) / w[["scale"]])))
}

# Baseline survival at the times 'left' and 'right' for draw d, through the
# library's phiupdate_, thetaupdate_ and gamupdate_, with the weights gam.
res_lib_baseline <- function(fit, d, left, right = left) {
  lib <- res_lib(fit)
  comp <- fit$components
  phi <- .C("phiupdate_", res_draws(fit, "phiraw")[d, ], comp$phitrans,
            comp$wbasis, comp$phimean, comp$ncoef, comp$nweight,
            phi = double(comp$ncoef), PACKAGE = lib)$phi
  theta <- .C("thetaupdate_", phi, comp$wbasis, comp$ncoef, comp$nweight,
              theta = double(comp$nweight), PACKAGE = lib)$theta
  bl <- res_components(fit, left, d)
  br <- res_components(fit, right, d)
  ksi <- res_draws(fit, "ksi")[d]
  s <- .C("gamupdate_", theta, ksi, bl, br, comp$nweight, comp$ncomp,
          length(left), l = double(length(left)), r = double(length(left)),
          PACKAGE = lib)
  list(left = s$l, right = s$r, gam = c(ksi * theta, 1 - ksi))
}

# The grid distribution of draw d through kestrel: masses, moments.
res_lib_grid <- function(fit, d) {
  g <- fit$grid
  phifr <- .C("phifrupdate_", res_draws(fit, "phifrraw")[d, ], g$phifrtrans,
              g$wbasisfr, g$phifrmean, g$ncoeffr, g$ngrid,
              phifr = double(g$ncoeffr), PACKAGE = "kestrel")$phifr
  thetafr <- .C("thetafrupdate_", phifr, g$wbasisfr, g$ncoeffr, g$ngrid,
                t = double(g$ngrid), PACKAGE = "kestrel")$t
  mom <- .C("momentupdate_", g$frgrid, g$ngrid, thetafr, m = 0, v = 0,
            PACKAGE = "kestrel")
  list(thetafr = thetafr, frmean = mom$m, frsd = sqrt(mom$v))
}

# kestrel's density of frailties f under draw d's grid distribution.
res_lib_frdens <- function(fit, grid, f) {
  .C("f0bsupdate_", as.double(f), grid$thetafr, length(f), fit$grid$ngrid,
     fit$grid$frgrid[2] - fit$grid$frgrid[1], d = double(length(f)),
     PACKAGE = "kestrel")$d
}

# log p_j of the observations 'j' of the fit's data at frailty term b, for
# draw d, through gamupdate_, survfunc1_ and lpostfthet_.
lib_loglik <- function(fit, d, j, b) {
  lib <- res_lib(fit)
  s0 <- res_lib_baseline(fit, d, fit$data$left[j], fit$data$right[j])
  eta <- drop(fit$data$xs[j, , drop = FALSE] %*% res_draws(fit, "beta_scaled")[d, ])
  name <- if (lib == "kestrel") "survfunc1_" else "survfunc_"
  s <- .C(name, eta, length(j), s0$left, s0$right, l = double(length(j)),
          r = double(length(j)), PACKAGE = lib)
  .C("lpostfthet_", rep(b, length(j)), length(j), s$l, s$r,
     ll = double(length(j)), PACKAGE = lib)$ll
}
