# The log-normal model's posterior sampled by icfrail and, written by hand
# in the BUGS language, by JAGS (Plummer 2003, DSC 2003; rjags), side by
# side in one run.
#
#   Rscript bench/jags.R [--sets=caries,sim] [--chains=4] [--workers=3]
#       [--jags-iter=N] [--jags-burnin=N] [--jags-adapt=N] [--jags-thin=N]
#       [--iter=N] [--seed=2024] [--jags-library=auto|yes|no]
#       [--phi-form=auto|mvn] [--out=file.rds]
#
# JAGS runs each chain in a process of its own, at most 3 at a time, and
# icfrail under a multisession plan of --workers (at most 3) workers.  The
# JAGS schedule is icfrail's default one, half of the run warmup (JAGS's
# adaptation and burn-in, 1000 + 4000 iterations), then 5000 saved
# iterations.  --jags-library: whether the library sampler's fit gets a JAGS
# run of its own ("auto": when its priors differ from the default fit's;
# otherwise both are compared with one JAGS run).  --phi-form=mvn writes the
# baseline penalty as a multivariate normal even where it is a random walk
# (the two forms are the same posterior).
#
# For each data set, icfrail() fits the model with its default sampler and
# with sampler = "library"; JAGS samples the same posterior, built from the
# fit's own model inputs (the component survival values at each row's
# interval ends, the weight basis and penalty of the baseline, the
# standardised covariates, the cluster index, the priors in force), from
# the same starting points as icfrail's chains.  Reported per sampler: the
# worst rank-normalised R-hat, the least bulk and tail ESS over the model
# parameters (the coefficients, sigma, ksi, tau), the sampling seconds
# summed over the chains, and the ESS per second of the slowest parameter
# (the one with the least of its bulk and tail ESS; Vehtari, Gelman,
# Simpson, Carpenter and Buerkner 2021, Bayesian Analysis 16:667-718);
# then icfrail's ESS per second over JAGS's.  Posterior means and sds are
# compared through z-scores, the difference over its Monte Carlo standard
# error (posterior::mcse_mean, mcse_sd).  Nothing is asserted.
#
# The model (log-normal frailty).  Row j of cluster c(j) has the interval
# (L_j, R_j] and the likelihood
#     S0(L_j)^r_j - S0(R_j)^r_j,   r_j = exp(x_j' beta + b_c(j)),
# with S0 = sum_k gam_k S_k the mixture of the component curves S_k,
# gam = (ksi theta, 1 - ksi), theta_w proportional to exp((wbasis phi)_w).
# The last component is the Weibull anchor; the default sampler moves its
# (mu, log scale) under their normal priors, and JAGS then does too.
# The priors are those the samplers' log posterior holds:
#   phi      exp(-tau/2 phi' penmat phi), flat otherwise; with penmat the
#            first-difference penalty sum (phi_{k+1} - phi_k)^2;
#   tau      gamma(shape, rate) times the tau^(ncoef/2) of the penalty's
#            normalising factor;
#   ksi      uniform on (0, 1) (the log-Jacobian log ksi(1 - ksi) of the
#            sampled logit);
#   beta     flat, or normal where prior_control() sets beta_sd;
#   b_c      normal(0, sigma^2), sigma with the prior in force.
# theta depends on phi only up to a constant (the rows of wbasis sum to
# one) and so does the penalty (penmat has the constant vector as its null
# space), so the posterior of phi lives on the quotient by the constant
# vector.  The JAGS model takes the representative phi_1 = 0: the map from
# (phi_2, ..., phi_K) to the increments d_k = phi_{k+1} - phi_k has unit
# Jacobian, so the penalty becomes K - 1 independent normal(0, 1/tau)
# increments, a random walk.  Their normalising factors carry
# tau^((K - 1)/2), and the remaining tau^(1/2) goes into tau's prior:
# gamma(shape + 1/2, rate).  A penalty of another form goes in as a
# multivariate normal of (phi_2, ..., phi_K) with precision
# tau penmat[-1, -1], whose normalising factor carries the same power of
# tau (times a constant).
#
# JAGS has no improper prior: a flat coefficient is uniform on
# (-1000, 1000) on the standardised scale, the same density wherever the
# posterior has mass.  The interval likelihood enters through the "ones
# trick": an observed 1 from a Bernoulli with probability
# S0(L)^r - S0(R)^r contributes exactly that factor.

