# Model comparison by clusters.  Observations in a cluster share a frailty,
# so they are not exchangeable units for cross-validation; the unit is the
# cluster, and its likelihood given the global parameters of a draw is its
# data's probability with the frailty integrated out:
#
#   L_c = integral of prod_{j in c} p_j(b) over the frailty distribution,
#   p_j(b) = S0(l_j)^exp(eta_j + b) - S0(r_j)^exp(eta_j + b),
#
# the interval probability that the sampler's likelihood is made of.  The
# draws x clusters matrix of log L_c is what loo::loo() and loo::waic()
# take, and LPML = sum_c log CPO_c with CPO_c = 1 / mean_d (1 / L_c^(d)),
# the harmonic-mean identity for the leave-one-cluster-out predictive
# density.
#
# Writing H = -log S0 exp(eta) for a cumulative hazard,
#
#   log p_j(b) = -H_l e^b + log(1 - exp(-(H_r - H_l) e^b)),
#
# which stays accurate where both survival values are tiny and needs no
# special case for an open right end (H_r = Inf gives log 1 = 0).
#
# References: Geisser S, Eddy WF (1979) A predictive approach to model
# selection.  JASA 74:153-160 (CPO); Gelfand AE, Dey DK (1994) Bayesian model
# choice: asymptotics and exact calculations.  JRSS B 56:501-514 (the
# harmonic-mean estimate of CPO, LPML); Watanabe S (2010) JMLR 11:3571-3594
# (WAIC); Vehtari A, Gelman A, Gabry J (2017) Practical Bayesian model
# evaluation using leave-one-out cross-validation and WAIC.  Statistics and
# Computing 27:1413-1432 (PSIS-LOO).

#
# The matrix at the default rule is computed once per fit and kept
# (icf_cached): summary(), lpml(), loo() and waic() all read it.
loglik_clusters <- function(fit, nodes = NULL) {
  if (!inherits(fit, "icfrail")) stop("'fit' must be an icfrail fit", call. = FALSE)
  if (!is.null(nodes)) return(icf_loglik_clusters(fit, nodes))
  icf_cached(fit, "loglik_clusters", icf_loglik_clusters(fit))
}

icf_loglik_clusters <- function(fit, nodes = NULL) {
  cl <- fit$data$cluster
  sigma <- icf_pooled(fit, "sigma")
  nd <- NROW(icf_pooled(fit, "ksi"))
  ll <- matrix(0, nd, fit$nclus)
  # An open right end gives dh = Inf in every draw.
  lay <- icf_cluster_layout(cl, ifelse(is.finite(fit$data$right), 1, Inf))
  rule <- icf_law(fit$frailty)$loglik_rule(fit, sigma, nodes)
  threads <- icf_fit_threads(fit)
  # Draws in blocks, so that the draws x observations matrices of hazards
  # stay small whatever the size of the fit.
  for (block in split(seq_len(nd), ceiling(seq_len(nd) / 256L))) {
    ends <- icf_hazard_ends(fit, block)
    ll[block, ] <- if (is.null(rule))
      icf_cluster_loglik_normal_draws(ends$hl, ends$dh, lay, sigma[block],
                                      threads = threads)
    else icf_cluster_loglik_rule_draws(ends$hl, ends$dh, lay,
                                       rule$b[block, , drop = FALSE],
                                       rule$w[block, , drop = FALSE], threads)
  }
  colnames(ll) <- fit$clusters$labels
  attr(ll, "unit") <- icf_law(fit$frailty)$unit
  attr(ll, "chain_id") <- rep(seq_along(fit$chains),
                              vapply(fit$chains, function(ch) NROW(ch$ksi), 1L))
  ll
}

