# Pictures of a fit, in base graphics:
#
#   type = "trace"     trace and density of each monitored parameter, one
#                      line per chain, a few parameters per page;
#   type = "survival"  predicted survival curves with pointwise bands, one
#                      colour and line type per row of newdata;
#   type = "hazard"    the hazards of the same rows (predict(type =
#                      "hazard")): the baseline hazard with frailty = "zero"
#                      and no newdata, covariate-adjusted hazards with newdata;
#   type = "frailty"   the fitted distribution of the frailty term (a
#                      cluster's log relative hazard) with its pointwise
#                      band, and the clusters' posterior mean terms as a rug.
#
# Colours are Okabe and Ito's (2008) colour-blind-safe set, and curves also
# differ in line type, so that eight or more stay apart in print and for
# every reader.  Each returns what it drew, invisibly.

plot.icfrail <- function(x, type = c("trace", "survival", "hazard", "frailty"),
                         pars = NULL, which = NULL, ask = NULL, per_page = 4L,
                         newdata, times, frailty = c("marginal", "zero"),
                         level = 0.95, col = NULL, legend = TRUE, main = NULL,
                         cluster = NULL, ...) {
  type <- icf_choice(type, c("trace", "survival", "hazard", "frailty"), "type",
                     "plot")
  if (type %in% c("survival", "hazard")) {
    # predict() reads a missing frailty as "no choice made" (newdata's
    # grouping column may then name the clusters).
    args <- list(x, type = type, level = level, cluster = cluster)
    if (!missing(newdata)) args$newdata <- newdata
    if (!missing(times)) args$times <- times
    if (!missing(frailty)) args$frailty <- frailty
    p <- do.call(stats::predict, args)
    return(icf_plot_curves(x, p, col, legend, main, ...))
  }
  switch(type,
    trace = icf_plot_trace(x, pars, which, ask, per_page, col, main, ...),
    frailty = icf_plot_frailty(x, level, col, legend, main, ...))
}

# Okabe and Ito's colours, ordered so that the first few are the most
# distinct on white (their yellow, faint on white, comes last).  Okabe, M.
# and Ito, K. (2008) Color Universal Design: how to make figures and
# presentations that are friendly to colorblind people.
icf_palette <- c("#0072B2", "#D55E00", "#009E73", "#CC79A7", "#E69F00",
                 "#56B4E9", "#000000", "#999999", "#F0E442")

icf_chain_colours <- function(n, col = NULL) {
  if (!is.null(col)) return(rep_len(col, n))
  rep_len(icf_palette, n)
}

# Line types 1..6 cycle beside the 9 colours: no two of the first 18
# curves share both.
icf_line_types <- function(n) (seq_len(n) - 1L) %% 6L + 1L

# --- traces ------------------------------------------------------------------

icf_plot_trace <- function(fit, pars, which, ask, per_page, col, main, ...) {
  mcl <- as.mcmc.list(fit, pars = pars)
  names <- coda::varnames(mcl)
  if (!is.null(which)) {
    sel <- if (is.character(which)) match(which, names) else as.integer(which)
    if (anyNA(sel) || any(sel < 1L | sel > length(names)))
      stop("'which' must name or number parameters among: ",
           paste(names, collapse = ", "), call. = FALSE)
    names <- names[sel]
  }
  per_page <- max(1L, as.integer(per_page))
  pages <- split(names, ceiling(seq_along(names) / per_page))
  if (is.null(ask)) ask <- length(pages) > 1L && grDevices::dev.interactive()
  if (ask) {
    old_ask <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(old_ask), add = TRUE)
  }
  op <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(op), add = TRUE)
  cols <- icf_chain_colours(length(mcl), col)
  iters <- fit$settings$isave
  for (page in pages) {
    graphics::par(mfrow = c(length(page), 2L), mar = c(3.5, 3.5, 1.8, 0.8),
                  mgp = c(2.2, 0.7, 0))
    for (p in page) {
      y <- vapply(mcl, function(ch) as.numeric(ch[, p]), numeric(length(iters)))
      y <- matrix(y, length(iters))
      graphics::matplot(iters, y, type = "l", lty = 1, col = cols,
                        xlab = "iteration", ylab = p,
                        main = if (is.null(main)) paste("Trace of", p) else main,
                        ...)
      dens <- lapply(seq_len(ncol(y)), function(k) icf_density(y[, k]))
      graphics::plot(NULL, xlim = range(vapply(dens, function(d) range(d$x), c(0, 0))),
                     ylim = c(0, max(vapply(dens, function(d) max(d$y), 0))),
                     xlab = p, ylab = "density",
                     main = if (is.null(main)) paste("Density of", p) else main)
      for (k in seq_along(dens))
        graphics::lines(dens[[k]]$x, dens[[k]]$y, col = cols[k])
    }
  }
  invisible(mcl)
}

