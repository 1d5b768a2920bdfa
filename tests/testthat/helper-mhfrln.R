# Fixtures and a pure-R replay of harrier's sampler mhfrln_.
#
# mln_fixture() simulates a small set of clustered, interval-censored event
# times under the log-normal frailty model and lays out all 39 arguments of
# mhfrln_ in their order.  Result arrays are filled with a sentinel so that
# a test can see which positions the sampler wrote, and the acceptance
# counters with a non-zero value so that it can see them zeroed.
#
# mln_reference() runs the same Metropolis-within-Gibbs chain in plain R from
# the model's definition: normals and gammas from R's generator (so a
# set.seed() before it replays the stream the sampler sees), uniforms from a
# vector drawn from a freshly loaded copy of the library's own generator.
# Every sum is a left-to-right loop from 0.0 and every product a column loop,
# so that the replay agrees with the compiled sampler to the last bit.

mln_sentinel <- -777
# The argument names, in position order, from the front end's argument table.
mln_argnames <- icfrail:::icf_sampler_args$mhfrln_$name

# Survival functions of the baseline components; an interval end of 0 has
# survival 1 and an open right end (Inf) survival 0.
mln_surv_lnorm <- function(t, mu, s) {
  out <- stats::pnorm((log(t) - mu) / s, lower.tail = FALSE)
  out[t == 0] <- 1
  out[is.infinite(t)] <- 0
  out
}
mln_surv_weib <- function(t, shape, scale) {
  out <- exp(-(t / scale)^shape)
  out[t == 0] <- 1
  out[is.infinite(t)] <- 0
  out
}

# Interval-censored event times: visits at gaps of 0.3 to 1.2 time
# units up to time 8; the event lies between the last visit before it
# and the first one after it (Inf when it is after the last visit).
mln_intervals <- function(t) {
  left <- right <- numeric(length(t))
  for (i in seq_along(t)) {
    visits <- cumsum(stats::runif(40, 0.3, 1.2))
    visits <- visits[visits <= 8]
    left[i] <- max(c(0, visits[visits < t[i]]))
    after <- visits[visits >= t[i]]
    right[i] <- if (length(after)) after[1] else Inf
  }
  list(left = left, right = right)
}

# The fixed model matrices of the baseline: a row-stochastic B-spline basis
# from ncoef coefficients to nweight log weights, a second-difference
# penalty, and a non-trivial coefficient transform.
mln_basis <- function(ncoef, nweight) {
  wbasis <- ref_bspline(seq(0, 1, length.out = nweight), ncoef, 0, 1)
  dif <- if (ncoef >= 3) diff(diag(ncoef), differences = 2) else
    diff(diag(ncoef))
  penmat <- crossprod(dif) + 1e-3 * diag(ncoef)
  phitrans <- diag(ncoef)
  phitrans[lower.tri(phitrans)] <- 0.1
  list(wbasis = wbasis, penmat = penmat, phitrans = phitrans,
       phimean = seq(-0.2, 0.2, length.out = ncoef))
}

# Component survival values at the interval ends: nweight log-normal
# components spread over the range of the visits, then a Weibull.
mln_components <- function(left, right, nweight) {
  mus <- seq(log(0.4), log(7), length.out = nweight)
  s <- if (nweight > 1) 1.2 * (mus[2] - mus[1]) else 0.8
  comp <- function(t) cbind(
    sapply(mus, function(m) mln_surv_lnorm(t, m, s)),
    mln_surv_weib(t, 1.5, 3))
  list(basleft = matrix(comp(left), length(left)),
       basright = matrix(comp(right), length(right)))
}