# Cumulative hazards at the interval ends for the given draws (all by
# default), given the covariates but no frailty: hl = -log S0(l) exp(eta)
# and dh = (log S0(l) - log S0(r)) exp(eta), each draws x observations, in
# the sampler's order of the observations.  S0 is the mixture with the
# draw's weights (each row's stratum's), as gamupdate forms it from the
# component values at the ends.
#
# Under delayed entry every row's probability is conditioned on survival
# to its entry time e, p_j(b) / S0(e)^exp(eta_j + b), which is the same
# p_j(b) with hl the hazard accumulated from e on,
# hl = (log S0(e) - log S0(l)) exp(eta) (0 where e = l), and dh as it
# was: every formula below then holds as it stands.  he is the hazard up to
# entry, -log S0(e) exp(eta) (NULL without delayed entry), for what needs
# the curve from time 0 (pp_check's PIT of a new cluster).
icf_hazard_ends <- function(fit, draws = NULL) {
  if (is.null(draws)) draws <- seq_len(NROW(icf_pooled(fit, "ksi")))
  st <- icf_row_strata(fit)
  s0l <- icf_baseline_at(fit, fit$data$left, st, draws)
  s0r <- icf_baseline_at(fit, fit$data$right, st, draws)
  eta <- icf_linear_predictor(fit, fit$data$xs, draws)
  r <- exp(eta)
  entry <- fit$data$entry
  if (is.null(entry))
    return(list(hl = -log(s0l) * r, dh = (log(s0l) - log(s0r)) * r))
  s0e <- icf_baseline_at(fit, entry, st, draws)
  list(hl = pmax(log(s0e) - log(s0l), 0) * r, dh = (log(s0l) - log(s0r)) * r,
       he = -log(s0e) * r)
}

# log p_j at frailty terms e^b: observations x nodes.
icf_log_interval <- function(hl, dh, eb) {
  -hl * eb + log(-expm1(-dh * eb))
}

# Sums of log p_j over each cluster's observations at frailty terms e^b,
# given as a clusters x nodes matrix (or a vector of nodes shared by every
# cluster).  The -hl e^b parts add up within a cluster before they meet
# e^b, and an open right end adds nothing else, so only the observations
# with a finite dh need a term per node: right-censored observations cost
# one addition per cluster.  'lay' is the grouping of the observations
# (icf_cluster_layout), worked out once for all draws.
icf_cluster_layout <- function(cl, dh) {
  fin <- is.finite(dh)
  list(cl = cl, nc = max(cl), fin = fin, clf = cl[fin],
       withf = sort(unique(cl[fin])))
}

icf_cluster_logf <- function(hsum, dh, lay, eb) {
  dhf <- dh[lay$fin]
  if (is.matrix(eb)) {
    out <- -hsum * eb
    terms <- if (length(dhf))
      log(-expm1(-dhf * eb[lay$clf, , drop = FALSE]))
  } else {
    out <- -outer(hsum, eb)
    terms <- if (length(dhf)) log(-expm1(-outer(dhf, eb)))
  }
  if (length(dhf))
    out[lay$withf, ] <- out[lay$withf, , drop = FALSE] +
      rowsum(terms, lay$clf, reorder = TRUE)
  out
}

# The cluster log likelihoods of one draw for a rule shared by all clusters
# (the grid model): log sum_q w_q prod_j p_j(b_q).
icf_cluster_loglik_rule <- function(hl, dh, lay, b, w) {
  hsum <- rowsum(hl, lay$cl, reorder = TRUE)[, 1L]
  f <- icf_cluster_logf(hsum, dh, lay, exp(b))
  unname(icf_row_logsumexp(f + rep(log(w), each = nrow(f))))
}

