# The frailty laws: one entry per distribution of the cluster frailty term,
# holding everything the front end needs to know about it.  Every other file
# looks the law up here (icf_law(fit$frailty)) instead of testing its name,
# so a new law is a new entry, its library and its tests.
#
#   name, label     the law's key (the 'frailty' argument) and its name in
#                   user output; short: the adjective of plot titles
#   library         the shared library that samples it; sampler: the name of
#                   its .C routine, routine: that routine's registered symbol
#   entry           runs one chain through the library's front-end entry
#                   (inputs by the sampler's argument table, options)
#   seed            sets the library's uniform generator
#   priors          the hyperparameters the library holds fixed, as the
#                   doubles it uses (harrier's 0.001 is a single-precision
#                   constant): sigma^2 ~ inverse-gamma(shape, scale), tau
#                   (and taufr) ~ gamma(shape, rate); tau_held is the value
#                   tau keeps through iteration 100 ("start" = its start);
#                   sigma: the front end's default prior of sigma (a family
#                   of icf_sigma_families, R/01-prior.R, and its parameters),
#                   chosen by the coverage benchmark bench/coverage.R
#                   (?prior_control): half-normal(1) in the log-normal
#                   model; half-normal(0.6) in the grid model, whose
#                   flexible shape spreads the clusters' terms wider than
#                   the truth, so that under scale 1 sigma's posterior
#                   mean sits high (+0.045 at a true 0.8 with bimodal
#                   frailties, +0.07 to +0.10 at 1.6)
#   nadapt          iterations below nadapt(iter) adapt the random-walk steps
#   default_nadapt  the same in the default sampler, where it differs (the
#                   entry's "nadapt"; NULL: nadapt)
#   pars            the monitored parameters, in the order of summaries
#   grid            the frailty grid of the model (NULL: the law has none)
#   frailty_terms   each cluster's log relative hazard from the sampled
#                   frailties (draws x clusters)
#   rule            quadrature over the frailty term for bounded integrands
#                   (prediction); loglik_rule for the cluster likelihoods
#                   (NULL: 09-loglik.R integrates the normal directly)
#   density         density of the frailty term per draw (plots); reference:
#                   a curve drawn beside it for comparison, or NULL
#   scale_move      whether the library has the joint scale move of sigma
#                   and the frailties (the entry's "scale_move"); jump_every
#                   the iterations between runs of its mode-jumping move
#                   after warm-up where it accepted no jump during warm-up
#                   ("jump_move", "jump_every"; NULL: the law has none);
#                   it runs only under a prior of sigma with a spike near
#                   0 (icf_needs_jump, R/01-prior.R)
#   frail_limit     the bound of the frailties in the default sampler (the
#                   entry's "frail_limit"; NULL: the library's).  The
#                   log-normal library clamps them to [-6, 6], three sds at
#                   sigma = 2, where a chain holds some clusters at the
#                   bound; 20 keeps every relative hazard finite
#   shape_moves     the grid's shape moves per iteration in the default
#                   sampler, each a phifrraw element moved with the
#                   frailties carried along by their quantiles (the entry's
#                   "shape_moves"; NULL: the law has no grid)
#   ridge_moves     the moves per iteration of sigma and the grid's shape
#                   together, along the direction in which the shape follows
#                   sigma in warm-up (the entry's "ridge_moves"; NULL: none)
#   partial_ridge_moves  the same moves with each frailty term following
#                   sigma by its cluster's weight of the partial moves
#                   instead of carried by its quantile (the entry's
#                   "partial_ridge_moves"; NULL: none)
#   partial_moves   the partially non-centred moves of sigma per iteration,
#                   each frailty term scaled by its own power of sigma's
#                   change (the entry's "partial_moves"; NULL: none)
#   anchor_moves    per iteration of the default sampler, the rounds of
#                   single steps of the Weibull anchor's mu and log scale,
#                   its joint moves with ksi and phiraw, the curve moves of
#                   ksi with the anchor, the moves of mu against the
#                   frailties and of sigma with the baseline and beta
#                   (src/common/anchor_move.h; the entry's "anchor_steps",
#                   "anchor_joint_moves",
#                   "anchor_curve_moves", "anchor_shift_moves",
#                   "anchor_sigma_moves"); NULL: the anchor held at its
#                   fit, as the library's sampler holds it.  The grid law
#                   holds it: with the anchor held its sigma covers the
#                   truth (bench/coverage.R, 200 data sets: 0.955 and 0.98,
#                   bias -0.014 and +0.020 with normal and bimodal
#                   frailties), and the anchor's moves would add 12-40% to
#                   the grid fit's time
#   shift_block_moves  the joint interweaving moves per iteration of all
#                   the cluster-level coefficients together against the
#                   frailties, with two such columns or more (the entry's
#                   "shift_block_moves"; NULL: none)
#   baseline_block_repeats  the runs per iteration of the baseline's block
#                   moves in the default sampler (the entry's
#                   "baseline_block_repeats"; NULL: one)
#   offgrid_rejects whether the default sampler's frailty steps adapt with
#                   a proposal off the frailty grid read as rejected (the
#                   entry's "offgrid_rejects"; NULL: the library's rule,
#                   which tests such a proposal as the current frailty)
#   own             the law's own parameters, beyond those of every law:
#                   draws, each chain parameter's length (a count of the
#                   sampler's inputs, or "1" for a scalar); stepped, those
#                   with a random-walk step (acceptances and step traces);
#                   priors, those with a prior of their own; inputs(grid,
#                   start), the sampler inputs that carry them; start(grid),
#                   their starting values and the grid moments the starts
#                   use (moments NULL: the frailty term is the frailty)
#   frailties       whether the model has frailties and sigma at all; absent:
#                   the sentence that refuses what needs them in a model
#                   without (ranef, VarCorr, frailty plots, sigma's prior)
#   unit            what one term of the fit's log-likelihood belongs to
#                   (loo, waic and LPML, log_lik(), print)