# All 39 arguments of mhfrln_ for simulated data.
#   clussize   cluster sizes (0 allowed; nclus = length(clussize))
#   save       iterations to save; a 0 that matches no iteration is appended
#   truth      sigma and beta of the simulation
#   start      starting values overriding the defaults (phiraw, ksilogit,
#              logsigma, frail, beta, tau)
#   nobs       the sum of the cluster sizes; set it only with nclus = 0
mln_fixture <- function(clussize = c(3L, 4L, 5L), ncov = 1L, ncoef = 3L,
                        nweight = 3L, niter = 10L,
                        save = if (niter >= 2) 2:niter else integer(0),
                        sigma = 0.7, beta = seq(0.5, -0.5, length.out = ncov),
                        seed = 1L, start = list(),
                        nobs = sum(pmax(clussize, 0L))) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (!is.null(old)) assign(".Random.seed", old, globalenv()))
  set.seed(seed)
  clussize <- as.integer(clussize)
  nclus <- length(clussize)
  nobs <- as.integer(nobs)
  frail0 <- stats::rnorm(nclus, 0, sigma)
  xmat <- matrix(stats::rnorm(nobs * ncov), nobs, ncov)
  # Observations that no cluster owns (only when nclus = 0) have no frailty.
  fterm <- rep(frail0, pmax(clussize, 0L))
  fterm <- c(fterm, numeric(nobs - length(fterm)))
  eta <- fterm + drop(xmat %*% beta)
  # S0(T) = U^(1/relhaz) under proportional hazards, S0 log-normal(1, 0.6).
  u <- stats::runif(nobs)
  tt <- exp(1 + 0.6 * stats::qnorm(1 - u^(1 / exp(eta))))
  iv <- mln_intervals(tt)
  comp <- mln_components(iv$left, iv$right, nweight)
  bas <- mln_basis(ncoef, nweight)
  nsave <- length(save)
  st <- list(phiraw = rep(0, ncoef), ksilogit = 0, logsigma = log(0.5),
             frail = rep(0, nclus), beta = rep(0, ncov), tau = 1)
  st[names(start)] <- start
  args <- list(
    niter = as.integer(niter), isave = c(as.integer(save), 0L), nsave = as.integer(nsave),
    phiraw = as.double(st$phiraw), phitrans = bas$phitrans,
    ncoef = as.integer(ncoef), phimean = bas$phimean, wbasis = bas$wbasis,
    nweight = as.integer(nweight), ncomp = as.integer(nweight + 1L),
    ksilogit = as.double(st$ksilogit), logsigma = as.double(st$logsigma),
    nclus = as.integer(nclus), frail = as.double(st$frail),
    clussize = clussize, nobs = as.integer(nobs),
    basleft = comp$basleft, basright = comp$basright, xmat = xmat,
    ncov = as.integer(ncov), beta = as.double(st$beta), penmat = bas$penmat,
    tau = as.double(st$tau),
    phirawchain = rep(mln_sentinel, ncoef * nsave),
    phirawstep = rep(mln_sentinel, ncoef * niter),
    phirawacc = rep(99L, ncoef),
    tauchain = rep(mln_sentinel, nsave),
    ksichain = rep(mln_sentinel, nsave), ksistep = rep(mln_sentinel, niter),
    ksiacc = 99L,
    betachain = rep(mln_sentinel, ncov * nsave),
    betastep = rep(mln_sentinel, ncov * niter), betaacc = rep(99L, ncov),
    sigmachain = rep(mln_sentinel, nsave),
    sigmastep = rep(mln_sentinel, niter), sigmaacc = 99L,
    frailchain = rep(mln_sentinel, nclus * nsave),
    frailstep = rep(mln_sentinel, nclus * niter),
    frailacc = rep(99L, nclus))
  stopifnot(identical(names(args), mln_argnames))
  list(args = args, nsave = nsave, truth = list(sigma = sigma, beta = beta,
                                                frail = frail0))
}

# Replaces the save schedule (and resizes the chain arrays).
mln_with_save <- function(fx, save, sentinel = 0L) {
  a <- fx$args
  nsave <- length(save)
  a$isave <- c(as.integer(save), as.integer(sentinel))
  a$nsave <- as.integer(nsave)
  a$phirawchain <- rep(mln_sentinel, a$ncoef * nsave)
  a$tauchain <- a$ksichain <- a$sigmachain <- rep(mln_sentinel, nsave)
  a$betachain <- rep(mln_sentinel, a$ncov * nsave)
  a$frailchain <- rep(mln_sentinel, a$nclus * nsave)
  fx$args <- a
  fx$nsave <- nsave
  fx
}