# Log-normal model: the integrand prod_j p_j(b) N(b; 0, sigma^2) of each
# cluster is log-concave in b (each p_j is the probability of an interval
# under a location family with a log-concave density) and, through the
# normal, strongly so: log f(b) <= log f(mode) - (b - mode)^2 / (2 sigma^2).
# So Newton's method finds the mode from b = 0; the integrand is below
# exp(-depth) of its peak outside a range whose ends one Newton step finds
# from the mode's Gaussian approximation, and beyond mode +- sqrt(2 depth)
# sigma in any case; over that range the trapezoid rule converges
# geometrically, the integrand being analytic in b.  Its spacing is held
# below 0.6 of the width of the integrand at the mode (a Gaussian of sd s
# integrated with spacing 0.6 s has a relative error near
# exp(-2 pi^2 / 0.36)) and below 0.35, for the double-exponential factors
# exp(-H e^b), which are bounded in the strip |Im b| < pi / 2 (error of
# order exp(-pi^2 / 0.35)).  A fixed Gauss-Hermite rule, even centred at the
# mode, fails here: a cluster whose data bound its frailty on one side only
# (one right-censored observation, say) has a skewed integrand, a normal
# tail of width sigma on one side and a cut of width 1 on the other.
#
# Derivatives of log p_j in b, with u = dh e^b and q(u) = u / (e^u - 1):
#
#   d/db   log p_j = -hl e^b + q(u)
#   d2/db2 log p_j = -hl e^b + u q'(u),  u q'(u) = u r (1 - r - u) / (1 - r)^2,
#                                        r = e^-u.
icf_cluster_loglik_normal <- function(hl, dh, cl, sigma, depth = 36,
                                      lay = icf_cluster_layout(cl, dh)) {
  prec <- 1 / (sigma * sigma)
  hsum <- rowsum(hl, lay$cl, reorder = TRUE)[, 1L]
  dhf <- dh[lay$fin]
  # log of the integrand without the normal's constant, and its slope and
  # curvature, per cluster at cluster-wise points b (a clusters x k matrix).
  logf <- function(b) icf_cluster_logf(hsum, dh, lay, exp(b)) - 0.5 * prec * b * b
  slopes <- function(b, curvature = TRUE) {
    eb <- exp(b)
    g <- -hsum * eb - b * prec
    h <- if (curvature) -hsum * eb - prec
    if (length(dhf)) {
      u <- dhf * eb[lay$clf, , drop = FALSE]
      g[lay$withf, ] <- g[lay$withf, , drop = FALSE] +
        rowsum(icf_q(u), lay$clf, reorder = TRUE)
      if (curvature)
        h[lay$withf, ] <- h[lay$withf, , drop = FALSE] +
          rowsum(icf_uq1(u), lay$clf, reorder = TRUE)
    }
    list(g = g, h = h)
  }
  mode <- matrix(0, lay$nc, 1L)
  for (it in 1:100) {
    sl <- slopes(mode)
    step <- pmin(pmax(-sl$g / sl$h, -2), 2)
    mode <- mode + step
    if (max(abs(step)) < 1e-10) break
  }
  s <- 1 / sqrt(-slopes(mode)$h)
  top <- logf(mode)
  reach <- sqrt(2 * depth)
  # Flat ends only where the normal reaches further than the trapezoid's
  # ordinary range; below that the rule is as it always was.
  flat <- if (reach * sigma > 30) icf_flat_ends(hsum, dhf, lay)
          else list(lo = rep(-Inf, lay$nc), hi = rep(Inf, lay$nc))
  range <- icf_integrand_range(logf, function(b) slopes(b, FALSE)$g, mode, s,
                               top - depth, reach, sigma, flat)
  lo <- range[, 1L]
  hi <- range[, 2L]
  width <- hi - lo
  n <- max(ceiling(width / pmin(0.35, 0.6 * s))) + 1L
  bq <- lo + outer(width, seq(0, 1, length.out = n))       # clusters x nodes
  f <- logf(bq)
  f[, c(1L, n)] <- f[, c(1L, n)] + log(0.5)
  core <- log(width / (n - 1L)) + icf_row_logsumexp(f) - log(sigma) -
    0.5 * log(2 * pi)
  cut_lo <- lo <= flat$lo
  cut_hi <- hi >= flat$hi
  if (!any(cut_lo | cut_hi)) return(unname(core))
  # Beyond a flat end that bounds the range the integrand is the normal
  # density itself: its mass, exactly; and the trapezoid, which no longer
  # ends where the integrand has died away, gets its Euler-Maclaurin
  # corrections there from the normal's derivatives.
  h <- width / (n - 1L)
  tails <- cbind(core,
                 ifelse(cut_lo, stats::pnorm(flat$lo, 0, sigma, log.p = TRUE), -Inf),
                 ifelse(cut_hi, stats::pnorm(flat$hi, 0, sigma, lower.tail = FALSE,
                                             log.p = TRUE), -Inf))
  top <- apply(tails, 1L, max)
  corr <- ifelse(cut_hi, icf_trapezoid_end(hi, sigma, h), 0) -
    ifelse(cut_lo, icf_trapezoid_end(lo, sigma, h), 0)
  unname(top + log(rowSums(exp(tails - top)) + corr * exp(-top)))
}

