# Fixtures, a runner and an independent R version of kestrel's sampler mhfr_.
#
# A fixture is a small simulated data set of clustered, interval-censored
# event times together with every fixed matrix the sampler needs and a set of
# starting values.  The runner turns a fixture into the 52 arguments of
# mhfr_, in their order, with result arrays pre-filled by sentinels so that a
# test can see which positions the sampler wrote.  mhfr_reference() runs the
# same chain in plain R from R's normals and a given stream of uniforms.

# Sentinels of the result arrays: a double and an integer that the sampler
# never produces.
mhfr_sentinel <- -999.5
mhfr_garbage <- 12345L

# The iteration at which step adaptation stops.
mhfr_nadapt <- function(niter) ref_round_away(ref_f32(ref_f32(ref_f32(niter) * 3) / 5))

# Greville abscissae of the same basis: where each coefficient "sits".
mh_centres <- function(ncoef, lo, hi) {
  if (ncoef == 1) return((lo + hi) / 2)
  degree <- min(3L, ncoef - 1L)
  knots <- ref_knots(ncoef, lo, hi)
  vapply(seq_len(ncoef), function(k) mean(knots[(k + 1):(k + degree)]), 0)
}

# Second-difference penalty (first difference for two coefficients).
mh_penalty <- function(ncoef) {
  if (ncoef <= 1) return(matrix(0, ncoef, ncoef))
  dd <- diff(diag(ncoef), differences = min(2L, ncoef - 1L))
  crossprod(dd)
}

# A simulated data set and everything mhfr_ needs.
#
# Event times follow a Weibull proportional-hazards model (shape 1.5, scale
# 4) with log-normal cluster frailties of spread `sigma`; each subject is
# seen at visits about a year apart, so that its event is known to lie between
# two visits (or after the last one).  The baseline components are
# `nweight` log-normal survival curves spread over the follow-up plus the
# true Weibull curve as the last one.  The grid of the frailty distribution
# is (g - 61)/10, g = 1..121, and its starting coefficients give roughly a
# standard normal shape.
mhfr_fixture <- function(clussize = c(5L, 3L, 4L), ncov = 1L, ncoef = 3L,
                         nweight = ncoef, ncoeffr = 3L,
                         beta_true = rep_len(c(0.8, -0.5, 0.3), ncov),
                         sigma_true = 0.6, seed = 1L) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv())
          else assign(".Random.seed", old, envir = globalenv()))
  set.seed(seed)
  clussize <- as.integer(clussize)
  nclus <- length(clussize)
  nobs <- sum(clussize)
  cl <- rep(seq_len(nclus), clussize)
  b <- rnorm(nclus, 0, sigma_true)
  xmat <- matrix(round(rnorm(nobs * ncov), 2), nobs, ncov)
  eta <- b[cl] + if (ncov > 0) drop(xmat %*% beta_true) else 0
  wshape <- 1.5
  wscale <- 4
  tev <- wscale * (rexp(nobs) / exp(eta))^(1 / wshape)
  left <- numeric(nobs)
  right <- numeric(nobs)
  for (i in seq_len(nobs)) {
    visits <- cumsum(runif(8, 0.5, 1.5))
    left[i] <- max(c(0, visits[visits < tev[i]]))
    right[i] <- if (any(visits >= tev[i])) min(visits[visits >= tev[i]]) else Inf
  }
  ncomp <- nweight + 1L
  mu <- seq(log(0.7), log(9), length.out = nweight)
  sdl <- if (nweight > 1) 1.5 * (mu[2] - mu[1]) else 0.8
  comp <- function(t) {
    cbind(vapply(mu, function(m) plnorm(t, m, sdl, lower.tail = FALSE),
                 numeric(length(t))),
          exp(-(t / wscale)^wshape))
  }
  basleft <- matrix(comp(left), nobs, ncomp)
  basright <- matrix(comp(right), nobs, ncomp)

  frgrid <- (seq_len(121) - 61) / 10
  fc <- if (ncoeffr > 0) mh_centres(ncoeffr, -6, 6) else numeric(0)
  list(
    ncoef = as.integer(ncoef), nweight = as.integer(nweight),
    ncomp = as.integer(ncomp), ncoeffr = as.integer(ncoeffr),
    ngrid = 121L, nclus = as.integer(nclus), nobs = as.integer(nobs),
    ncov = as.integer(ncov), clussize = clussize,
    phiraw = seq(-0.3, 0.3, length.out = ncoef),
    phitrans = diag(ncoef), phimean = numeric(ncoef),
    wbasis = ref_bspline(seq(0, 1, length.out = nweight), ncoef, 0, 1),
    penmat = mh_penalty(ncoef),
    taufr = 2, ksilogit = 0.4, logsigma = log(0.7),
    phifrtrans = diag(ncoeffr), phifrraw = -fc^2 / 2,
    phifrmean = numeric(ncoeffr),
    wbasisfr = ref_bspline(frgrid, ncoeffr, -6, 6),
    penmatfr = mh_penalty(ncoeffr),
    frail = round(b / sigma_true, 2), frgrid = frgrid,
    basleft = basleft, basright = basright,
    xmat = xmat, beta = numeric(ncov), tau = 1.5,
    beta_true = beta_true, sigma_true = sigma_true
  )
}