# Calls mhfrln_ in the library `name` (the installed "harrier" or a probe)
# and returns the result arrays shaped as matrices, or with shape = FALSE as
# .C gives them back.
mln_run <- function(fx, name = "harrier", NAOK = FALSE, shape = TRUE) {
  r <- do.call(.C, c(list("mhfrln_"), fx$args,
                     list(NAOK = NAOK, PACKAGE = name)))
  if (shape) mln_shape(r) else r
}

mln_shape <- function(r) {
  nsave <- length(r$tauchain)
  out <- list(
    phirawchain = matrix(r$phirawchain, r$ncoef, nsave),
    phirawstep = matrix(r$phirawstep, r$ncoef, r$niter),
    phirawacc = r$phirawacc, tauchain = r$tauchain, ksichain = r$ksichain,
    ksistep = r$ksistep, ksiacc = r$ksiacc,
    betachain = matrix(r$betachain, r$ncov, nsave),
    betastep = matrix(r$betastep, r$ncov, r$niter), betaacc = r$betaacc,
    sigmachain = r$sigmachain, sigmastep = r$sigmastep,
    sigmaacc = r$sigmaacc,
    frailchain = matrix(r$frailchain, r$nclus, nsave),
    frailstep = matrix(r$frailstep, r$nclus, r$niter),
    frailacc = r$frailacc)
  out
}

# Draws per iteration: one normal and one uniform for each element of
# phiraw and beta, for ksilogit, logsigma and each cluster.
mln_per_iter <- function(fx) {
  a <- fx$args
  max(a$ncoef, 0L) + 1L + max(a$ncov, 0L) + 1L + max(a$nclus, 0L)
}

# Runs a call in a fresh probe copy of harrier with R's seed set first;
# returns the shaped results, the console lines and the probe's DLLInfo
# (unloaded by the caller, or left for reuse).
mln_probe_run <- function(fx, seed, info = NULL, NAOK = FALSE, shape = TRUE) {
  if (is.null(info)) info <- load_probe("harrier")
  set.seed(seed)
  lines <- utils::capture.output(res <- mln_run(fx, info[["name"]], NAOK, shape))
  list(res = res, lines = lines, info = info, certified = probe_certified(info),
       certified_clusters = probe_certified_clusters(info))
}

# The same in a fresh probe copy that is unloaded again: a run whose
# outcome depends on nothing but the fixture and the seed.
mln_fresh_run <- function(fx, seed, NAOK = FALSE, shape = TRUE) {
  pr <- mln_probe_run(fx, seed, NAOK = NAOK, shape = shape)
  dyn.unload(pr$info[["path"]])
  pr$info <- NULL
  pr
}

# The probe's twelve generator state words.
mln_unifstate <- function(info) {
  .C("unifstate_", words = integer(12), PACKAGE = info[["name"]])$words
}

# ---------------------------------------------------------------------------
# Pure-R replay of the sampler.