# The Euler-Maclaurin terms of a trapezoid of spacing h at an end c where
# the integrand is the N(0, sigma^2) density phi:
#   - h^2/12 phi'(c) + h^4/720 phi'''(c) - h^6/30240 phi^(5)(c),
# with phi^(m)(c) = (-1)^m He_m(c / sigma) phi(c) / sigma^m (He the
# probabilists' Hermite polynomials), that is sigma phi(c) times a series
# in r = h / sigma; added at the upper end, subtracted at the lower.  They
# are used where sigma > 3.5, so r < 0.1 and the next term,
# r^8 He_7(z) / 1209600, is below 1e-14 He_7(z) of sigma phi(c).
icf_trapezoid_end <- function(c, sigma, h) {
  z <- c / sigma
  r <- h / sigma
  sigma * stats::dnorm(c, 0, sigma) * (r^2 / 12 * z - r^4 / 720 * (z^3 - 3 * z) +
           r^6 / 30240 * (z^5 - 10 * z^3 + 15 * z))
}

# The range of b (clusters x 2) outside which log f < level = top - depth.
# From a point inside the range, a Newton step towards the level lands
# outside it (a concave function lies below its tangents); from a point
# outside, it stays outside.  Both ends at once, from mode -+ reach s (the
# mode's Gaussian approximation), then bounded by the strong concavity,
# mode -+ reach sigma, and by the flat ends.  At a large sigma, s is of the
# order of sigma where the likelihood is nearly level at the mode: the start
# is then held within 30 of the mode (so that e^b stays finite), and an end
# that the Newton step puts further away, where the tangent was nearly
# level, is brought in by bisection to within 2^-25 of its bound.
icf_integrand_range <- function(logf, slope, mode, s, level, reach, sigma, flat) {
  x <- cbind(pmax(mode - pmin(reach * s, 30), flat$lo),
             pmin(mode + pmin(reach * s, 30), flat$hi))
  x <- x - (logf(x) - as.vector(level)) / slope(x)
  x[is.na(x)] <- rep(c(-Inf, Inf), each = length(mode))[is.na(x)]
  x <- cbind(pmax(x[, 1L], mode - reach * sigma, flat$lo),
             pmin(x[, 2L], mode + reach * sigma, flat$hi))
  for (side in 1:2) {
    far <- which(abs(x[, side] - mode) > 30)
    inner <- mode[far]
    outer <- x[far, side]
    for (it in seq_len(25L)) {
      mid <- (inner + outer) / 2
      at <- mode
      at[far] <- mid
      out <- (logf(matrix(at)) < as.vector(level))[far]
      out[is.na(out)] <- TRUE
      outer[out] <- mid[out]
      inner[!out] <- mid[!out]
    }
    x[far, side] <- outer
  }
  x[mode <= flat$lo, 1L] <- flat$lo[mode <= flat$lo]
  x[mode >= flat$hi, 2L] <- flat$hi[mode >= flat$hi]
  x
}

