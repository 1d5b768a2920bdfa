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
