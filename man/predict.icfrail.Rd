\name{predict.icfrail}
\alias{predict.icfrail}
\title{Predicted survival, cumulative hazard and linear predictor from a fit}
\description{
  For each row of \code{newdata} and each time, the posterior mean and a
  pointwise credible band of the survival probability, the cumulative
  hazard or the linear predictor, computed draw by draw from the saved
  chains.
}
\usage{
\method{predict}{icfrail}(object, newdata, times,
  type = c("survival", "cumhaz", "lp"), frailty = c("marginal", "zero"),
  level = 0.95, summary = TRUE, nodes = NULL, ...)
}
\arguments{
  \item{object}{a fit from \code{\link{icfrail}}.}
  \item{newdata}{a data frame with the covariates of the model.  Without
    it, the one row is the subject at the covariate centre, whose survival
    is the baseline itself.}
  \item{times}{non-negative times; default 100 times from 0 to the largest
    finite interval end of the data.}
  \item{type}{\code{"survival"}, \code{"cumhaz"} (minus the log of the
    survival) or \code{"lp"} (the linear predictor relative to the
    covariate centre).}
  \item{frailty}{\code{"zero"}: a cluster whose frailty term is 0;
    \code{"marginal"}: a new cluster, its frailty averaged over the fitted
    frailty distribution of each draw.}
  \item{level}{probability of the pointwise band.}
  \item{summary}{if \code{FALSE}, the draws themselves: a draws
    \eqn{\times} rows \eqn{\times} times array (draws \eqn{\times} rows for
    \code{type = "lp"}).}
  \item{nodes}{number of quadrature nodes for the marginal survival
    (default 101 in the log-normal model; nodes per grid cell, default 2,
    in the grid model).}
  \item{...}{not used.}
}
\details{
  Per draw the baseline survival \eqn{S_0} is the mixture of the
  component curves with that draw's weights, the same mixture the sampler
  used.  A row \eqn{x} has the linear predictor \eqn{\eta = x^\top\beta}
  measured from the covariate centre, and
  \eqn{S(t \mid x) = S_0(t)^{\exp(\eta)}} with \code{frailty = "zero"}, or
  \eqn{E_b[S_0(t)^{\exp(\eta + b)}]} over the draw's frailty distribution
  with \code{frailty = "marginal"}.  The band holds the
  \eqn{(1 - \mathrm{level})/2} and \eqn{(1 + \mathrm{level})/2} quantiles of
  the draws at each time.
}
\value{
  A data frame with columns \code{row} (row of \code{newdata}), \code{time}
  (not for \code{type = "lp"}), \code{estimate} (posterior mean),
  \code{lower} and \code{upper}; or the draws when \code{summary = FALSE}.
}
\seealso{\code{\link{icfrail}}, \code{\link{plot.icfrail}}}
\examples{
fit <- icfrail(Surv(left, right, type = "interval2") ~ sealant + cluster(id),
               data = caries, chains = 2, iter = 400, seed = 1)
new <- data.frame(sealant = c("no", "yes"))
predict(fit, new, times = c(2, 4, 6))
}