# Where a cluster's likelihood prod p_j(b) is 1 to double precision, so that
# the integrand beyond is the normal density alone.  Every interval open on
# the right (no finite dh): log prod p_j = -hsum e^b, within 1e-17 of 0
# below log(1e-17 / hsum).  Every interval starting at time 0 (hsum = 0):
# log prod p_j = sum log(1 - exp(-dh_j e^b)), within m exp(-min dh e^b)
# of 0 for m such intervals, so within 1e-17 above log(log(m / 1e-17) /
# min dh).  At a large sigma this flat side carries half the normal's mass
# over a width of sigma, more than a spacing below 0.35 can span.  A
# cluster without either kind of term (prod p_j = 1) is flat on both sides
# of 0; other clusters have no flat end (-Inf, Inf).
icf_flat_ends <- function(hsum, dhf, lay) {
  eps <- 1e-17
  nfin <- tabulate(lay$clf, lay$nc)
  dmin <- rep(Inf, lay$nc)
  if (length(dhf)) dmin[lay$withf] <- vapply(split(dhf, lay$clf), min, 0)
  none <- nfin == 0 & hsum == 0
  list(lo = ifelse(none, 0, ifelse(nfin == 0, log(eps / hsum), -Inf)),
       hi = ifelse(none, 0, ifelse(hsum == 0, log(log(nfin / eps) / dmin), Inf)))
}

# icf_cluster_loglik_normal for each draw (row) of hl and dh.  Draws whose
# normal reaches no further than the ordinary range (sqrt(2 depth) sigma <=
# 30, so no flat ends, no clamped starts, no bisection) are compiled
# (src/harrier/normal_loglik.cpp): the same operations in the same order,
# so the same numbers to the last bit, in a fraction of the time.  The rare
# draws at a larger sigma take the R function.
icf_cluster_loglik_normal_draws <- function(hl, dh, lay, sigma, depth = 36,
                                            threads = 1L) {
  ordinary <- sqrt(2 * depth) * sigma <= 30
  out <- matrix(0, nrow(hl), lay$nc)
  if (any(ordinary))
    out[ordinary, ] <- .Call(H_icf_normal_cluster_loglik$address,
                             hl[ordinary, , drop = FALSE], dh[ordinary, , drop = FALSE],
                             as.integer(lay$cl), which(lay$fin) - 1L,
                             as.integer(lay$nc), as.double(sigma[ordinary]),
                             as.double(depth), as.integer(threads))
  for (d in which(!ordinary))
    out[d, ] <- icf_cluster_loglik_normal(hl[d, ], dh[d, ], lay$cl, sigma[d],
                                          depth, lay = lay)
  out
}

# icf_cluster_loglik_rule for each draw (row) of hl, dh, b and w, compiled
# (src/kestrel/rule_loglik.cpp), with the same numbers to the last bit.
icf_cluster_loglik_rule_draws <- function(hl, dh, lay, b, w, threads = 1L) {
  .Call(K_icf_rule_cluster_loglik, hl, dh, as.integer(lay$cl),
        which(lay$fin) - 1L, as.integer(lay$nc), b, w, as.integer(threads))
}

# The threads for a fit's cluster log likelihoods: those the fit's chains
# were given (a count or "auto", settled for this process as for a chain).
icf_fit_threads <- function(fit) {
  asked <- fit$settings$threads
  if (is.null(asked)) return(1L)
  icf_chain_threads(asked, fit$nobs)
}

icf_q <- function(u) {
  out <- u / expm1(u)
  out[u == 0] <- 1
  out[is.infinite(u)] <- 0
  out
}

icf_uq1 <- function(u) {
  r <- exp(-u)
  om <- -expm1(-u)
  out <- u * r * (om - u) / (om * om)
  out[u == 0 | is.infinite(u)] <- 0
  out
}

# Log pseudo-marginal likelihood from a fit or from its cluster
# log-likelihood matrix, with the log CPO of each cluster as an attribute.
# log CPO_c = log D - log sum_d exp(-ll[d, c]), by log-sum-exp: the terms
# exp(-ll) overflow for any cluster with a few dozen events.
lpml <- function(object, ...) {
  ll <- if (is.matrix(object)) object else loglik_clusters(object, ...)
  lcpo <- log(nrow(ll)) - icf_row_logsumexp(t(-ll))
  names(lcpo) <- colnames(ll)
  structure(sum(lcpo), log_cpo = lcpo, unit = attr(ll, "unit") %||% "cluster",
            class = "icfrail_lpml")
}

