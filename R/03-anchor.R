# The Weibull anchor: the last baseline component, and the starting beta.
#
# survreg fits a Weibull curve to the intervals, but it ignores the
# clusters, and with frailties in the data that marginal curve is flatter
# than the baseline of the frailty model (mixing over frailties flattens the
# hazard).  A component fixed at the marginal curve then pulls the posterior
# towards a baseline with too flat a hazard, a frailty spread that is too
# small and coefficients shrunk towards zero.  So, when some cluster has
# more than one observation, the survreg fit is refined into the Weibull
# model with a normal frailty per cluster, by maximising its marginal
# likelihood (Gauss-Hermite over each cluster's frailty).  Either way the
# fit only anchors the baseline and starts beta; the sampler estimates both.

#
# Under delayed entry (entry times on the same scale as left and right)
# every likelihood here is conditioned on survival to entry: an
# observation adds H(e) e^b, its cumulative hazard at entry.  survreg has
# no such term, so its fit only starts a direct maximisation of the
# truncated Weibull likelihood without frailty, which is then the marginal
# fit.
icf_weibull_start <- function(left, right, xs, membership, anchor,
                              entry = NULL) {
  marginal <- icf_weibull_marginal(left, right, xs)
  if (!is.null(entry))
    marginal <- icf_weibull_truncated(left, right, xs, entry, marginal)
  fit <- marginal
  if (anchor == "frailty" && anyDuplicated(membership))
    fit <- icf_weibull_frailty(left, right, xs, membership, marginal, entry)
  # The marginal fit's standard errors scale the spread of the chains'
  # starts, and its coefficients show separation (R/03-start.R, R/03-separation.R).
  fit$marginal <- marginal
  fit
}

icf_weibull_marginal <- function(left, right, xs) {
  # NA_real_, not NA: with every row left-censored (or every row open on
  # the right) a logical NA column would not be a time for Surv().
  l <- ifelse(left > 0, left, NA_real_)
  r <- ifelse(is.finite(right), right, NA_real_)
  # When every observation has the same interval, nothing identifies a
  # Weibull curve, and survreg is not given the degenerate problem: its
  # compiled code was seen to leave R's memory corrupted afterwards.
  if (length(unique(l)) <= 1L && length(unique(r)) <= 1L)
    icf_stop("formula", "no Weibull curve can be fitted to these intervals ",
             "(every observation has the same interval), so the baseline ",
             "has no anchor component")
  y <- survival::Surv(l, r, type = "interval2")
  fit_one <- function(with_x) {
    f <- suppressWarnings(if (with_x) survival::survreg(y ~ xs, dist = "weibull")
                          else survival::survreg(y ~ 1, dist = "weibull"))
    b <- stats::coef(f)
    if (!all(is.finite(c(b, f$scale))) || f$scale <= 0) stop("no finite fit")
    list(mu = unname(b[1L]), scale = unname(f$scale),
         beta = if (with_x) unname(-b[-1L] / f$scale) else numeric(ncol(xs)),
         beta_se = if (with_x) unname(sqrt(diag(f$var))[1L + seq_len(ncol(xs))] / f$scale)
                   else rep(NA_real_, ncol(xs)))
  }
  fit <- if (ncol(xs) > 0L) icf_or_null(fit_one(TRUE))
  if (is.null(fit)) fit <- icf_or_null(fit_one(FALSE))
  if (is.null(fit)) fit <- icf_weibull_direct(left, right, ncol(xs))
  if (is.null(fit))
    icf_stop("formula", "no Weibull curve can be fitted to these intervals ",
             "(neither survreg nor a direct maximisation of the likelihood ",
             "converges), so the baseline has no anchor component")
  fit
}