# The chain of mhfrln_ for fixture fx, with uniforms from `unif`; R's
# generator must be set (set.seed) just before, as for the sampler.  Returns
# the result arrays shaped as mln_shape() does, plus the start-up log
# posterior (before its floor) and the number of uniforms used.  start_floor
# = -Inf replays a chain without the start-up floor; no_frailty = TRUE one
# whose frailties stay where they start (at 0) and whose sigma never moves:
# no sigma step and no frailty block.
mln_reference <- function(fx, unif, start_floor = -100000, no_frailty = FALSE) {
  a <- fx$args
  niter <- a$niter; isave <- a$isave
  ncoef <- max(a$ncoef, 0L); nweight <- a$nweight; nclus <- max(a$nclus, 0L)
  nobs <- a$nobs; ncov <- max(a$ncov, 0L); cs <- a$clussize
  wbasis <- matrix(a$wbasis, nweight, ncoef)
  phitrans <- matrix(a$phitrans, ncoef, ncoef)
  penmat <- matrix(a$penmat, ncoef, ncoef)
  basleft <- matrix(a$basleft, nobs, a$ncomp)
  basright <- matrix(a$basright, nobs, a$ncomp)
  xmat <- matrix(a$xmat, nobs, ncov)

  ashape <- 1; brate <- ref_f32(0.001)
  target <- ref_f32(0.44); stepfloor <- ref_f32(0.001)

  ui <- 0L
  unext <- function() { ui <<- ui + 1L; unif[ui] }

  standbase <- function(p) {
    e <- exp(ref_mv(wbasis, p))
    p - log(ref_sum(e))
  }
  phiupd <- function(pr) standbase(a$phimean + ref_mv(phitrans, pr))
  thetaupd <- function(ph) { e <- exp(ref_mv(wbasis, ph)); e / ref_sum(e) }
  quadupd <- function(ph) {
    q <- 0
    for (j in seq_len(ncoef)) {
      w <- 0
      for (k in seq_len(ncoef)) w <- w + penmat[j, k] * ph[k]
      q <- q + ph[j] * w
    }
    q
  }
  lptauupd <- function(tau, quad) {
    h <- ref_f32(ncoef * 0.5)
    ((h + ashape) - 1) * log(tau) - (0.5 * quad + brate) * tau
  }
  gamupd <- function(theta, ksi) {
    g <- c(theta * ksi, 1 - ksi)
    list(l = ref_mv(basleft, g), r = ref_mv(basright, g))
  }
  lpksiupd <- function(ksi) log(1 - ksi) + log(ksi)
  f0bs <- function(f, sg) { d <- (sg + sg) * sg; -((f * f) / d) }
  lpfrupd <- function(sg) {
    L <- log(sg)
    t <- (-(ashape + ashape)) * L
    t <- t - brate / (sg * sg)
    t - nclus * L
  }
  fthetx <- function(f) {
    ft <- rep(f, pmax(cs, 0L))
    c(ft, numeric(max(nobs - length(ft), 0L)))[seq_len(nobs)]
  }
  logpost_of <- function(lptau, sl, sr, lpksi, lpfr, fld, rh) {
    S <- ref_sum(log(sl^rh - sr^rh))
    (((S + lptau) + lpksi) + lpfr) + ref_sum(fld)
  }
  accprob <- function(d) if (isTRUE(d >= 0)) 1 else exp(d)
  passes <- function(p) isTRUE(p >= unext())

  newstep <- function(root, step, floorroot, from)
    list(root = root, step = step, floorroot = floorroot, from = from)
  nadapt <- ref_round_away(ref_f32(ref_f32(2 * niter) / 6))
  adapt <- function(st, p, it, fac) {
    if (it >= st$from && it < nadapt) st$root <- (p - target) * fac + st$root
    st$step <- st$root * st$root
    if (isTRUE(st$step < stepfloor)) {
      st$step <- stepfloor
      st$root <- st$floorroot
    }
    st
  }

  # Start.
  phiraw <- a$phiraw; beta <- a$beta; frail <- a$frail
  st_phi <- rep(list(newstep(1, 1, ref_f32(0.03162278), 50)), ncoef)
  st_beta <- rep(list(newstep(0.5, 0.5, ref_f32(0.031623), 50)), ncov)
  st_frail <- rep(list(newstep(ref_f32(0.6), ref_f32(0.36),
                               ref_f32(0.031623), 100)), nclus)
  st_ksi <- newstep(1, 1, ref_f32(0.031623), 50)
  st_sig <- newstep(0.5, 0.25, ref_f32(0.03162), 50)
  shapetau <- ref_f32(ncoef * 0.5) + 1
  ksilogit <- a$ksilogit; logsigma <- a$logsigma
  ksi <- 1 / (exp(-ksilogit) + 1); sigma <- exp(logsigma); tau <- a$tau
  phi <- phiupd(phiraw); theta <- thetaupd(phi); quad <- quadupd(phi)
  lptau <- lptauupd(tau, quad)
  sv <- gamupd(theta, ksi); sl <- sv$l; sr <- sv$r
  lpksi <- lpksiupd(ksi)
  fld <- f0bs(frail, sigma); lpfr <- lpfrupd(sigma); frterm <- fthetx(frail)
  xb <- ref_mv(xmat, beta)
  relhaz <- exp(frterm + xb)
  logpost <- logpost_of(lptau, sl, sr, lpksi, lpfr, fld, relhaz)
  start_logpost <- logpost
  if (isTRUE(logpost <= start_floor)) logpost <- start_floor

  nsave <- fx$nsave
  out <- mln_shape(a)
  out$phirawacc[] <- 0L; out$ksiacc <- 0L; out$betaacc[] <- 0L
  out$sigmaacc <- 0L; out$frailacc[] <- 0L
  savecount <- 0L
  for (it in seq_len(max(niter - 1L, 0L)) + 1L) {
    save <- isTRUE(isave[savecount + 1L] == it)
    if (save) savecount <- savecount + 1L
    fac <- ref_f32(10 / it)

    for (j in seq_len(ncoef)) {
      z <- stats::rnorm(1)
      pc <- phiraw
      pc[j] <- (1 * st_phi[[j]]$step) * z + phiraw[j]
      phi_c <- phiupd(pc); theta_c <- thetaupd(phi_c); quad_c <- quadupd(phi_c)
      sv_c <- gamupd(theta_c, ksi); lptau_c <- lptauupd(tau, quad_c)
      lc <- logpost_of(lptau_c, sv_c$l, sv_c$r, lpksi, lpfr, fld, relhaz)
      p <- accprob(lc - logpost)
      if (passes(p)) {
        out$phirawacc[j] <- out$phirawacc[j] + 1L
        phiraw <- pc; phi <- phi_c; theta <- theta_c; quad <- quad_c
        sl <- sv_c$l; sr <- sv_c$r; lptau <- lptau_c; logpost <- lc
      }
      if (save) out$phirawchain[j, savecount] <- phiraw[j]
      st_phi[[j]] <- adapt(st_phi[[j]], p, it, fac)
      out$phirawstep[j, it] <- st_phi[[j]]$step
    }

    tau <- if (it > 100)
      stats::rgamma(1, shape = shapetau, scale = 1 / (0.5 * quad + brate))
    else ref_f32(0.1)
    lptau <- lptauupd(tau, quad)
    logpost <- logpost_of(lptau, sl, sr, lpksi, lpfr, fld, relhaz)
    if (save) out$tauchain[savecount] <- tau

    z <- stats::rnorm(1)
    kc <- z * st_ksi$step + ksilogit
    ksi_c <- 1 / (exp(-kc) + 1)
    sv_c <- gamupd(theta, ksi_c); lpksi_c <- lpksiupd(ksi_c)
    lc <- logpost_of(lptau, sv_c$l, sv_c$r, lpksi_c, lpfr, fld, relhaz)
    p <- accprob(lc - logpost)
    if (passes(p)) {
      out$ksiacc <- out$ksiacc + 1L
      ksilogit <- kc; ksi <- ksi_c; sl <- sv_c$l; sr <- sv_c$r
      lpksi <- lpksi_c; logpost <- lc
    }
    if (save) out$ksichain[savecount] <- ksi
    st_ksi <- adapt(st_ksi, p, it, fac)
    out$ksistep[it] <- st_ksi$step

    for (j in seq_len(ncov)) {
      z <- stats::rnorm(1)
      bc <- beta
      bc[j] <- (0.5 * st_beta[[j]]$step) * z + beta[j]
      xb_c <- ref_mv(xmat, bc)
      rh_c <- exp(frterm + xb_c)
      lc <- logpost_of(lptau, sl, sr, lpksi, lpfr, fld, rh_c)
      p <- accprob(lc - logpost)
      if (passes(p)) {
        out$betaacc[j] <- out$betaacc[j] + 1L
        beta <- bc; xb <- xb_c; relhaz <- rh_c; logpost <- lc
      }
      if (save) out$betachain[j, savecount] <- beta[j]
      st_beta[[j]] <- adapt(st_beta[[j]], p, it, fac)
      out$betastep[j, it] <- st_beta[[j]]$step
    }

    if (no_frailty) next
    z <- stats::rnorm(1)
    lsc <- z * st_sig$step + logsigma
    sig_c <- exp(lsc)
    fld_c <- f0bs(frail, sig_c); lpfr_c <- lpfrupd(sig_c)
    lc <- logpost_of(lptau, sl, sr, lpksi, lpfr_c, fld_c, relhaz)
    p <- accprob(lc - logpost)
    if (passes(p)) {
      out$sigmaacc <- out$sigmaacc + 1L
      logsigma <- lsc; sigma <- sig_c; fld <- fld_c; lpfr <- lpfr_c
      logpost <- lc
    }
    if (save) out$sigmachain[savecount] <- sigma
    st_sig <- adapt(st_sig, p, it, fac)
    out$sigmastep[it] <- st_sig$step

    zs <- numeric(nclus)
    for (cl in seq_len(nclus)) zs[cl] <- stats::rnorm(1)
    fc <- frail
    for (cl in seq_len(nclus)) {
      x <- (1 * st_frail[[cl]]$step) * zs[cl] + frail[cl]
      if (isTRUE(x < -6)) x <- -6 else if (isTRUE(x > 6)) x <- 6
      fc[cl] <- x
    }
    ft_c <- fthetx(fc); fld_c <- f0bs(fc, sigma)
    r <- exp(xb)
    survleft <- sl^r; survright <- sr^r
    e <- exp(frterm); ll <- log(survleft^e - survright^e)
    e <- exp(ft_c); ll_c <- log(survleft^e - survright^e)
    pos <- 0L
    for (cl in seq_len(nclus)) {
      m <- cs[cl]
      idx <- if (m > 0) pos + seq_len(m) else integer(0)
      d <- ((ref_sum(ll_c[idx]) + fld_c[cl]) - ref_sum(ll[idx])) - fld[cl]
      p <- accprob(d)
      if (passes(p)) {
        out$frailacc[cl] <- out$frailacc[cl] + 1L
        frail[cl] <- fc[cl]; fld[cl] <- fld_c[cl]
      }
      if (save) out$frailchain[cl, savecount] <- frail[cl]
      st_frail[[cl]] <- adapt(st_frail[[cl]], p, it, fac)
      out$frailstep[cl, it] <- st_frail[[cl]]$step
      if (m > 0) pos <- pos + m
    }
    frterm <- fthetx(frail)
    relhaz <- exp(frterm + xb)
    logpost <- logpost_of(lptau, sl, sr, lpksi, lpfr, fld, relhaz)
  }
  out$start_logpost <- start_logpost
  out$nunif <- ui
  out
}