# A kernel density that copes with a constant chain (a parameter that never
# moved): a spike at its value.
icf_density <- function(v) {
  if (length(unique(v)) < 2L) {
    w <- max(abs(v[1L]) * 1e-3, 1e-8)
    return(list(x = v[1L] + c(-w, 0, w), y = c(0, 1 / w, 0)))
  }
  stats::density(v)
}

# --- survival curves and hazards ------------------------------------------------

# The curves of a prediction frame 'p' (predict(summary = TRUE)) with their
# bands: survival on [0, 1], hazards from 0 to the largest finite upper end.
icf_plot_curves <- function(fit, p, col, legend, main, ...) {
  type <- attr(p, "type")
  level <- attr(p, "level")
  frailty <- attr(p, "frailty")
  cluster <- attr(p, "cluster")
  if (!is.null(cluster))
    frailty <- paste("cluster", paste(unique(cluster), collapse = ", "))
  law <- icf_law(fit$frailty)
  frailty <- if (law$frailties) paste(frailty, "frailty") else law$label
  nr <- max(p$row)
  cols <- icf_chain_colours(nr, col)
  lty <- icf_line_types(nr)
  times <- p$time
  ylim <- if (type == "survival") c(0, 1) else {
    top <- c(p$upper, p$estimate)
    c(0, max(top[is.finite(top)], 0))
  }
  what <- if (type == "survival") "Survival" else "Hazard"
  graphics::plot(range(times), ylim, type = "n", xlab = "time",
                 ylab = if (type == "survival") "survival probability" else "hazard",
                 main = if (is.null(main))
                   sprintf("%s (%s), %g%% bands", what, frailty, 100 * level)
                 else main, ...)
  ok <- function(q) q[is.finite(q$lower) & is.finite(q$upper), , drop = FALSE]
  # Bands lighter when many overlap.
  alpha <- if (nr > 3L) 0.1 else 0.2
  for (i in seq_len(nr)) {
    q <- ok(p[p$row == i, ])
    graphics::polygon(c(q$time, rev(q$time)), c(q$lower, rev(q$upper)),
                      col = grDevices::adjustcolor(cols[i], alpha.f = alpha),
                      border = NA)
  }
  for (i in seq_len(nr)) {
    q <- p[p$row == i, ]
    graphics::lines(q$time, q$estimate, col = cols[i], lty = lty[i], lwd = 2)
  }
  if (!isFALSE(legend)) {
    labels <- if (is.character(legend)) rep_len(legend, nr)
              else icf_pattern_labels(fit, attr(p, "newdata"), cluster)
    graphics::legend(if (type == "survival") "topright" else "topleft",
                     legend = labels, col = cols, lty = lty, lwd = 2,
                     bty = "n", seg.len = 3)
  }
  invisible(p)
}

# "x = 0.5, sex = female" for each row of newdata, from the variables the
# model uses.
icf_pattern_labels <- function(fit, newdata, cluster = NULL) {
  lev <- fit$strata$levels
  if (is.null(newdata)) {
    labels <- "covariates at their means"
    if (!is.null(lev)) labels <- paste0(labels, ", stratum ", lev)
    if (!is.null(cluster)) labels <- paste0(labels, ", cluster ", cluster)
    return(labels)
  }
  vars <- intersect(all.vars(fit$design$terms), names(newdata))
  parts <- lapply(vars, function(v) {
    val <- newdata[[v]]
    paste(v, "=", if (is.numeric(val)) format(val, digits = 3) else as.character(val))
  })
  if (!is.null(lev))
    parts <- c(parts, list(paste("stratum", lev[icf_newdata_strata(fit, newdata)])))
  if (!is.null(cluster)) parts <- c(parts, list(paste("cluster", cluster)))
  if (length(parts) == 0L) return(rownames(newdata))
  do.call(paste, c(parts, sep = ", "))
}