here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                      value = TRUE))))
source(file.path(here, "common.R"))
opt <- bench_options(list(sets = "caries,sim", chains = "4", workers = "3",
                         iter = NULL, seed = "2024", jags_iter = "5000",
                         jags_burnin = "4000", jags_adapt = "1000", jags_thin = "1",
                         jags_library = "auto", phi_form = "auto", out = NULL))
split <- function(x) strsplit(x, ",", fixed = TRUE)[[1]]
num <- function(name) as.integer(opt[[name]])

suppressPackageStartupMessages({
  library(icfrail)
  library(survival)
  library(rjags)
})

# Simulated data in the shape of bench/simdata.R: clusters of four,
# three standard normal covariates, normal cluster effects of sd 0.5, a
# Weibull baseline, about ten visits one time unit apart, so that each
# event lies between two visits (right censored after the last one).
sim_data <- function(nclus = 200L, seed = 20240601L) {
  set.seed(seed)
  n <- 4L * nclus
  id <- rep(seq_len(nclus), each = 4L)
  x <- matrix(rnorm(3L * n), n, 3L, dimnames = list(NULL, c("x1", "x2", "x3")))
  eta <- drop(x %*% c(0.5, -0.3, 0.2)) + rnorm(nclus, 0, 0.5)[id]
  t <- 5 * (-log(runif(n)) / exp(eta))^(1 / 1.5)
  v <- t(apply(matrix(runif(10L * n, 0.6, 1.4), n), 1L, cumsum))
  before <- rowSums(v < t)
  left <- ifelse(before == 0L, 0, v[cbind(seq_len(n), pmax(before, 1L))])
  right <- ifelse(before == 10L, NA, v[cbind(seq_len(n), pmin(before + 1L, 10L))])
  data.frame(id, x, left, right)
}

fit_args <- function(set) {
  switch(set,
    caries = list(formula = Surv(left, right, type = "interval2") ~ age + sex +
                    sealant + cluster(id), data = caries),
    sim = list(formula = Surv(left, right, type = "interval2") ~ x1 + x2 + x3 +
                 cluster(id), data = sim_data()),
    stop("unknown data set ", set))
}

# ---- The prior of sigma, as JAGS lines -------------------------------------
#
# One entry per family of the prior in force (the fit's priors$sigma, or
# the inverse-gamma prior of sigma^2 that fits without it hold): the lines
# define sigma and the frailties' precision prec from the family's
# parameters.  Half-normal and half-t are the normal and t densities folded
# at 0 (Gelman 2006, Bayesian Analysis 1:515-534); exponential has mean
# `scale`; inverse-gamma(shape, scale) on sigma^2 is gamma(shape, rate =
# scale) on the precision.
jags_sigma_priors <- list(
  "inverse-gamma" = function(p) sprintf(
    "  prec ~ dgamma(%.17g, %.17g)\n  sigma <- 1 / sqrt(prec)\n",
    p[["shape"]], p[["scale"]]),
  "half-normal" = function(p) sprintf(
    "  sigma ~ dnorm(0, %.17g) T(0, )\n  prec <- 1 / (sigma * sigma)\n",
    1 / p[["scale"]]^2),
  "half-t" = function(p) sprintf(
    "  sigma ~ dt(0, %.17g, %.17g) T(0, )\n  prec <- 1 / (sigma * sigma)\n",
    1 / p[["scale"]]^2, p[["df"]]),
  "exponential" = function(p) sprintf(
    "  sigma ~ dexp(%.17g)\n  prec <- 1 / (sigma * sigma)\n", 1 / p[["scale"]])
)