print.icfrail_lpml <- function(x, digits = 6L, ...) {
  lcpo <- attr(x, "log_cpo")
  cat(sprintf("LPML %s (sum of log CPO over %s; smallest log CPO %s)\n",
              format(as.numeric(x), digits = digits),
              icf_count_noun(length(lcpo), attr(x, "unit") %||% "cluster"),
              format(min(lcpo), digits = 4L)))
  invisible(x)
}

# loo and waic straight from a fit.  r_eff, the relative efficiency of the
# draws of each L_c, comes from the chains as loo::relative_eff computes it
# for draws from several chains.
# 'groups' (a model without frailty only) sums the observations' terms
# over groups first (icf_grouped_loglik, R/09-compare.R), so that the result
# leaves out a group at a time, as a frailty fit's leaves out a cluster.
# The result remembers the data rows of each of its terms, which
# loo_compare() checks (icf_mark_loo, R/09-compare.R).
loo.icfrail <- function(x, ..., r_eff = NULL, cores = getOption("mc.cores", 1),
                        groups = NULL) {
  if (!is.null(groups)) {
    ll <- icf_grouped_loglik(x, groups)
    if (is.null(r_eff)) r_eff <- icf_relative_eff(ll, cores)
  } else {
    ll <- loglik_clusters(x)
    if (is.null(r_eff))
      r_eff <- icf_cached(x, "r_eff", icf_relative_eff(ll, cores))
  }
  rows <- attr(ll, "rows") %||% icf_term_rows(x)
  attr(ll, "chain_id") <- attr(ll, "unit") <- attr(ll, "rows") <- NULL
  icf_mark_loo(loo::loo(ll, ..., r_eff = r_eff, cores = cores), rows)
}

icf_relative_eff <- function(ll, cores)
  loo::relative_eff(exp(ll), chain_id = attr(ll, "chain_id"), cores = cores)

# The draws x clusters matrix of cluster log-likelihoods (loglik_clusters())
# under rstantools' generic, which loo users call.  It remembers the chain
# of each draw, so that loo(log_lik(fit)) takes the chains' relative
# efficiencies as loo(fit) does, and gives the same result.
log_lik.icfrail <- function(object, ...) {
  ll <- loglik_clusters(object, ...)
  class(ll) <- c("icfrail_log_lik", "matrix", "array")
  ll
}

loo.icfrail_log_lik <- function(x, ..., r_eff = NULL,
                                cores = getOption("mc.cores", 1)) {
  if (is.null(r_eff)) r_eff <- icf_relative_eff(unclass(x), cores)
  ll <- unclass(x)
  attr(ll, "chain_id") <- attr(ll, "unit") <- NULL
  loo::loo(ll, ..., r_eff = r_eff, cores = cores)
}

print.icfrail_log_lik <- function(x, ...) {
  unit <- attr(x, "unit") %||% "cluster"
  cat(sprintf("%s log-likelihoods: %d draws (%s) x %s\n",
              if (unit == "cluster") "Cluster" else "Observation",
              nrow(x), icf_count_noun(length(unique(attr(x, "chain_id"))), "chain"),
              icf_count_noun(ncol(x), unit)))
  m <- unclass(x)
  attr(m, "chain_id") <- attr(m, "unit") <- NULL
  print(m[seq_len(min(nrow(m), 6L)), seq_len(min(ncol(m), 8L)), drop = FALSE], ...)
  if (nrow(m) > 6L || ncol(m) > 8L) cat("...\n")
  invisible(x)
}

waic.icfrail <- function(x, ...) {
  ll <- loglik_clusters(x)
  attr(ll, "chain_id") <- attr(ll, "unit") <- NULL
  loo::waic(ll, ...)
}