# The 52 arguments of mhfr_, in order.  `isave` is the list of iterations to
# save, nsave its length; a closing 0 that matches no iteration is
# appended, as callers may append one, and the sampler, which reads no
# more than nsave entries, never reads it.  Any input
# argument can be overridden by name through `...`; result arrays are sized
# from the (overridden) counts, filled with sentinels and given one extra
# position, which the sampler must never write.
mhfr_args <- function(fx, niter, isave = integer(0), ..., nsave = length(isave)) {
  inp <- fx
  over <- list(...)
  for (nm in names(over)) inp[[nm]] <- over[[nm]]
  niter <- as.integer(niter)
  nc <- inp$ncoef; ncf <- inp$ncoeffr; ncl <- inp$nclus; nb <- inp$ncov
  len <- function(n) max(n, 0)
  dbl <- function(n) rep(mhfr_sentinel, len(n) + 1)
  int <- function(n) rep(mhfr_garbage, len(n) + 1)
  list(
    niter = niter, isave = c(as.integer(isave), 0L), nsave = as.integer(nsave),
    phiraw = as.double(inp$phiraw), phitrans = as.double(inp$phitrans),
    ncoef = as.integer(nc), phimean = as.double(inp$phimean),
    wbasis = as.double(inp$wbasis), nweight = as.integer(inp$nweight),
    ncomp = as.integer(inp$ncomp), taufr = as.double(inp$taufr),
    ksilogit = as.double(inp$ksilogit), logsigma = as.double(inp$logsigma),
    ncoeffr = as.integer(ncf), phifrtrans = as.double(inp$phifrtrans),
    phifrraw = as.double(inp$phifrraw), phifrmean = as.double(inp$phifrmean),
    wbasisfr = as.double(inp$wbasisfr), ngrid = as.integer(inp$ngrid),
    nclus = as.integer(ncl), frail = as.double(inp$frail),
    frgrid = as.double(inp$frgrid), clussize = as.integer(inp$clussize),
    nobs = as.integer(inp$nobs), basleft = as.double(inp$basleft),
    basright = as.double(inp$basright), xmat = as.double(inp$xmat),
    ncov = as.integer(nb), beta = as.double(inp$beta),
    penmat = as.double(inp$penmat), penmatfr = as.double(inp$penmatfr),
    tau = as.double(inp$tau),
    phirawchain = dbl(nc * nsave), phirawstep = dbl(nc * niter),
    phirawacc = int(nc), tauchain = dbl(nsave), ksichain = dbl(nsave),
    ksistep = dbl(niter), ksiacc = int(1), betachain = dbl(nb * nsave),
    betastep = dbl(nb * niter), betaacc = int(nb), sigmachain = dbl(nsave),
    sigmastep = dbl(niter), sigmaacc = int(1),
    phifrrawchain = dbl(ncf * nsave), phifrrawacc = int(ncf),
    phifrrawstep = dbl(ncf * niter), taufrchain = dbl(nsave),
    frailchain = dbl(ncl * nsave), frailstep = dbl(ncl * niter),
    frailacc = int(ncl)
  )
}