# --- frailty distribution ----------------------------------------------------------

# Density of the frailty term b at the points 'at', per draw (draws x
# points): the normal density with sd sigma in the log-normal model; in the
# grid model the sampler's histogram density of the frailty f (mass
# thetafr[k] / 0.1 on cell k, the cell kestrel's density routine reads)
# carried to b = sigma (f - frmean) / frsd, that is times frsd / sigma, and
# zero outside f in [-6, 6] where the sampler keeps the frailties.
icf_frailty_density_draws <- function(fit, at) {
  icf_law(fit$frailty)$density(fit, icf_pooled(fit, "sigma"), at)
}

icf_grid_density_draws <- function(fit, sigma, at) {
  m <- icf_grid_masses(fit)
  g <- fit$grid$frgrid
  f <- m$frmean + outer(m$frsd / sigma, at)
  k <- floor((f + 0.05000000074505806) * 10 + 0.5) + 60
  inside <- f >= -6 & f <= 6
  k[!inside] <- 1
  k <- pmin(pmax(k, 1), length(g))
  rows <- rep(seq_along(sigma), times = length(at))
  dens <- matrix(m$thetafr[cbind(rows, as.vector(k))], length(sigma)) /
    (g[2L] - g[1L]) * (m$frsd / sigma)
  dens[!inside] <- 0
  dens
}

icf_plot_frailty <- function(fit, level, col, legend, main, ...) {
  icf_need_frailties(fit$frailty, "plot(type = \"frailty\")")
  icf_check_level(level)
  law <- icf_law(fit$frailty)
  sigma <- icf_pooled(fit, "sigma")
  ref <- law$reference(sigma)
  terms <- tryCatch(colMeans(icf_frailty_terms(fit)), error = function(e) NULL)
  lim <- 4 * stats::quantile(sigma, 0.9, names = FALSE)
  if (!is.null(terms)) lim <- max(lim, 1.05 * max(abs(terms)))
  at <- seq(-lim, lim, length.out = 401L)
  dens <- icf_frailty_density_draws(fit, at)
  band <- icf_band(dens, level)
  out <- data.frame(term = at, band)
  cols <- icf_chain_colours(1L, col)
  graphics::plot(range(at), c(0, max(band$upper)), type = "n",
                 xlab = "frailty term (log relative hazard)", ylab = "density",
                 main = if (is.null(main))
                   sprintf("Frailty distribution (%s), %g%% band",
                           law$short,
                           100 * level)
                 else main, ...)
  graphics::polygon(c(at, rev(at)), c(band$lower, rev(band$upper)),
                    col = grDevices::adjustcolor(cols, alpha.f = 0.25), border = NA)
  graphics::lines(at, band$estimate, col = cols, lwd = 2)
  labels <- "posterior mean density"
  lty <- 1
  if (!is.null(ref)) {
    graphics::lines(at, ref$density(at), lty = 2, col = "grey30")
    labels <- c(labels, ref$label)
    lty <- c(1, 2)
  }
  if (!is.null(terms)) {
    graphics::rug(terms, col = cols)
    labels <- c(labels, "cluster posterior means")
    lty <- c(lty, NA)
  }
  if (!isFALSE(legend))
    graphics::legend("topright", legend = labels,
                     col = c(cols, if (!is.null(ref)) "grey30", if (!is.null(terms)) cols),
                     lty = lty, lwd = c(2, rep(1, length(labels) - 1L)),
                     pch = c(rep(NA, length(labels) - !is.null(terms)),
                             if (!is.null(terms)) "|"),
                     bty = "n")
  invisible(out)
}