# The prior of sigma in force for a fit: its family and parameters.
fit_sigma_prior <- function(fit) {
  p <- fit$priors
  sp <- p[["sigma"]]   # [[ ]]: $ would match sigma2 partially
  if (!is.null(sp)) return(list(family = sp$family, par = sp$par))
  list(family = "inverse-gamma", par = p$sigma2)
}

jags_sigma_lines <- function(sp) {
  make <- jags_sigma_priors[[sp$family]]
  if (is.null(make))
    stop("bench/jags.R has no JAGS prior for the sigma family '", sp$family,
         "' (it knows ", paste0("\"", names(jags_sigma_priors), "\"", collapse = ", "),
         "); add it to jags_sigma_priors", call. = FALSE)
  make(sp$par)
}

# Each entry of jags_sigma_priors against the distribution it stands for:
# JAGS draws sigma from the entry's lines alone (no data), and the largest
# distance between the draws' empirical distribution function and the exact
# one (Kolmogorov-Smirnov) is printed with its p-value.
sigma_prior_cdfs <- list(
  "inverse-gamma" = function(s, p) stats::pgamma(1 / s^2, p[["shape"]],
                                                 rate = p[["scale"]], lower.tail = FALSE),
  "half-normal" = function(s, p) 2 * stats::pnorm(s / p[["scale"]]) - 1,
  "half-t" = function(s, p) 2 * stats::pt(s / p[["scale"]], p[["df"]]) - 1,
  "exponential" = function(s, p) stats::pexp(s, 1 / p[["scale"]]))

check_sigma_priors <- function(n = 20000L) {
  cases <- list(list(family = "inverse-gamma", par = c(shape = 2, scale = 0.5)),
                list(family = "half-normal", par = c(scale = 0.7)),
                list(family = "half-t", par = c(scale = 0.7, df = 3)),
                list(family = "exponential", par = c(scale = 0.7)))
  rows <- lapply(cases, function(sp) {
    m <- jags.model(textConnection(paste0("model {\n", jags_sigma_lines(sp), "}\n")),
                    inits = list(.RNG.name = "base::Mersenne-Twister", .RNG.seed = 7L),
                    n.chains = 1, quiet = TRUE)
    s <- as.numeric(coda.samples(m, "sigma", n, progress.bar = "none")[[1]])
    ks <- suppressWarnings(stats::ks.test(s, sigma_prior_cdfs[[sp$family]], sp$par))
    data.frame(family = sp$family, parameters = paste(names(sp$par), sp$par,
                                                      sep = " = ", collapse = ", "),
               ks_distance = signif(unname(ks$statistic), 3), p_value = signif(ks$p.value, 3))
  })
  cat("\nJAGS's sigma priors against their exact distributions (", n, " draws each):\n",
      sep = "")
  print(do.call(rbind, rows), row.names = FALSE)
}

# ---- The JAGS model from the fit -------------------------------------------

# The fit's model inputs as JAGS data, and the form of the baseline
# penalty: "walk" for the first-difference penalty, "mvn" otherwise.
jags_inputs <- function(fit) {
  if (fit$frailty != "lognormal") stop("the harness writes the log-normal model")
  comp <- fit$components
  K <- comp$ncoef
  if (!isTRUE(all.equal(unname(comp$phitrans), diag(K))) || any(comp$phimean != 0))
    stop("the harness assumes phi = phiraw (identity phitrans, zero phimean)")
  if (max(abs(rowSums(comp$wbasis) - 1)) > 1e-12)
    stop("the rows of wbasis must sum to one (the weights ignore a constant in phi)")
  pen <- unname(comp$penmat)
  if (max(abs(pen %*% rep(1, K))) > 1e-10 || qr(pen)$rank != K - 1L)
    stop("the baseline penalty must have exactly the constant vector as null space")
  walk <- isTRUE(all.equal(pen, crossprod(diff(diag(K))))) && opt$phi_form != "mvn"
  bl <- icfrail:::icf_component_surv(fit$data$left, comp)
  br <- icfrail:::icf_component_surv(fit$data$right, comp)
  pb <- fit$priors$beta
  scale <- fit$design$scale
  flat <- !is.finite(pb$sd)
  data <- list(N = fit$nobs, C = fit$nclus, P = ncol(fit$data$xs), K = K,
               W = comp$nweight, M = comp$ncomp, bl = bl, br = br,
               xs = unname(fit$data$xs), clus = fit$data$cluster,
               wb = unname(comp$wbasis), ones = rep(1, fit$nobs),
               tau_shape = fit$priors$tau[["shape"]] + 0.5,
               tau_rate = fit$priors$tau[["rate"]],
               beta_mean = ifelse(flat, 0, pb$mean * scale),
               beta_prec = ifelse(flat, 1, 1 / (pb$sd * scale)^2))
  if (!walk) data$pen22 <- pen[-1L, -1L, drop = FALSE]
  anchor <- jags_anchor_data(fit)
  list(data = c(data, anchor), walk = walk, flat = flat, anchor = !is.null(anchor))
}

