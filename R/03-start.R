# Starting points of the chains.  Chains that start at one point make
# R-hat blind, and the point the libraries' examples use (sigma = 0.5 with
# every frailty 0) lies at the mouth of the narrow mode that an
# inverse-gamma prior with a small scale puts near sigma = 0, where every
# frailty is near 0 too.  So each chain starts from its own point, drawn
# from the chain's random stream around the Weibull model with a normal
# frailty that anchors the baseline (R/03-anchor.R):
#
#   sigma_k = max(sigma_hat, 0.2) exp(0.5 z)        about a factor e either way
#   beta_k  = beta_hat + 2 se z                     se of the marginal Weibull fit
#   b_ik    = (sigma_k / sigma_hat) (m_i + s_i z)   m_i, s_i: the cluster's
#                                                   empirical-Bayes mean and sd
#   logit(ksi_k) = z
#
# with independent standard normal z, so that the starts are more spread out
# than the posterior (Gelman and Rubin, 1992) and the frailties agree with
# the chain's own sigma instead of sitting at 0.  The baseline coefficients
# start at 0 (equal weights) in every chain.

# The centre of the starts and their spreads, from the model.
icf_start <- function(model) {
  a <- model$anchor
  nclus <- length(model$clusters$labels)
  # The anchor's frailty fit is used only when its beta is the start that
  # survived the check of R/03-model.R (a fit that ran off is not a centre).
  frailty_fit <- !is.null(a$par) && identical(model$beta_start, a$beta)
  sigma <- if (frailty_fit) a$frailty_sd else 0.5
  eb <- if (frailty_fit) icf_eb_frailties(a, model)
        else list(mean = numeric(nclus), sd = rep(sigma, nclus))
  se <- a$marginal$beta_se
  # A missing or runaway standard error (separation) still gives a start
  # on the scale of the standardised columns.
  se <- ifelse(is.finite(se), pmin(se, 1), 0.5)
  own <- icf_law(model$frailty)$own$start(model$grid)
  moments <- own$moments
  list(beta = model$beta_start,
       phiraw = numeric(model$components$ncoef),
       phifrraw = own$phifrraw,
       ksilogit = 0, logsigma = log(sigma),
       frail = icf_frail_from_terms(eb$mean, sigma, moments),
       tau = 1, taufr = 1,
       spread = list(sigma = sigma, beta_se = se, term_mean = eb$mean,
                     term_sd = eb$sd, grid = moments))
}

# Posterior means and sds of each cluster's frailty b under the anchor's
# fit, b ~ N(0, sd^2) a priori: Gauss-Hermite over b, as in the fit itself
# but with more nodes, since a posterior moment of b is a less smooth
# integrand than the likelihood.
icf_eb_frailties <- function(anchor, model) {
  gh <- icf_gauss_hermite(40L)
  lt <- icf_anchor_log_times(model)
  cl <- icf_weibull_cluster_loglik(anchor$par, lt$left, lt$right,
                                   model$xs, model$clusters$membership, gh,
                                   lt$entry)
  b <- sqrt(2) * anchor$frailty_sd * gh$x
  w <- exp(cl - apply(cl, 1L, max)) * rep(gh$w, each = nrow(cl))
  w <- w / rowSums(w)
  m <- unname(drop(w %*% b))
  list(mean = m, sd = sqrt(pmax(unname(drop(w %*% b^2)) - m^2, 0)))
}

# The log interval ends on the scale of the anchor fit, t / time_scale
# (R/03-baseline.R), and the log entry times (NULL without delayed entry).
icf_anchor_log_times <- function(model) {
  ts <- model$components$time_scale %||% 1
  list(left = log(model$left / ts), right = log(model$right / ts),
       entry = if (!is.null(model$entry)) log(model$entry / ts))
}

# Mean and sd of the grid distribution that the grid model starts from.
icf_start_grid_moments <- function(grid) {
  thetafr <- drop(icf_softmax_weights(matrix(grid$phifrraw_start, 1L), grid$phifrtrans,
                                      grid$phifrmean, grid$wbasisfr, normalise = FALSE))
  m <- sum(thetafr * grid$frgrid)
  c(mean = m, sd = sqrt(sum(thetafr * (grid$frgrid - m)^2)))
}

# The sampler's frailties for frailty terms b (log relative hazards): b
# itself in the log-normal model, the grid value whose term
# sigma (frail - frmean) / frsd is b in the grid model.  Both samplers keep
# their frailties within [-6, 6].
icf_frail_from_terms <- function(b, sigma, moments) {
  f <- if (is.null(moments)) b else moments[["mean"]] + moments[["sd"]] * b / sigma
  pmin(pmax(f, -5.9), 5.9)
}

# One chain's start, drawn from the current stream (the chain's own, in the
# process that runs it), put into the sampler's inputs; the drawn point is
# kept in core$start_drawn for the fit.
icf_chain_start <- function(core) {
  s <- core$start_spread
  z_sigma <- stats::rnorm(1L)
  z_beta <- stats::rnorm(core$ncov)
  z_ksi <- stats::rnorm(1L)
  z_frail <- stats::rnorm(core$nclus)
  centre <- core$beta
  has_frailty <- icf_law(core$frailty)$frailties
  # A start must give every interval a positive probability; a draw that
  # does not is pulled halfway to the centre, and at last onto it.
  for (shrink in c(1, 0.5, 0.25, 0.125, 0)) {
    sigma <- max(s$sigma, 0.2) * exp(0.5 * shrink * z_sigma)
    beta <- centre + shrink * 2 * s$beta_se * z_beta
    term <- sigma / s$sigma * (s$term_mean + shrink * s$term_sd * z_frail)
    frail <- icf_frail_from_terms(term, sigma, s$grid)
    # A model without frailty holds every frailty at 0, its start too.
    if (!has_frailty) frail[] <- 0
    ksilogit <- shrink * z_ksi
    if (icf_start_ok(core, beta, frail, sigma, ksilogit)) break
  }
  core$beta <- as.double(beta)
  core$logsigma <- log(sigma)
  core$frail <- as.double(frail)
  core$ksilogit <- ksilogit
  core$start_drawn <- list(beta = core$beta, logsigma = core$logsigma,
                           ksilogit = ksilogit, frail = core$frail)
  core
}

# Whether every interval has a positive probability at a start whose
# baseline weights are equal (phiraw = 0), so the baseline is the mixture
# with gam = (ksi / nweight, ..., ksi / nweight, 1 - ksi).
icf_start_ok <- function(core, beta, frail, sigma, ksilogit) {
  ksi <- 1 / (exp(-ksilogit) + 1)
  gam <- c(rep(ksi / core$nweight, core$nweight), 1 - ksi)
  s <- core$start_spread
  term <- if (is.null(s$grid)) frail
          else sigma * (frail - s$grid[["mean"]]) / s$grid[["sd"]]
  eta <- term[rep.int(seq_len(core$nclus), core$clussize)]
  if (core$ncov) eta <- eta + drop(matrix(core$xmat, core$nobs) %*% beta)
  r <- exp(eta)
  bl <- matrix(core$basleft, core$nobs)
  br <- matrix(core$basright, core$nobs)
  p <- drop(bl %*% gam)^r - drop(br %*% gam)^r
  all(is.finite(r)) && all(p > 0)
}
