# The baseline survival curve of the model is a mixture of ncomp = nweight + 1
# fixed component curves with weights gam = (ksi * theta, 1 - ksi):
#
#   components 1..nweight  log-normal, S_k(t) = 1 - Phi((log t - mu_k) / s),
#                          mu_k equally spaced over the range of the log of
#                          the finite positive interval ends and s their
#                          spacing, so that together they can follow any
#                          smooth distribution over the observed times;
#   component ncomp        a Weibull curve fitted to the same intervals
#                          (R/03-anchor.R: a parametric anchor, which also gives
#                          the starting regression coefficients), or with
#                          cure = TRUE the constant 1, so that 1 - ksi is the
#                          fraction that never has the event.
#
# The grid of mu_k is kept within the data on purpose: components far beyond
# the observed times are not identified, and with them the posterior can
# split into modes.
#
# Times enter every component as t / time_scale (below): mu_k, s and
# the Weibull parameters are on the scale of log(t / time_scale), which is
# log t itself for ordinary times (time_scale 1).
#
# The weights theta are the softmax of wbasis phi, with a Gaussian
# difference prior on phi (src/common/baseline_steps.h): penalised
# B-splines, Eilers PHC, Marx BD (1996) Statistical Science 11:89-121, in
# their Bayesian form, Lang S, Brezger A (2004) Journal of Computational and
# Graphical Statistics 13:183-212.

# Location grid and common scale of the log-normal components.
icf_lognormal_grid <- function(left, right, nweight) {
  ends <- c(left, right)
  ends <- ends[is.finite(ends) & ends > 0]
  lo <- log(min(ends))
  hi <- log(max(ends))
  if (hi - lo < 1e-8) {
    # A single distinct time: any spread will do; one unit on the log scale.
    lo <- lo - 0.5
    hi <- hi + 0.5
  }
  list(mu = seq(lo, hi, length.out = nweight), s = (hi - lo) / (nweight - 1))
}

# Values of the component curves at 'times' (a vector): a
# length(times) x ncomp matrix.  Time 0 gives 1 and Inf gives 0 in every
# component through the limits of log, pnorm and exp.
#
# With strata, each stratum has a Weibull anchor of its own
# (comp$strata_weibull, one row per stratum): 'stratum' (one index, or one
# per time) says whose anchor the last column is.
icf_component_surv <- function(times, comp, stratum = NULL) {
  lt <- log(times / (comp$time_scale %||% 1))
  ln <- stats::pnorm(outer(lt, comp$mu, "-") / comp$s, lower.tail = FALSE)
  w <- icf_anchor_of(comp, stratum)
  last <- if (comp$cure) rep(1, length(times))
          else icf_anchor_surv(lt, w$mu, w$scale)
  out <- cbind(ln, last)
  dimnames(out) <- NULL
  out
}

# Densities -dS_k/dt of the component curves at 'times' (a length(times) x
# ncomp matrix), for the hazard h0 = -S0' / S0 of the mixture.  With
# u = log(t / time_scale) a component is a curve C(u) and its density in t
# is -C'(u) e^-u / time_scale; it is formed on the log scale, where t = 0
# (u = -Inf) gives the limit: 0 for a log-normal component; for the Weibull
# anchor, exp((u - mu) / scale - u - exp((u - mu) / scale)) / scale, the
# limit 0, exp(-mu) or Inf as 1 / scale is above, at or below 1.  Infinite
# times give 0.  The cure component is constant: density 0.
icf_component_density <- function(times, comp, stratum = NULL) {
  ts <- comp$time_scale %||% 1
  u <- log(times / ts)
  z <- outer(u, comp$mu, "-") / comp$s
  ln <- exp(stats::dnorm(z, log = TRUE) - log(comp$s) - u) / ts
  ln[!is.finite(u), ] <- 0
  last <- if (comp$cure) rep(0, length(times)) else {
    w <- icf_anchor_of(comp, stratum)
    icf_anchor_density(u, w$mu, w$scale, ts)
  }
  out <- cbind(ln, last)
  dimnames(out) <- NULL
  out
}

# The Weibull anchor at log times u = log(t / time_scale), S_a = exp(-exp(v)),
# v = (u - mu) / scale, and its density in t,
# exp((u - mu) / scale - u - exp(v)) / (scale time_scale), formed as
# exp(a u - mu / scale - log(scale) - exp(v)) with a = 1 / scale - 1 so
# that u = -Inf gives its limit (a u read as 0 where a = 0).  mu and scale
# are recycled along u (one anchor, one per time, or one per row of a
# draws x times matrix u: each draw's own); a matrix u gives a matrix.
icf_anchor_surv <- function(u, mu, scale) exp(-exp((u - mu) / scale))

icf_anchor_density <- function(u, mu, scale, ts) {
  a <- rep_len(1 / scale - 1, length(u))
  au <- a * u
  au[a == 0] <- 0
  v <- (u - mu) / scale
  out <- exp(au - mu / scale - log(scale) - exp(v)) / ts
  out[is.infinite(u) & u > 0] <- 0
  out
}

# The Weibull anchor's mu and scale: the one anchor, or with strata those
# of the strata given (one, or one per time).
icf_anchor_of <- function(comp, stratum = NULL) {
  sw <- comp$strata_weibull
  if (is.null(sw) || comp$cure)
    return(list(mu = comp$weibull[["mu"]], scale = comp$weibull[["scale"]]))
  if (is.null(stratum)) stop("a stratified baseline has an anchor per stratum")
  list(mu = unname(sw[stratum, "mu"]), scale = unname(sw[stratum, "scale"]))
}