# The result arrays: the count argument that gives their rows and the kind
# of their columns ("" for the counters).
mhfr_results <- list(
  phirawchain = c("ncoef", "nsave"), phirawstep = c("ncoef", "niter"),
  phirawacc = c("", ""), tauchain = c("", "nsave"), ksichain = c("", "nsave"),
  ksistep = c("", "niter"), ksiacc = c("", ""),
  betachain = c("ncov", "nsave"), betastep = c("ncov", "niter"),
  betaacc = c("", ""), sigmachain = c("", "nsave"),
  sigmastep = c("", "niter"), sigmaacc = c("", ""),
  phifrrawchain = c("ncoeffr", "nsave"), phifrrawacc = c("", ""),
  phifrrawstep = c("ncoeffr", "niter"), taufrchain = c("", "nsave"),
  frailchain = c("nclus", "nsave"), frailstep = c("nclus", "niter"),
  frailacc = c("", ""))

# Calls mhfr_ in the library `pkg` (the installed kestrel or the name of a
# probe copy).  Returns the result arrays without their extra position
# (matrices with one column per saved iteration or per iteration where they
# have rows), `pads_intact` (no write past any result array), `inputs_intact`
# (no input argument changed) and the console output of the call.
run_mhfr <- function(fx, niter, isave = integer(0), ..., pkg = "kestrel",
                     nsave = length(isave)) {
  args <- mhfr_args(fx, niter, isave, ..., nsave = nsave)
  stopifnot(length(args) == 52L)
  console <- utils::capture.output(
    res <- do.call(.C, c(list("mhfr_"), args, list(PACKAGE = pkg))))
  out <- list(console = console)
  inputs <- setdiff(names(args), names(mhfr_results))
  out$inputs_intact <- identical(res[inputs], args[inputs])
  pads <- TRUE
  for (nm in names(mhfr_results)) {
    v <- res[[nm]]
    pads <- pads && identical(v[length(v)], args[[nm]][length(v)])
    v <- v[-length(v)]
    shape <- mhfr_results[[nm]]
    if (nzchar(shape[1]))
      v <- matrix(v, nrow = max(args[[shape[1]]], 0), ncol = max(args[[shape[2]]], 0))
    out[[nm]] <- v
  }
  out$pads_intact <- pads
  out
}

# The first n uniforms of kestrel's generator from its state at load.
.mhfr_env <- new.env()
mhfr_unif_stream <- function(n) {
  if (is.null(.mhfr_env$stream) || length(.mhfr_env$stream) < n) {
    info <- load_probe("kestrel")
    .mhfr_env$stream <- probe_unif(info, n)
    dyn.unload(info[["path"]])
  }
  .mhfr_env$stream[seq_len(n)]
}

# How many uniforms a probe's generator has given since it was loaded: the
# next three draws are located in the stream from the state at load.
mhfr_uniforms_used <- function(info, nmax = 2e5) {
  nxt <- probe_unif(info, 3)
  s <- mhfr_unif_stream(nmax)
  hit <- which(s[seq_len(nmax - 2)] == nxt[1] & s[2:(nmax - 1)] == nxt[2] &
                 s[3:nmax] == nxt[3])
  if (length(hit) != 1) stop("uniform position not found")
  hit - 1L
}

# A run in a freshly loaded probe copy of kestrel from R seed `seed`: the
# results of run_mhfr(), R's generator state after the call (`seed_after`)
# and the number of uniforms the call took from the library's generator.
# `advance` uniforms are drawn from the fresh copy before the call.
mhfr_probe_run <- function(fx, niter, isave = integer(0), seed = 1L, ...,
                      advance = 0L) {
  info <- load_probe("kestrel")
  on.exit(dyn.unload(info[["path"]]))
  if (advance > 0) probe_unif(info, advance)
  set.seed(seed)
  res <- run_mhfr(fx, niter, isave, ..., pkg = info[["name"]])
  res$seed_after <- get(".Random.seed", globalenv())
  res$uniforms <- mhfr_uniforms_used(info) - advance
  res$certified <- probe_certified(info)
  res$certified_clusters <- probe_certified_clusters(info)
  res
}

# Normals per iteration of mhfr_, gamma draws aside.
mhfr_normals_per_iter <- function(fx) {
  fx$ncoef + 1L + fx$ncov + 1L + fx$ncoeffr + fx$nclus
}

