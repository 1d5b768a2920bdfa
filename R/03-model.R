# The model inputs: the checked data sorted cluster by cluster, the design
# on the sampler's scale, the baseline components at the interval ends, the
# frailty grid, and the starting values.

icf_model <- function(d, frailty, control, standardize) {
  o <- icf_canonical_order(d)
  ids <- d$ids[o]
  left <- d$left[o]
  right <- d$right[o]
  entry <- if (!is.null(d$entry)) d$entry[o]
  xmat <- d$xmat[o, , drop = FALSE]
  clusters <- icf_clusters(if (is.null(d$cluster)) NULL else d$cluster[o], ids)
  st <- icf_standardize(xmat, standardize)
  strata <- icf_model_strata(d$strata, o)
  bl <- icf_baseline(left, right, st$xs, clusters$membership, control,
                     strata$index, entry)
  ends <- icf_component_ends(left, right, bl$components, ids, strata$index,
                             entry)
  beta_start <- icf_safe_beta_start(bl$beta_start, st$xs, ends, bl$components)
  model <- list(frailty = frailty, ids = ids, left = left, right = right,
       entry = entry, xmat = xmat, xs = st$xs, center = st$center, scale = st$scale,
       clusters = clusters, components = bl$components,
       basleft = ends$basleft, basright = ends$basright,
       basentry = ends$basentry, beta_start = beta_start, anchor = bl$anchor,
       grid = icf_law(frailty)$grid(control),
       terms = d$terms, xlevels = d$xlevels, contrasts = d$contrasts,
       dropped = d$dropped, frame = d$frame, strata = strata)
  model$cluster_level <- icf_cluster_level(st$xs, clusters$clussize)
  model$start <- icf_start(model)
  model
}

# The strata of the sorted rows: each row's stratum as an index into the
# levels, with the term and its call (NULL without strata()).
icf_model_strata <- function(strata, o) {
  if (is.null(strata)) return(NULL)
  list(levels = strata$levels, index = as.integer(strata$factor)[o],
       term = strata$term, call = strata$call)
}

# The starting state must give every interval a positive probability: a
# chain started where the log likelihood is -Inf rejects every proposal that
# does not repair all observations at once.  The Weibull start of beta can
# do that when the anchor fit runs off towards separation (huge
# coefficients); beta = 0 cannot, since every interval has some component
# that tells its ends apart and every weight is positive at the start
# (phiraw = 0 gives equal theta, ksi = 1/2).
icf_safe_beta_start <- function(beta, xs, ends, comp) {
  gam <- c(rep(0.5 / comp$nweight, comp$nweight), 0.5)
  r <- exp(drop(xs %*% beta))
  p <- drop(ends$basleft %*% gam)^r - drop(ends$basright %*% gam)^r
  if (all(is.finite(r)) && all(p > 0)) beta else numeric(length(beta))
}

# Everything a sampler call reads, with counts as integers and values as
# doubles, as the libraries' calling frame takes them.
icf_core <- function(model, sched, keep_frailties) {
  comp <- model$components
  start <- model$start
  grid <- model$grid
  dbl <- function(x) { storage.mode(x) <- "double"; x }
  core <- list(
    frailty = model$frailty, keep_frailties = keep_frailties,
    iter = sched$iter, isave = sched$isave,
    phiraw = dbl(start$phiraw), phitrans = dbl(comp$phitrans),
    ncoef = as.integer(comp$ncoef), phimean = dbl(comp$phimean),
    wbasis = dbl(comp$wbasis), nweight = as.integer(comp$nweight),
    ncomp = as.integer(comp$ncomp),
    ksilogit = start$ksilogit, logsigma = start$logsigma,
    nclus = length(model$clusters$labels),
    frail = dbl(start$frail), clussize = model$clusters$clussize,
    nobs = length(model$left),
    basleft = dbl(model$basleft), basright = dbl(model$basright),
    # Under delayed entry, the component values at the entry times; the
    # sampler input is then in the list (not an argument of the library
    # routines: the front-end entries read it).
    basentry = if (!is.null(model$basentry)) dbl(model$basentry),
    xmat = dbl(unname(model$xs)), ncov = ncol(model$xs),
    beta = dbl(start$beta), penmat = dbl(comp$penmat), tau = start$tau)
  core <- c(core, icf_law(model$frailty)$own$inputs(grid, start))
  core$nclus <- as.integer(core$nclus)
  core$nobs <- as.integer(core$nobs)
  core$ncov <- as.integer(core$ncov)
  core$start_spread <- start$spread
  if (!is.null(model$strata)) {
    core$nstrata <- length(model$strata$levels)
    core$stratum <- model$strata$index
  }
  core
}

# The inputs of a stratified chain: each stratum's baseline starts where
# the one baseline would (phiraw, tau and ksilogit repeated per stratum),
# and the entry reads nstrata and each row's stratum.
icf_strata_inputs <- function(inputs, core) {
  ns <- core$nstrata
  if (is.null(ns)) return(inputs)
  inputs$phiraw <- rep(inputs$phiraw, ns)
  inputs$tau <- rep(inputs$tau, ns)
  inputs$ksilogit <- rep(inputs$ksilogit, ns)
  inputs$nstrata <- as.integer(ns)
  inputs$stratum <- as.integer(core$stratum)
  inputs
}

# The frailty grid of the grid model: a discrete distribution on the points
# -6.0, -5.9, ..., 6.0 whose log masses are wbasisfr %*% phifr.  The grid
# routine that reads a frailty's cell computes point g as (g - 61) / 10, so
# the points are computed the same way here, never by repeated addition.
icf_ngrid <- 121L

icf_grid <- function(ncoeffr) {
  frgrid <- (seq_len(icf_ngrid) - 61) / 10
  wbasisfr <- icf_bspline(frgrid, ncoeffr)
  # Start from the standard normal: the least-squares coefficients of its
  # log density on the grid.  The sampler standardises them so that the
  # masses sum to one.
  phifrraw <- qr.coef(qr(wbasisfr), stats::dnorm(frgrid, log = TRUE))
  list(frgrid = frgrid, ngrid = icf_ngrid, ncoeffr = ncoeffr,
       wbasisfr = wbasisfr,
       # Second differences: the penalty leaves log masses that are linear
       # in the grid point unpenalised; the moment penalty of the sampler
       # holds the mean and variance.
       penmatfr = icf_diff_penalty(ncoeffr, 2L),
       phifrtrans = diag(ncoeffr), phifrmean = numeric(ncoeffr),
       phifrraw_start = unname(phifrraw))
}