# The default sampler moves the Weibull anchor, the last component,
# S_a(t) = exp(-exp((log(t / time_scale) - mu) / scale)), under normal priors
# of mu and log(scale) (fit$priors$anchor): JAGS then forms that column
# from the log times (open ends flagged, as BUGS data hold no infinities).
# NULL where the anchor is held at its fit (the library's sampler).
jags_anchor_data <- function(fit) {
  a <- fit$priors$anchor
  if (is.null(a)) return(NULL)
  if (nrow(a) != 1L) stop("the harness writes one anchor (no strata)")
  ts <- fit$components$time_scale
  l <- fit$data$left
  r <- fit$data$right
  list(openl = as.numeric(l <= 0), openr = as.numeric(!is.finite(r)),
       ltl = ifelse(l > 0, log(l / ts), 0), ltr = ifelse(is.finite(r), log(r / ts), 0),
       mu_mean = a$mu_mean, mu_prec = 1 / a$mu_sd^2,
       ls_mean = a$logscale_mean, ls_prec = 1 / a$logscale_sd^2)
}

jags_model_text <- function(inp, sp) {
  phi <- if (inp$walk) paste0(
    "  phi[1] <- 0\n",
    "  for (k in 2:K) {\n",
    "    d[k - 1] ~ dnorm(0, tau)\n",
    "    phi[k] <- phi[k - 1] + d[k - 1]\n",
    "  }\n")
  else paste0(
    "  phi[1] <- 0\n",
    "  for (k in 1:(K - 1)) { zero[k] <- 0 }\n",
    "  u[1:(K - 1)] ~ dmnorm(zero[], tau * pen22[, ])\n",
    "  for (k in 2:K) { phi[k] <- u[k - 1] }\n")
  beta <- vapply(seq_along(inp$flat), function(p)
    if (inp$flat[p]) sprintf("  beta[%d] ~ dunif(-1000, 1000)\n", p)
    else sprintf("  beta[%d] ~ dnorm(beta_mean[%d], beta_prec[%d])\n", p, p, p), "")
  s0 <- if (inp$anchor) c(
    "    sal[j] <- openl[j] + (1 - openl[j]) * exp(-exp((ltl[j] - mu) / sc))\n",
    "    sar[j] <- (1 - openr[j]) * exp(-exp((ltr[j] - mu) / sc))\n",
    "    pr[j] <- pow(inprod(bl[j, 1:W], gam[1:W]) + gam[M] * sal[j], r[j]) -\n",
    "             pow(inprod(br[j, 1:W], gam[1:W]) + gam[M] * sar[j], r[j])\n")
  else "    pr[j] <- pow(inprod(bl[j, ], gam[]), r[j]) - pow(inprod(br[j, ], gam[]), r[j])\n"
  anchor <- if (inp$anchor) paste0(
    "  mu ~ dnorm(mu_mean, mu_prec)\n",
    "  lsc ~ dnorm(ls_mean, ls_prec)\n",
    "  sc <- exp(lsc)\n")
  paste0(
    "model {\n", phi, anchor,
    "  tau ~ dgamma(tau_shape, tau_rate)\n",
    "  for (w in 1:W) { ew[w] <- exp(inprod(wb[w, ], phi[])) }\n",
    "  for (w in 1:W) { gam[w] <- ksi * ew[w] / sum(ew[]) }\n",
    "  gam[M] <- 1 - ksi\n",
    "  ksi ~ dunif(0, 1)\n",
    paste(beta, collapse = ""),
    jags_sigma_lines(sp),
    "  for (c in 1:C) { b[c] ~ dnorm(0, prec) }\n",
    "  for (j in 1:N) {\n",
    "    r[j] <- exp(inprod(xs[j, ], beta[]) + b[clus[j]])\n",
    paste(s0, collapse = ""),
    "    ones[j] ~ dbern(pr[j])\n",
    "  }\n",
    "}\n")
}