# ---------------------------------------------------------------------------
# Fixture variants.

# Observation i gets a zero-width interval (left and right component values
# equal): its likelihood term is log 0 = -Inf whatever the parameters.
mln_zero_width <- function(fx, i) {
  fx$args$basright[i, ] <- fx$args$basleft[i, ]
  fx
}

# Frailties pushed against both ends of [-6, 6]: cluster 1's events all
# happen before the first visit (left end 0), so its likelihood grows
# with its frailty; cluster 2's intervals are (0, Inf), which say nothing,
# so its frailty follows the normal prior, whose spread starts large.
mln_clamp_fixture <- function(niter) {
  fx <- mln_fixture(clussize = c(2L, 2L, 3L), niter = niter,
                    start = list(frail = c(5.95, -5.95, 0), logsigma = log(5)))
  fx$args$basleft[1:4, ] <- 1
  fx$args$basright[3:4, ] <- 0
  fx
}

# The starting log posterior of the plain-R replay: its start-up alone.
mln_start_logpost <- function(fx) {
  a <- fx$args
  a$niter <- 1L
  a$phirawstep <- a$phirawstep[seq_len(a$ncoef)]
  a$betastep <- a$betastep[seq_len(a$ncov)]
  a$frailstep <- a$frailstep[seq_len(a$nclus)]
  a$ksistep <- a$ksistep[1L]
  a$sigmastep <- a$sigmastep[1L]
  fx$args <- a
  mln_reference(fx, numeric(0))$start_logpost
}

# The column (iteration) of the last change in each row of a step trace,
# NA when a row never changes after column 2.
mln_last_change <- function(steps) {
  steps <- rbind(steps)
  apply(steps, 1, function(r) {
    w <- which(r[-(1:2)] != r[-c(1, length(r))]) + 2L
    if (length(w)) max(w) else NA_integer_
  })
}
mln_first_change <- function(steps) {
  steps <- rbind(steps)
  apply(steps, 1, function(r) {
    w <- which(r[-(1:2)] != r[-c(1, length(r))]) + 2L
    if (length(w)) min(w) else NA_integer_
  })
}