icf_laws <- list(
  lognormal = list(
    name = "lognormal",
    label = "log-normal frailty",
    short = "log-normal",
    library = "harrier",
    sampler = "mhfrln_",
    entry = function(inputs, options)
      .Call(H_icf_mhfrln_entry$address, inputs, options),
    routine = function() H_mhfrln_$address,
    seed = function(useed) .C(H_uniformseed_$address, useed),
    priors = list(sigma2 = c(shape = 1, scale = 0.0010000000474974513),
                  tau = c(shape = 1, rate = 0.0010000000474974513),
                  tau_held = 0.1,
                  sigma = list(family = "half-normal", par = c(scale = 1))),
    nadapt = function(iter) round(iter / 3),
    pars = c("beta", "sigma", "ksi", "tau"),
    grid = function(control) NULL,
    frailty_terms = function(fit, frail) frail,
    rule = function(fit, sigma, nodes)
      icf_lognormal_rule(sigma, if (is.null(nodes)) 101L else nodes),
    loglik_rule = function(fit, sigma, nodes) NULL,
    density = function(fit, sigma, at) stats::dnorm(outer(1 / sigma, at)) / sigma,
    reference = function(sigma) NULL,
    scale_move = TRUE,
    jump_every = 10,
    frail_limit = 20,
    anchor_moves = c(steps = 0L, joint = 0L, curve = 1L, shift = 1L, sigma = 2L),
    own = list(draws = character(0), stepped = character(0),
               priors = character(0),
               inputs = function(grid, start) list(ncoeffr = 0L),
               start = function(grid) list(moments = NULL)),
    frailties = TRUE,
    unit = "cluster"
  ),
  grid = list(
    name = "grid",
    label = "grid frailty",
    short = "grid",
    library = "kestrel",
    sampler = "mhfr_",
    entry = function(inputs, options) .Call(K_icf_mhfr_entry, inputs, options),
    routine = function() K_mhfr_,
    seed = function(useed) .C(K_uniformseed_, useed),
    priors = list(sigma2 = c(shape = 1, scale = 1),
                  tau = c(shape = 1, rate = 1), taufr = c(shape = 1, rate = 1),
                  tau_held = "start",
                  sigma = list(family = "half-normal", par = c(scale = 0.6))),
    nadapt = function(iter) round(iter * 3 / 5),
    # The default sampler's learnt proposals settle within the first half of
    # the run (bench/convergence.R), so its warm-up is the default half and
    # a fifth more of the run is kept.
    default_nadapt = function(iter) round(iter / 2),
    pars = c("beta", "sigma", "ksi", "tau", "taufr"),
    grid = function(control) icf_grid(control$ncoeffr),
    frailty_terms = function(fit, frail) {
      m <- icf_grid_masses(fit)
      icf_pooled(fit, "sigma") * (frail - m$frmean) / m$frsd
    },
    rule = function(fit, sigma, nodes)
      icf_grid_rule(icf_grid_masses(fit), sigma, fit$grid$frgrid,
                    if (is.null(nodes)) 2L else nodes, drop = 1e-15),
    loglik_rule = function(fit, sigma, nodes)
      icf_grid_rule(icf_grid_masses(fit), sigma, fit$grid$frgrid,
                    if (is.null(nodes)) 2L else nodes),
    density = function(fit, sigma, at) icf_grid_density_draws(fit, sigma, at),
    # The normal with the same spread, which the grid model contains as the
    # special case its penalty shrinks towards.
    reference = function(sigma) {
      s <- sqrt(mean(sigma^2))
      list(density = function(at) stats::dnorm(at, 0, s),
           label = sprintf("normal, sd %.2f", s))
    },
    scale_move = TRUE,
    jump_every = NULL,
    frail_limit = NULL,
    anchor_moves = NULL,
    shape_moves = 2,
    ridge_moves = 6,
    partial_ridge_moves = 6,
    partial_moves = 2,
    shift_block_moves = 3,
    baseline_block_repeats = 2,
    offgrid_rejects = TRUE,
    own = list(draws = c(phifrraw = "ncoeffr", taufr = "1"),
               stepped = "phifrraw", priors = "taufr",
               inputs = function(grid, start) {
                 dbl <- function(x) { storage.mode(x) <- "double"; x }
                 list(ncoeffr = as.integer(grid$ncoeffr),
                      phifrtrans = dbl(grid$phifrtrans),
                      phifrraw = dbl(start$phifrraw),
                      phifrmean = dbl(grid$phifrmean),
                      wbasisfr = dbl(grid$wbasisfr),
                      ngrid = as.integer(grid$ngrid),
                      frgrid = dbl(grid$frgrid),
                      penmatfr = dbl(grid$penmatfr), taufr = start$taufr)
               },
               start = function(grid) list(
                 phifrraw = grid$phifrraw_start,
                 moments = icf_start_grid_moments(grid))),
    frailties = TRUE,
    unit = "cluster"
  ),
  # The model without frailty: the baseline and coefficients of the others
  # with every frailty term exp(0) = 1, each observation a unit of its own.
  # The log-normal library runs it with its frailties held at 0 and sigma
  # never moved (the entry's "no_frailty"), so that the chain is the
  # baseline and beta steps alone; the quadrature over the frailty term is
  # the one node b = 0 of weight 1, which makes prediction and the
  # likelihoods the model's own.
  none = list(
    name = "none",
    label = "no frailty",
    short = "no-frailty",
    library = "harrier",
    sampler = "mhfrln_",
    entry = function(inputs, options)
      .Call(H_icf_mhfrln_entry$address, inputs, icf_no_frailty_options(options)),
    routine = function() H_mhfrln_$address,
    seed = function(useed) .C(H_uniformseed_$address, useed),
    priors = list(sigma2 = c(shape = 1, scale = 0.0010000000474974513),
                  tau = c(shape = 1, rate = 0.0010000000474974513),
                  tau_held = 0.1,
                  sigma = NULL),
    nadapt = function(iter) round(iter / 3),
    pars = c("beta", "ksi", "tau"),
    grid = function(control) NULL,
    frailty_terms = function(fit, frail) frail,
    rule = function(fit, sigma, nodes) icf_no_frailty_rule(fit),
    loglik_rule = function(fit, sigma, nodes) icf_no_frailty_rule(fit),
    density = function(fit, sigma, at) NULL,
    reference = function(sigma) NULL,
    scale_move = FALSE,
    jump_every = NULL,
    frail_limit = NULL,
    anchor_moves = c(steps = 1L, joint = 1L, curve = 1L, shift = 1L, sigma = 0L),
    own = list(draws = character(0), stepped = character(0),
               priors = character(0),
               inputs = function(grid, start) list(ncoeffr = 0L),
               start = function(grid) list(moments = NULL)),
    frailties = FALSE,
    absent = paste("the model without frailty (frailty = \"none\") has no",
                   "frailties and no frailty spread sigma"),
    unit = "observation"
  )
)

# The entry's options for the model without frailty: the frailties held at
# 0, and no interweaving of coefficients against frailties that do not move
# (every column is constant within clusters of one observation).
icf_no_frailty_options <- function(options) {
  options$shift_columns <- NULL
  options$no_frailty <- TRUE
  options
}

# The frailty term's one node, b = 0 with weight 1, for every draw.
icf_no_frailty_rule <- function(fit) {
  n <- NROW(icf_pooled(fit, "ksi"))
  list(b = matrix(0, n, 1L), w = matrix(1, n, 1L))
}

# Refuses what needs frailties (or sigma) in a model without them, naming
# 'what' was asked for.
icf_need_frailties <- function(frailty, what) {
  law <- icf_law(frailty)
  if (!law$frailties) stop(what, ": ", law$absent, call. = FALSE)
  invisible(law)
}

# The length of the law's own parameter p in a sampler call's inputs core.
icf_own_length <- function(own, p, core) {
  len <- own$draws[[p]]
  if (len == "1") 1L else max(as.integer(core[[len]]), 0L)
}

icf_law <- function(frailty) {
  law <- icf_laws[[frailty]]
  if (is.null(law)) stop("unknown frailty law '", frailty, "'", call. = FALSE)
  law
}