# The JAGS data against the sampler's own start: at each chain's start
# (phi = 0, tau = 1, the drawn coefficients, ksi, sigma and frailties) the
# log posterior that the sampler reports, fit$chains[[k]]$logpost_start, is
# rebuilt from the JAGS data alone, with the sampled scales' terms of an
# inverse-gamma prior on sigma^2 (the library's form):
#   sum_j log(S0(L_j)^r_j - S0(R_j)^r_j)
#   + (K/2 + a_tau - 1) log tau - (quad/2 + b_tau) tau + log ksi(1 - ksi)
#   - (2 a + C) log sigma - b / sigma^2 - sum_c b_c^2 / (2 sigma^2).
# The largest difference over the chains is printed; it is rounding only
# when the rows, covariates, clusters and components are the sampler's.
check_start <- function(fit, inp, sp) {
  if (sp$family != "inverse-gamma") return(NA_real_)
  d <- inp$data
  tau_prior <- fit$priors$tau
  vapply(seq_along(fit$chains), function(k) {
    s <- fit$start$chains[[k]]
    ksi <- plogis(s$ksilogit)
    sigma <- exp(s$logsigma)
    gam <- c(rep(ksi / d$W, d$W), 1 - ksi)
    r <- exp(drop(d$xs %*% s$beta) + s$frail[d$clus])
    loglik <- sum(log(drop(d$bl %*% gam)^r - drop(d$br %*% gam)^r))
    a <- sp$par[["shape"]]
    b <- sp$par[["scale"]]
    lp <- loglik - tau_prior[["rate"]] + log(ksi * (1 - ksi)) -
      (2 * a + d$C) * log(sigma) - b / sigma^2 - sum(s$frail^2) / (2 * sigma^2)
    abs(lp - fit$chains[[k]]$logpost_start) / max(1, abs(lp))
  }, 0)
}

# Chain k's start: icfrail's chain k's (phiraw = 0, tau = 1 and the drawn
# coefficients, ksi, sigma and frailties), and its own JAGS generator.
jags_inits <- function(fit, inp, sp, k) {
  s <- fit$start$chains[[k]]
  sigma <- exp(s$logsigma)
  init <- list(tau = 1, ksi = plogis(s$ksilogit), beta = s$beta, b = s$frail,
               .RNG.name = "base::Mersenne-Twister", .RNG.seed = num("seed") + k)
  if (sp$family == "inverse-gamma") init$prec <- 1 / sigma^2 else init$sigma <- sigma
  if (inp$anchor) {
    init$mu <- inp$data$mu_mean
    init$lsc <- inp$data$ls_mean
  }
  if (inp$walk) init$d <- numeric(inp$data$K - 1L)
  else init$u <- numeric(inp$data$K - 1L)
  init
}