# The Weibull curve without covariates by maximising its likelihood
# directly, for data on which survreg fails: the frailty model's likelihood
# with a single quadrature node at 0 is the marginal one.  Started at the
# exponential curve through the middle of the log interval ends.  NULL
# when the maximisation fails as well.
icf_weibull_direct <- function(left, right, p) {
  ends <- c(left, right)
  ends <- ends[is.finite(ends) & ends > 0]
  one_node <- list(x = 0, w = sqrt(pi))
  none <- matrix(0, length(left), 0L)
  nll <- function(q) {
    v <- icf_weibull_frailty_nll(c(q, 0), log(left), log(right), none,
                                 seq_along(left), one_node)
    if (is.finite(v)) v else 1e300
  }
  o <- icf_or_null(stats::optim(c(mean(log(ends)), 0), nll, method = "BFGS",
                                control = list(maxit = 500L)))
  if (is.null(o) || !all(is.finite(o$par)) || o$value >= 1e300) return(NULL)
  list(mu = o$par[1L], scale = exp(o$par[2L]), beta = numeric(p),
       beta_se = rep(NA_real_, p))
}

# The Weibull model without frailty conditioned on entry (the frailty
# model's likelihood with a single node at 0), started at the fit that
# ignores entry; that fit where the maximisation fails.  The standard
# errors are the Hessian's at the maximum (only the starts' spread reads
# them), or the start's where the Hessian is not positive definite.
icf_weibull_truncated <- function(left, right, xs, entry, start) {
  one_node <- list(x = 0, w = sqrt(pi))
  p <- ncol(xs)
  args <- list(lt_l = log(left), lt_r = log(right), xs = xs,
               membership = seq_along(left), gh = one_node, lt_e = log(entry))
  nll <- function(q) {
    v <- do.call(icf_weibull_frailty_nll, c(list(c(q[1:2], 0, q[-(1:2)])), args))
    if (is.finite(v)) v else 1e300
  }
  q0 <- c(start$mu, log(start$scale), start$beta)
  o <- icf_or_null(stats::optim(q0, nll, method = "BFGS", hessian = p > 0,
                                control = list(maxit = 500L)))
  if (is.null(o) || !all(is.finite(o$par)) || o$value >= nll(q0)) return(start)
  se <- start$beta_se
  if (p > 0L) {
    v <- icf_or_null(solve(o$hessian))
    if (!is.null(v) && all(is.finite(diag(v))) && all(diag(v) > 0))
      se <- sqrt(diag(v))[-(1:2)]
  }
  list(mu = o$par[1L], scale = exp(o$par[2L]), beta = o$par[-(1:2)],
       beta_se = se)
}

# Gauss-Hermite nodes and weights for integrals against exp(-x^2)
# (Golub-Welsch: the eigen-decomposition of the Jacobi matrix).
icf_gauss_hermite <- function(n) {
  i <- seq_len(n - 1L)
  J <- matrix(0, n, n)
  J[cbind(i, i + 1L)] <- J[cbind(i + 1L, i)] <- sqrt(i / 2)
  e <- eigen(J, symmetric = TRUE)
  list(x = e$values, w = sqrt(pi) * e$vectors[1L, ]^2)
}

# Minus the marginal log likelihood of the Weibull proportional-hazards
# model with a normal frailty b ~ N(0, sd^2) per cluster, for the parameter
# vector (mu, log scale, log sd, beta).  Cumulative hazard at t:
# exp((log t - mu) / scale + x beta + b); an interval contributes
# S(l) - S(r) = exp(-H(l)) (1 - exp(-(H(r) - H(l)))), in logs through expm1
# so that narrow intervals keep their precision, divided by S(e) = exp(-H(e))
# at the log entry times lt_e where given.
icf_weibull_frailty_nll <- function(par, lt_l, lt_r, xs, membership, gh,
                                    lt_e = NULL) {
  cl <- icf_weibull_cluster_loglik(par, lt_l, lt_r, xs, membership, gh, lt_e)
  top <- apply(cl, 1L, max)
  -sum(top + log(drop(exp(cl - top) %*% gh$w) / sqrt(pi)))
}