# Cubic B-spline basis at x with ncol columns on equally spaced knots over
# the range of x (Cox-de Boor recursion).  The rows sum to one (renormalised
# against rounding): adding a constant to every coefficient then adds the
# same constant to every log weight, which is what the standardisation of
# the coefficients relies on.
icf_bspline <- function(x, ncol, degree = 3L) {
  a <- min(x)
  b <- max(x)
  knots <- c(rep(a, degree), seq(a, b, length.out = ncol - degree + 1L),
             rep(b, degree))
  nk <- length(knots)
  B <- vapply(seq_len(nk - 1L), function(j)
    as.numeric(knots[j] <= x & x < knots[j + 1L]), numeric(length(x)))
  B <- matrix(B, length(x))
  B[x == b, max(which(knots < b))] <- 1
  for (d in seq_len(degree)) {
    nb <- nk - 1L - d
    B <- vapply(seq_len(nb), function(j) {
      w1 <- knots[j + d] - knots[j]
      w2 <- knots[j + d + 1L] - knots[j + 1L]
      up <- if (w1 > 0) (x - knots[j]) / w1 * B[, j] else 0
      down <- if (w2 > 0) (knots[j + d + 1L] - x) / w2 * B[, j + 1L] else 0
      up + down + numeric(length(x))
    }, numeric(length(x)))
    B <- matrix(B, length(x))
  }
  B / rowSums(B)
}

# Penalty D'D for differences of the given order of n coefficients.
icf_diff_penalty <- function(n, order) crossprod(diff(diag(n), differences = order))

# Everything the samplers need for the baseline.  penmat penalises first
# differences: with second differences a linear trend in the coefficients
# would go unpenalised, and the likelihood stays bounded along it, so the
# posterior would be improper.
#
# With strata (each row's stratum index in 'stratum'), the log-normal
# components and the penalty are shared, and each stratum's anchor is the
# Weibull curve of its own rows under the pooled fit's coefficients and
# frailty spread (icf_stratum_anchors): a stratum whose hazard rises while
# another's falls is not left to bend one pooled curve with the log-normal
# components alone.
icf_baseline <- function(left, right, xs, membership, control,
                         stratum = NULL, entry = NULL) {
  time_scale <- icf_time_scale(left, right)
  left <- left / time_scale
  right <- right / time_scale
  grid <- icf_lognormal_grid(left, right, control$nweight)
  wb <- icf_weibull_start(left, right, xs, membership, control$anchor,
                          if (!is.null(entry)) entry / time_scale)
  comp <- list(mu = grid$mu, s = grid$s, time_scale = time_scale,
               cure = control$cure,
               weibull = if (control$cure) NULL
                         else c(mu = wb$mu, scale = wb$scale),
               strata_weibull = if (!control$cure && !is.null(stratum))
                 icf_stratum_anchors(left, right, xs, membership, wb, stratum,
                                     if (!is.null(entry)) entry / time_scale),
               anchor = control$anchor,
               nweight = control$nweight, ncomp = control$nweight + 1L,
               ncoef = control$ncoef)
  comp$wbasis <- icf_bspline(seq_len(control$nweight), control$ncoef)
  comp$penmat <- icf_diff_penalty(control$ncoef, 1L)
  comp$phitrans <- diag(control$ncoef)
  comp$phimean <- numeric(control$ncoef)
  list(components = comp, beta_start = wb$beta, anchor = wb)
}

# Component values at both interval ends, and at the entry times under
# delayed entry (basentry, NULL without); refuses intervals on which every
# component has the same value at both ends (their likelihood would be
# zero whatever the weights).
icf_component_ends <- function(left, right, comp, ids, stratum = NULL,
                               entry = NULL) {
  basleft <- icf_component_surv(left, comp, stratum)
  basright <- icf_component_surv(right, comp, stratum)
  icf_stop_rows(rowSums(basleft > basright) == 0L, ids, "formula",
                paste("intervals too narrow for the baseline components",
                      "to tell their ends apart"))
  list(basleft = basleft, basright = basright,
       basentry = if (!is.null(entry)) icf_component_surv(entry, comp, stratum))
}

# The unit of time.  The model is the same in every unit: the baseline's
# log-normal components sit on a grid over the log of the interval ends and
# the Weibull anchor is equivariant, so a change of unit only shifts the
# baseline along log time.  The fitting routines are another matter:
# survreg's compiled code was seen to fail, and to leave R's memory
# corrupted, on times of order 1e-265, and optim's steps and tolerances
# assume parameters of moderate size.  So the baseline is built on times
# divided by 'time_scale', a power of two chosen so that the middle of the
# finite positive interval ends (on the log scale) lies within
# [2^-32, 2^32].  Dividing by a power of two is exact, so the components
# evaluated at t / time_scale (icf_component_surv) have the same bits
# wherever they are evaluated, and data whose unit differs by a factor
# 2^(64 k) give fits with the same bits.  Ordinary times have time_scale 1
# and are not touched at all.
icf_time_scale <- function(left, right) {
  ends <- c(left, right)
  ends <- ends[is.finite(ends) & ends > 0]
  if (length(ends) == 0L) return(1)
  middle <- (log2(min(ends)) + log2(max(ends))) / 2
  k <- 64 * round(middle / 64)
  # 2^k must itself be a finite double (2^-1074 .. 2^1023).
  while (k > 1023) k <- k - 64
  while (k < -1074) k <- k + 64
  2^k
}