# One JAGS chain: compile, adapt, burn in, sample.  seconds counts every
# iteration the chain ran (adaptation and burn-in too, as icfrail's
# sampling time counts its warmup); compile is apart.
jags_chain <- function(k, text, inp, inits) {
  t0 <- proc.time()[["elapsed"]]
  m <- jags.model(textConnection(text), data = inp$data, inits = inits,
                  n.chains = 1, n.adapt = 0, quiet = TRUE)
  t1 <- proc.time()[["elapsed"]]
  adapt(m, num("jags_adapt"), end.adaptation = TRUE)
  update(m, num("jags_burnin"), progress.bar = "none")
  t2 <- proc.time()[["elapsed"]]
  s <- coda.samples(m, c("beta", "sigma", "ksi", "tau", if (inp$anchor) c("mu", "sc")),
                    num("jags_iter"),
                    thin = num("jags_thin"), progress.bar = "none")
  t3 <- proc.time()[["elapsed"]]
  list(draws = as.matrix(s[[1]]), compile = t1 - t0, seconds = t3 - t1,
       saved_seconds = t3 - t2,
       samplers = table(names(list.samplers(m))))
}

run_jags <- function(fit, sp) {
  inp <- jags_inputs(fit)
  text <- jags_model_text(inp, sp)
  nch <- num("chains")
  runs <- parallel::mclapply(seq_len(nch), function(k)
    jags_chain(k, text, inp, jags_inits(fit, inp, sp, k)),
    mc.cores = min(num("workers"), 3L), mc.preschedule = FALSE,
    mc.set.seed = FALSE)
  bad <- vapply(runs, inherits, TRUE, "try-error")
  if (any(bad)) stop("JAGS chain failed: ", runs[[which(bad)[1]]])
  # Coefficients back on the user's scale, as icfrail reports them.
  scale <- fit$design$scale
  arr <- vapply(runs, function(r) {
    d <- r$draws
    bcol <- grep("^beta\\[", colnames(d))
    d[, bcol] <- sweep(d[, bcol, drop = FALSE], 2L, scale, "/")
    colnames(d)[bcol] <- fit$design$names
    colnames(d)[match(c("mu", "sc"), colnames(d), 0L)] <-
      c("anchor_mu", "anchor_scale")[c("mu", "sc") %in% colnames(d)]
    d[, model_pars(fit)]
  }, matrix(0, num("jags_iter") %/% num("jags_thin"), length(model_pars(fit))))
  arr <- aperm(arr, c(1L, 3L, 2L))
  dimnames(arr)[[3L]] <- model_pars(fit)
  list(draws = posterior::as_draws_array(arr), text = text,
       seconds = vapply(runs, `[[`, 0, "seconds"),
       saved_seconds = vapply(runs, `[[`, 0, "saved_seconds"),
       compile = vapply(runs, `[[`, 0, "compile"),
       samplers = runs[[1]]$samplers)
}

# ---- Judging ---------------------------------------------------------------

model_pars <- function(fit) c(fit$design$names, "sigma", "ksi", "tau",
                              if (!is.null(fit$priors$anchor)) c("anchor_mu", "anchor_scale"))

fit_draws <- function(fit) {
  d <- posterior::as_draws_array(fit)
  posterior::subset_draws(d, variable = model_pars(fit))
}

judge <- function(draws, seconds, label) {
  s <- posterior::summarise_draws(draws, mean = mean, sd = stats::sd,
                                  mcse_mean = posterior::mcse_mean,
                                  mcse_sd = posterior::mcse_sd,
                                  rhat = posterior::rhat,
                                  ess_bulk = posterior::ess_bulk,
                                  ess_tail = posterior::ess_tail)
  # Plain numbers: posterior's summary columns print with their own rules.
  s <- data.frame(variable = s$variable,
                  lapply(as.data.frame(s)[-1L], as.numeric))
  ess <- pmin(s$ess_bulk, s$ess_tail)
  list(summary = s,
       row = data.frame(sampler = label, rhat = max(s$rhat),
                        bulk = min(s$ess_bulk), tail = min(s$ess_tail),
                        slowest = s$variable[which.min(ess)],
                        seconds = sum(seconds), ess_per_s = min(ess) / sum(seconds)))
}