# Each cluster's log likelihood at the Gauss-Hermite nodes of its frailty,
# b = sqrt(2) sd x: a clusters x nodes matrix.
icf_weibull_cluster_loglik <- function(par, lt_l, lt_r, xs, membership, gh,
                                       lt_e = NULL) {
  eta <- if (ncol(xs)) drop(xs %*% par[-(1:3)]) else 0
  eb <- exp(sqrt(2) * exp(par[3L]) * gh$x)
  hl <- outer(exp((lt_l - par[1L]) / exp(par[2L]) + eta), eb)
  hr <- outer(exp((lt_r - par[1L]) / exp(par[2L]) + eta), eb)
  ll <- -hl + log(-expm1(hl - hr))
  open <- is.infinite(lt_r)
  ll[open, ] <- -hl[open, , drop = FALSE]
  if (!is.null(lt_e))
    ll <- ll + outer(exp((lt_e - par[1L]) / exp(par[2L]) + eta), eb)
  rowsum(ll, membership, reorder = FALSE)
}

icf_weibull_frailty <- function(left, right, xs, membership, marginal,
                                entry = NULL) {
  gh <- icf_gauss_hermite(15L)
  args <- list(lt_l = log(left), lt_r = log(right), xs = xs,
               membership = membership, gh = gh,
               lt_e = if (!is.null(entry)) log(entry))
  start <- c(marginal$mu, log(marginal$scale), log(0.5), marginal$beta)
  nll <- function(p) {
    v <- do.call(icf_weibull_frailty_nll, c(list(p), args))
    if (is.finite(v)) v else 1e300
  }
  o <- icf_or_null(stats::optim(start, nll, method = "BFGS",
                                control = list(maxit = 200L)))
  if (is.null(o) || !all(is.finite(o$par)) || o$value >= nll(start))
    return(marginal)
  list(mu = o$par[1L], scale = exp(o$par[2L]), beta = o$par[-(1:3)],
       frailty_sd = exp(o$par[3L]), par = o$par)
}

# Each stratum's anchor: mu and scale of the Weibull curve that maximises
# the likelihood of the stratum's rows with the pooled fit's coefficients
# and frailty spread held (its single node at 0 for the marginal anchor),
# started at the pooled curve; the pooled curve where the maximisation
# fails.  Under delayed entry (entry times as left and right) the rows'
# likelihood is conditioned on survival to entry, as the pooled fit's.  A
# strata x (mu, scale) matrix.
icf_stratum_anchors <- function(left, right, xs, membership, fit, stratum,
                                entry = NULL) {
  ns <- max(stratum)
  out <- matrix(c(fit$mu, fit$scale), ns, 2L, byrow = TRUE,
                dimnames = list(NULL, c("mu", "scale")))
  sd <- fit$frailty_sd
  gh <- if (is.null(sd)) list(x = 0, w = sqrt(pi)) else icf_gauss_hermite(15L)
  lsd <- if (is.null(sd)) 0 else log(sd)
  for (k in seq_len(ns)) {
    rows <- stratum == k
    args <- list(lt_l = log(left[rows]), lt_r = log(right[rows]),
                 xs = xs[rows, , drop = FALSE],
                 membership = match(membership[rows], unique(membership[rows])),
                 gh = gh, lt_e = if (!is.null(entry)) log(entry[rows]))
    nll <- function(q) {
      v <- do.call(icf_weibull_frailty_nll, c(list(c(q, lsd, fit$beta)), args))
      if (is.finite(v)) v else 1e300
    }
    start <- c(fit$mu, log(fit$scale))
    o <- icf_or_null(stats::optim(start, nll, method = "BFGS",
                                  control = list(maxit = 200L)))
    if (!is.null(o) && all(is.finite(o$par)) && o$value < nll(start))
      out[k, ] <- c(o$par[1L], exp(o$par[2L]))
  }
  out
}