# R's generator after exactly the draws mhfr_ makes in niter iterations:
# per iteration ncoef normals, a gamma for tau from iteration 101 on, the
# normals of ksilogit, beta and logsigma, ncoeffr normals, a gamma for taufr
# from iteration 101 on and nclus normals.  The number of uniforms R's gamma
# generator consumes depends on its shape only, so scale 1 stands in for the
# sampler's scale.
mhfr_expected_seed <- function(fx, niter, seed) {
  set.seed(seed)
  shapetau <- ref_f32(fx$ncoef * 0.5) + 1
  shapetaufr <- fx$ncoeffr * 0.5 + 1
  for (it in seq_len(max(niter - 1L, 0L)) + 1L) {
    rnorm(fx$ncoef)
    if (it > 100) rgamma(1, shapetau)
    rnorm(1 + fx$ncov + 1 + fx$ncoeffr)
    if (it > 100) rgamma(1, shapetaufr)
    rnorm(fx$nclus)
  }
  get(".Random.seed", globalenv())
}

# ---------------------------------------------------------------------------
# An independent version of mhfr_ in plain R.
#
# Sums run in a scalar loop from 0 in increasing index (R's sum() carries a
# longer accumulator), matrix-vector products column by column, so that the
# arithmetic is that of the compiled sampler operation for operation.  The
# normals and gammas come from R's generator in the sampler's order; the
# uniforms are taken in order from `unif`.


mhref_phiupdate <- function(phiraw, trans, wb, mean, nc, nw) {
  u <- mean + ref_mv(trans, phiraw, nc)
  e <- exp(ref_mv(wb, u, nw))
  u - log(ref_sum(e))
}

mhref_quad <- function(phi, pen, nc) ref_sum(phi * ref_mv(pen, phi, nc))

mhref_lptau <- function(tau, quad, nc) {
  h <- ref_f32(nc * 0.5)
  ((h + 1) - 1) * log(tau) - (0.5 * quad + 1) * tau
}

mhref_lpfr <- function(frdens, gridstep, sigma) {
  (ref_sum(log(frdens * gridstep)) - 2 * log(sigma)) - 1 / (sigma * sigma)
}

mhref_logpost <- function(lptau, s0l, s0r, lpksi, lpfr, frpen, logfrsd, lptaufr,
                        nclus, relhaz) {
  s <- ref_sum(log(s0l^relhaz - s0r^relhaz))
  (((((s - frpen) + nclus * logfrsd) + lptau) + lptaufr) + lpksi) + lpfr
}