# z-scores of the posterior means and sds of one sampler against another.
zscores <- function(a, b) {
  data.frame(parameter = a$variable,
             mean = a$mean, mean_ref = b$mean,
             z_mean = (a$mean - b$mean) / sqrt(a$mcse_mean^2 + b$mcse_mean^2),
             sd = a$sd, sd_ref = b$sd,
             z_sd = (a$sd - b$sd) / sqrt(a$mcse_sd^2 + b$mcse_sd^2))
}

same_prior <- function(a, b) identical(fit_sigma_prior(a), fit_sigma_prior(b)) &&
  identical(a$priors$tau, b$priors$tau) && identical(a$priors$beta, b$priors$beta)

run_set <- function(set) {
  fits <- list()
  for (sampler in c("default", "library")) {
    a <- c(fit_args(set), list(frailty = "lognormal", chains = num("chains"),
                               seed = num("seed"), quiet = TRUE, sampler = sampler))
    if (!is.null(opt$iter)) a$iter <- num("iter")
    fits[[sampler]] <- do.call(icfrail, a)
  }
  judged <- lapply(names(fits), function(s)
    judge(fit_draws(fits[[s]]), fits[[s]]$time$sampling, paste("icfrail", s)))
  names(judged) <- names(fits)
  jl <- switch(opt$jags_library, yes = TRUE, no = FALSE,
               auto = !same_prior(fits$default, fits$library))
  jags <- list(default = run_jags(fits$default, fit_sigma_prior(fits$default)))
  jags$library <- if (jl) run_jags(fits$library, fit_sigma_prior(fits$library))
                  else if (same_prior(fits$default, fits$library)) jags$default
  jj <- lapply(jags[!vapply(jags, is.null, TRUE)], function(j) {
    out <- judge(j$draws, j$seconds, "JAGS")
    out$saved_row <- judge(j$draws, j$saved_seconds, "JAGS saved part")$row
    out
  })
  checks <- lapply(fits, function(f) check_start(f, jags_inputs(f), fit_sigma_prior(f)))
  list(set = set, fits = fits, judged = judged, jags = jags, jags_judged = jj,
       checks = checks,
       priors = lapply(fits, fit_sigma_prior))
}

show_set <- function(res) {
  f <- res$fits$default
  cat(sprintf("\n== %s: %d observations in %d clusters, %d chains ==\n", res$set,
              f$nobs, f$nclus, num("chains")))
  for (s in names(res$priors))
    cat(sprintf("sigma prior (%s fit): %s(%s)\n", s, res$priors[[s]]$family,
                paste(names(res$priors[[s]]$par), signif(res$priors[[s]]$par, 4),
                      sep = " = ", collapse = ", ")))
  cat(sprintf("icfrail: iter %d, warmup %d, thin %d; JAGS: adapt %s, burn-in %s, %s iterations, thin %s\n",
              f$settings$iter, f$settings$warmup, f$settings$thin, opt$jags_adapt,
              opt$jags_burnin, opt$jags_iter, opt$jags_thin))
  j <- res$jags$default
  cat(sprintf("JAGS samplers: %s; compile %.1f s per chain\n",
              paste(names(j$samplers), j$samplers, sep = " x", collapse = ", "),
              mean(j$compile)))
  for (s in names(res$checks)) {
    chk <- res$checks[[s]]
    if (!anyNA(chk))
      cat(sprintf(paste("JAGS data against the %s sampler's log posterior at its %d starts:",
                        "largest relative difference %.1e\n"), s, length(chk), max(chk)))
  }
  rows <- list()
  for (s in names(res$judged)) {
    ref <- res$jags_judged[[s]]
    if (is.null(ref)) next
    r <- rbind(res$judged[[s]]$row, ref$row, ref$saved_row)
    r$posterior <- s
    r$ratio <- c(r$ess_per_s[1] / r$ess_per_s[2], NA, NA)
    r$ratio_saved <- c(r$ess_per_s[1] / r$ess_per_s[3], NA, NA)
    rows[[s]] <- r
  }
  tab <- do.call(rbind, rows)
  tab <- tab[!duplicated(paste(tab$sampler, tab$posterior, tab$seconds)), ]
  tab$rhat <- sprintf("%.3f", tab$rhat)
  tab[c("bulk", "tail")] <- lapply(tab[c("bulk", "tail")], round)
  tab$seconds <- round(tab$seconds, 1)
  tab$ess_per_s <- signif(tab$ess_per_s, 3)
  for (r in c("ratio", "ratio_saved"))
    tab[[r]] <- ifelse(is.na(tab[[r]]), "", sprintf("%.2f", tab[[r]]))
  cat("\nWorst R-hat and least bulk and tail ESS over the model parameters, the one\n",
      "with the least ESS (slowest), sampling seconds summed over the chains (all\n",
      "iterations, warmup included; \"JAGS saved part\": JAGS's saved iterations\n",
      "only), ESS per second of the slowest parameter, and icfrail's over JAGS's\n",
      "(ratio: over the whole JAGS run; ratio_saved: over its saved part):\n", sep = "")
  print(tab[c("sampler", "posterior", "rhat", "bulk", "tail", "slowest", "seconds",
              "ess_per_s", "ratio", "ratio_saved")], row.names = FALSE)
  for (s in names(res$judged)) {
    ref <- res$jags_judged[[s]]
    if (is.null(ref)) next
    z <- zscores(res$judged[[s]]$summary, ref$summary)
    cat(sprintf("\nicfrail %s against JAGS on the same posterior (z = difference / MCSE):\n", s))
    show_z(z)
  }
  if (!is.null(res$jags_judged$default) && same_prior(res$fits$default, res$fits$library)) {
    z <- zscores(res$judged$default$summary, res$judged$library$summary)
    cat("\nicfrail default against icfrail library:\n")
    show_z(z)
  }
}

show_z <- function(z) {
  zz <- abs(c(z$z_mean, z$z_sd))
  for (v in c("mean", "mean_ref", "sd", "sd_ref")) z[[v]] <- formatC(z[[v]], digits = 4, format = "g")
  for (v in c("z_mean", "z_sd")) z[[v]] <- sprintf("%.2f", z[[v]])
  print(z, row.names = FALSE)
  cat(sprintf("largest |z| %.2f of %d; %d above 2 (%.1f expected on the same posterior)\n",
              max(zz), length(zz), sum(zz > 2), length(zz) * 2 * stats::pnorm(-2)))
}

# One line per data set and posterior: the figures of the ratio.
summary_rows <- function(res) {
  do.call(rbind, lapply(names(res$judged), function(s) {
    ref <- res$jags_judged[[s]]
    if (is.null(ref)) return(NULL)
    own <- res$judged[[s]]$row
    z <- zscores(res$judged[[s]]$summary, ref$summary)
    data.frame(set = res$set, sampler = s, icfrail_ess_per_s = signif(own$ess_per_s, 3),
               jags_ess_per_s = signif(ref$row$ess_per_s, 3),
               ratio = round(own$ess_per_s / ref$row$ess_per_s, 2),
               ratio_saved = round(own$ess_per_s / ref$saved_row$ess_per_s, 2),
               max_abs_z = round(max(abs(c(z$z_mean, z$z_sd))), 2))
  }))
}

options(width = 160)
future::plan(future::multisession, workers = min(num("workers"), 3L))
cat(sprintf("icfrail %s from %s; JAGS %s (rjags %s)\n", utils::packageVersion("icfrail"),
            find.package("icfrail"), rjags::jags.version(), utils::packageVersion("rjags")))
check_sigma_priors()
results <- list()
for (set in split(opt$sets)) {
  results[[set]] <- run_set(set)
  show_set(results[[set]])
}
cat("\nSummary: ESS per second of the slowest parameter, icfrail (its posterior's\n",
    "sampler) and JAGS, their ratio, and the largest |z| of the means and sds:\n", sep = "")
print(do.call(rbind, lapply(results, summary_rows)), row.names = FALSE)
if (!is.null(opt$out)) {
  for (set in names(results)) results[[set]]$fits <- NULL
  saveRDS(results, opt$out)
}