# `zero_replaced = TRUE` sets d to 0 for a replaced frailty proposal instead
# of evaluating the difference of the cluster's terms, which is then a
# rounding residue; it serves to show that a fixture tells the two apart.
mhfr_reference <- function(fx, niter, isave, unif, zero_replaced = FALSE) {
  nc <- fx$ncoef; nw <- fx$nweight; ncf <- fx$ncoeffr; ng <- fx$ngrid
  ncl <- fx$nclus; nb <- fx$ncov; n <- fx$nobs
  cs <- fx$clussize
  target <- 0.4399999976158142
  floor_step <- 0.0010000000474974513
  nadapt <- mhfr_nadapt(niter)
  ui <- 0L
  draw_u <- function() {
    ui <<- ui + 1L
    unif[ui]
  }
  nsave <- length(isave)
  isave <- c(isave, 0L)
  out <- list(
    phirawchain = matrix(NA_real_, nc, nsave), phirawstep = matrix(NA_real_, nc, niter),
    phirawacc = integer(nc), tauchain = rep(NA_real_, nsave),
    ksichain = rep(NA_real_, nsave), ksistep = rep(NA_real_, niter), ksiacc = 0L,
    betachain = matrix(NA_real_, nb, nsave), betastep = matrix(NA_real_, nb, niter),
    betaacc = integer(nb), sigmachain = rep(NA_real_, nsave),
    sigmastep = rep(NA_real_, niter), sigmaacc = 0L,
    phifrrawchain = matrix(NA_real_, ncf, nsave), phifrrawacc = integer(ncf),
    phifrrawstep = matrix(NA_real_, ncf, niter), taufrchain = rep(NA_real_, nsave),
    frailchain = matrix(NA_real_, ncl, nsave), frailstep = matrix(NA_real_, ncl, niter),
    frailacc = integer(ncl))

  # One adaptive step state: list(root, step).
  adapt <- function(st, a, from, floorroot, it, fac) {
    if (it >= from && it < nadapt) st$root <- st$root + (a - target) * fac
    st$step <- st$root * st$root
    if (st$step < floor_step) {
      st$step <- floor_step
      st$root <- floorroot
    }
    st
  }
  newst <- function(root, step, k) rep(list(list(root = root, step = step)), k)
  st_phiraw <- newst(1, 1, nc)
  st_ksi <- newst(0.6000000238418579, 0.36000001430511475, 1)[[1]]
  st_beta <- newst(0.6000000238418579, 0.36000001430511475, nb)
  st_sigma <- newst(0.699999988079071, 0.49000000953674316, 1)[[1]]
  st_phifr <- newst(0.5, 0.5, ncf)
  st_frail <- newst(0.6000000238418579, 0.36000001430511475, ncl)

  gridstep <- if (ng >= 2) fx$frgrid[2] - fx$frgrid[1] else 0.1
  shapetau <- ref_f32(nc * 0.5) + 1
  shapetaufr <- ncf * 0.5 + 1
  tau <- fx$tau; taufr <- fx$taufr
  phiraw <- fx$phiraw; beta <- fx$beta; phifrraw <- fx$phifrraw
  frail <- fx$frail
  ksilogit <- fx$ksilogit; logsigma <- fx$logsigma
  ksi <- 1 / (1 + exp(-ksilogit))
  sigma <- exp(logsigma)

  base <- function(phiraw) {
    phi <- mhref_phiupdate(phiraw, fx$phitrans, fx$wbasis, fx$phimean, nc, nw)
    e <- exp(ref_mv(fx$wbasis, phi, nw))
    list(theta = e / ref_sum(e), quad = mhref_quad(phi, fx$penmat, nc))
  }
  surv0 <- function(theta, ksi) {
    gam <- c(theta * ksi, 1 - ksi)
    list(l = ref_mv(fx$basleft, gam, n), r = ref_mv(fx$basright, gam, n))
  }
  lpksi_of <- function(ksi) log(1 - ksi) + log(ksi)
  grid <- function(phifrraw, taufr) {
    phifr <- mhref_phiupdate(phifrraw, fx$phifrtrans, fx$wbasisfr, fx$phifrmean, ncf, ng)
    quadfr <- mhref_quad(phifr, fx$penmatfr, ncf)
    thetafr <- exp(ref_mv(fx$wbasisfr, phifr, ng))
    m <- ref_sum(fx$frgrid * thetafr)
    dev <- fx$frgrid - m
    v <- ref_sum((dev * dev) * thetafr)
    frsd <- sqrt(v)
    list(thetafr = thetafr, quadfr = quadfr, frmean = m, frvar = v, frsd = frsd,
         logfrsd = log(frsd), frpen = (m * m + (v - 1) * (v - 1)) * 100,
         lptaufr = mhref_lptau(taufr, quadfr, ncf))
  }
  dens <- function(frail, thetafr) thetafr[ref_cell(frail, ng)] / gridstep
  # Positions that no cluster owns (none when the sizes add up to nobs) keep
  # a frailty term of 0.
  term <- function(frail, g, sigma) {
    t <- rep(sigma * ((frail - g$frmean) / g$frsd), pmax(cs, 0))
    c(t, numeric(max(n - length(t), 0)))
  }
  xbeta <- function(beta) ref_mv(fx$xmat, beta, n)

  b <- base(phiraw)
  theta <- b$theta; quad <- b$quad
  lptau <- mhref_lptau(tau, quad, nc)
  s0 <- surv0(theta, ksi)
  lpksi <- lpksi_of(ksi)
  g <- grid(phifrraw, taufr)
  frdens <- dens(frail, g$thetafr)
  lpfr <- mhref_lpfr(frdens, gridstep, sigma)
  frterm <- term(frail, g, sigma)
  xb <- xbeta(beta)
  relhaz <- exp(frterm + xb)
  lp <- function() mhref_logpost(lptau, s0$l, s0$r, lpksi, lpfr, g$frpen, g$logfrsd,
                               g$lptaufr, ncl, relhaz)
  logpost <- lp()
  out$logpost_start <- logpost
  accprob <- function(d) if (!is.na(d) && d > 0) 1 else exp(d)
  passes <- function(a) {
    u <- draw_u()
    !is.na(a) && u <= a
  }
  # Diagnostics of the edge cases a fixture reaches: dropped phifrraw
  # proposals per element, and the d of every replaced frailty proposal
  # inside the frailty adaptation window.
  out$dropped <- integer(ncf)
  out$residues <- numeric(0)

  savecount <- 0L
  for (it in seq_len(max(niter - 1L, 0L)) + 1L) {
    save <- isave[savecount + 1L] == it
    if (save) savecount <- savecount + 1L
    fac <- ref_f32(10 / it)

    for (e in seq_len(nc)) {
      z <- rnorm(1)
      cand <- phiraw
      cand[e] <- phiraw[e] + st_phiraw[[e]]$step * z
      bc <- base(cand)
      s0c <- surv0(bc$theta, ksi)
      lptauc <- mhref_lptau(tau, bc$quad, nc)
      lc <- mhref_logpost(lptauc, s0c$l, s0c$r, lpksi, lpfr, g$frpen, g$logfrsd,
                        g$lptaufr, ncl, relhaz)
      a <- accprob(lc - logpost)
      if (passes(a)) {
        phiraw <- cand; theta <- bc$theta; quad <- bc$quad; s0 <- s0c
        lptau <- lptauc; logpost <- lc
        out$phirawacc[e] <- out$phirawacc[e] + 1L
      }
      if (save) out$phirawchain[e, savecount] <- phiraw[e]
      st_phiraw[[e]] <- adapt(st_phiraw[[e]], a, 50, 0.03162277862429619, it, fac)
      out$phirawstep[e, it] <- st_phiraw[[e]]$step
    }

    tau <- if (it <= 100) fx$tau else rgamma(1, shapetau, scale = 1 / (0.5 * quad + 1))
    lptau <- mhref_lptau(tau, quad, nc)
    logpost <- lp()
    if (save) out$tauchain[savecount] <- tau

    z <- rnorm(1)
    kc <- ksilogit + st_ksi$step * z
    ksic <- 1 / (exp(-kc) + 1)
    s0c <- surv0(theta, ksic)
    lpksic <- lpksi_of(ksic)
    lc <- mhref_logpost(lptau, s0c$l, s0c$r, lpksic, lpfr, g$frpen, g$logfrsd,
                      g$lptaufr, ncl, relhaz)
    a <- accprob(lc - logpost)
    if (passes(a)) {
      ksilogit <- kc; ksi <- ksic; s0 <- s0c; lpksi <- lpksic; logpost <- lc
      out$ksiacc <- out$ksiacc + 1L
    }
    if (save) out$ksichain[savecount] <- ksi
    st_ksi <- adapt(st_ksi, a, 50, 0.0316229984164238, it, fac)
    out$ksistep[it] <- st_ksi$step

    for (e in seq_len(nb)) {
      z <- rnorm(1)
      cand <- beta
      cand[e] <- beta[e] + st_beta[[e]]$step * z
      xbc <- xbeta(cand)
      relc <- exp(frterm + xbc)
      lc <- mhref_logpost(lptau, s0$l, s0$r, lpksi, lpfr, g$frpen, g$logfrsd,
                        g$lptaufr, ncl, relc)
      a <- accprob(lc - logpost)
      if (passes(a)) {
        beta <- cand; xb <- xbc; relhaz <- relc; logpost <- lc
        out$betaacc[e] <- out$betaacc[e] + 1L
      }
      if (save) out$betachain[e, savecount] <- beta[e]
      st_beta[[e]] <- adapt(st_beta[[e]], a, 50, 0.0316229984164238, it, fac)
      out$betastep[e, it] <- st_beta[[e]]$step
    }

    z <- rnorm(1)
    lsc <- logsigma + st_sigma$step * z
    sigc <- exp(lsc)
    ftc <- term(frail, g, sigc)
    xb <- xbeta(beta)
    relc <- exp(ftc + xb)
    lpfrc <- mhref_lpfr(frdens, gridstep, sigc)
    lc <- mhref_logpost(lptau, s0$l, s0$r, lpksi, lpfrc, g$frpen, g$logfrsd,
                      g$lptaufr, ncl, relc)
    a <- accprob(lc - logpost)
    if (passes(a)) {
      logsigma <- lsc; sigma <- sigc; lpfr <- lpfrc; frterm <- ftc
      relhaz <- relc; logpost <- lc
      out$sigmaacc <- out$sigmaacc + 1L
    }
    a_last <- a
    if (save) out$sigmachain[savecount] <- sigma
    st_sigma <- adapt(st_sigma, a, 50, 0.031619999557733536, it, fac)
    out$sigmastep[it] <- st_sigma$step

    for (e in seq_len(ncf)) {
      z <- rnorm(1)
      cand <- phifrraw
      cand[e] <- phifrraw[e] + st_phifr[[e]]$step * z
      if (!is.na(cand[e]) && (cand[e] < -20 || cand[e] > 20)) {
        a <- a_last  # dropped: no evaluation, no uniform
        out$dropped[e] <- out$dropped[e] + 1L
      } else {
        gc <- grid(cand, taufr)
        fdc <- dens(frail, gc$thetafr)
        lpfrc <- mhref_lpfr(fdc, gridstep, sigma)
        ftc <- term(frail, gc, sigma)
        relc <- exp(ftc + xb)
        lc <- mhref_logpost(lptau, s0$l, s0$r, lpksi, lpfrc, gc$frpen, gc$logfrsd,
                          gc$lptaufr, ncl, relc)
        a <- accprob(lc - logpost)
        if (passes(a)) {
          phifrraw <- cand; g <- gc; frdens <- fdc; lpfr <- lpfrc
          frterm <- ftc; relhaz <- relc; logpost <- lc
          out$phifrrawacc[e] <- out$phifrrawacc[e] + 1L
        }
        a_last <- a
      }
      if (save) out$phifrrawchain[e, savecount] <- phifrraw[e]
      st_phifr[[e]] <- adapt(st_phifr[[e]], a, 50, 0.31622999906539917, it, fac)
      out$phifrrawstep[e, it] <- st_phifr[[e]]$step
    }

    taufr <- if (it <= 100) fx$taufr else
      rgamma(1, shapetaufr, scale = 1 / (0.5 * g$quadfr + 1))
    if (save) out$taufrchain[savecount] <- taufr
    g$lptaufr <- mhref_lptau(taufr, g$quadfr, ncf)
    logpost <- lp()

    if (ncl >= 1) {
      fc <- numeric(ncl)
      replaced <- logical(ncl)
      for (j in seq_len(ncl)) {
        z <- rnorm(1)
        x <- frail[j] + st_frail[[j]]$step * z
        replaced[j] <- !is.na(x) && (x < -6 || x > 6)
        fc[j] <- if (replaced[j]) frail[j] else x
      }
      ftc <- term(fc, g, sigma)
      r <- exp(xb)
      sl <- s0$l^r
      sr <- s0$r^r
      llcur <- log(sl^exp(frterm) - sr^exp(frterm))
      llcand <- log(sl^exp(ftc) - sr^exp(ftc))
      ccur <- log(frdens * g$frsd)
      ccand <- log(dens(fc, g$thetafr) * g$frsd)
      pos <- 0L
      for (j in seq_len(ncl)) {
        idx <- pos + seq_len(cs[j])
        pos <- pos + cs[j]
        d <- ((ref_sum(llcand[idx]) + ccand[j]) - ref_sum(llcur[idx])) - ccur[j]
        if (zero_replaced && replaced[j]) d <- 0
        if (replaced[j] && it >= 100 && it < nadapt) out$residues <- c(out$residues, d)
        a <- accprob(d)
        if (passes(a)) {
          if (fc[j] != frail[j]) {
            frail[j] <- fc[j]
            out$frailacc[j] <- out$frailacc[j] + 1L
          }
        }
        if (save) out$frailchain[j, savecount] <- frail[j]
        st_frail[[j]] <- adapt(st_frail[[j]], a, 100, 0.0316229984164238, it, fac)
        out$frailstep[j, it] <- st_frail[[j]]$step
      }
    }
    frdens <- dens(frail, g$thetafr)
    lpfr <- mhref_lpfr(frdens, gridstep, sigma)
    frterm <- term(frail, g, sigma)
    relhaz <- exp(frterm + xb)
    logpost <- lp()
  }
  out$uniforms <- ui
  out
}
