\name{predict.icfrail}
\alias{predict.icfrail}
\title{Survival curves, hazards, cumulative hazards and linear predictors from a fit}
\description{
  For each row of \code{newdata} and each time, the posterior mean and a
  pointwise credible band of the survival probability, the hazard, the
  cumulative hazard or the linear predictor, from the saved draws of an
  \code{\link{icfrail}} fit.
}
\usage{
\method{predict}{icfrail}(object, newdata, times,
  type = c("survival", "cumhaz", "hazard", "lp"),
  frailty = c("marginal", "zero"),
  level = 0.95, summary = TRUE, nodes = NULL, cluster = NULL, ...)
}
\arguments{
  \item{object}{a fit from \code{\link{icfrail}}.}
  \item{newdata}{a data frame with the covariates of the model formula
    (the response and the \code{cluster()} variable are not needed; a
    column of the \code{cluster()} variable is read as \code{cluster},
    see there).
    Factors take the fit's levels and contrasts.  Every column the
    covariates are computed from must be there, without missing values,
    of the kind the fit read (numbers, \code{TRUE}/\code{FALSE} or
    categories) and with no level the fit's data did not have; otherwise
    the error names the column and the rows.  In a fit with
    \code{strata()}, the strata variables too: each row is predicted
    under its own stratum's baseline, and a missing column, a missing
    value or a stratum the fit does not have is refused by name.
    Missing: one row at the
    covariate means, whose survival is the fit's baseline (with
    \code{strata()}, one such row per stratum).}
  \item{times}{non-negative times.  Default: 100 times from 0 to the
    largest finite interval end of the data, without 0 for
    \code{type = "hazard"}.  Not used for \code{type = "lp"}.  The curves
    run from time 0 also for a fit under delayed entry
    (\code{icfrail(entry = )}): they describe subjects observed from 0,
    not conditioned on an entry time (divide by the survival at an entry
    time \eqn{e} for the curve given survival to \eqn{e}).}
  \item{type}{\code{"survival"}, \code{"cumhaz"} (minus the log of the
    survival probability), \code{"hazard"} or \code{"lp"}, the linear
    predictor \eqn{(x - \bar x)^\top\beta}, which has no time.  Unique
    abbreviations are taken; any other value is refused with a message
    that names the choices (as for \code{frailty}).}
  \item{frailty}{\code{"marginal"}: a subject of a new cluster, whose
    frailty comes from the fitted frailty distribution (averaged over it in
    each draw); \code{"zero"}: a subject whose cluster has a frailty term
    of 0.  For clusters of the fit give \code{cluster}.}
  \item{level}{probability of the pointwise band.}
  \item{summary}{\code{FALSE} returns the draws themselves.}
  \item{nodes}{number of quadrature nodes over the frailty distribution:
    trapezoid nodes for the log-normal model (default 101), Gauss-Legendre
    nodes per grid cell for the grid model (default 2).}
  \item{cluster}{labels of existing clusters of the fit (as in the
    \code{cluster()} term): one for every row of \code{newdata}, or one per
    row.  The curves are then those of a subject of that cluster, with the
    cluster's own frailty term in each draw (\code{frailty} is not used).
    Needs \code{keep_frailties = TRUE}.  When \code{cluster} and
    \code{frailty} are both left out and \code{newdata} holds the
    variable of the fit's \code{cluster()} term, as mixed-model software
    reads it: if every value is a cluster of the fit (and the fit kept its
    frailties) the values are used as \code{cluster}, with a message;
    otherwise the column is left aside, with a message pointing to
    \code{cluster}.  Giving \code{frailty} asks for a new cluster and
    silences both.}
  \item{...}{not used.}
}
\details{
  Each saved draw gives a baseline survival curve, the mixture
  \eqn{S_0(t) = \sum_k \gamma_k S_k(t)} of the fit's component curves with
  weights \eqn{\gamma = (\xi\theta, 1 - \xi)}, \eqn{\theta} the softmax
  weights from the draw's standardised coefficients: the curve that the
  sampler used for that draw, computed as the libraries compute it.  It is
  the survival of a subject at the covariate means.  A row \eqn{x} of
  \code{newdata} gets the linear predictor \eqn{\eta = ((x - c)/s)^\top
  \beta_s} with the centres \eqn{c}, scales \eqn{s} and coefficients
  \eqn{\beta_s} of the sampler's own scale (the same as
  \eqn{(x - c)^\top\beta} on the user's scale), and
  \deqn{S(t \mid x) = S_0(t)^{\exp(\eta)}}{S(t | x) = S0(t)^exp(eta)}
  with \code{frailty = "zero"}, or
  \deqn{S(t \mid x) = E_b\{S_0(t)^{\exp(\eta + b)}\}}{S(t | x) = E_b[S0(t)^exp(eta + b)]}
  with \code{frailty = "marginal"}, the expectation over the frailty term
  \eqn{b} of a new cluster in that draw: \eqn{b \sim N(0, \sigma^2)} in the
  log-normal model; in the grid model \eqn{b = \sigma(f -
  \mu_f)/\sigma_f}, where the frailty \eqn{f} has the piecewise-constant
  density that the sampler uses (mass \code{thetafr[k]} spread evenly over
  the cell from grid point \eqn{k} to the next) and \eqn{\mu_f},
  \eqn{\sigma_f} are the mean and standard deviation of the grid masses.
  The expectation is computed by quadrature to about \eqn{10^{-7}}.

  With \code{cluster = c} the curve is that of a further subject of an
  existing cluster \eqn{c}:
  \deqn{S(t \mid x, c) = S_0(t)^{\exp(\eta + b_c)}}{S(t | x, c) = S0(t)^exp(eta + b_c)}
  in each draw, \eqn{b_c} that draw's frailty term of the cluster (see
  \code{\link{ranef.icfrail}}), so that the band carries the uncertainty
  about the cluster's frailty as well.

  The marginal curve is the one to compare with the survival of a
  population of clusters (a Kaplan-Meier-type curve of the data); the
  zero-frailty curve is steeper for high-risk and flatter for low-risk
  clusters alike and describes a typical cluster.  Both coincide when the
  frailty spread is small.

  The hazard is \eqn{h = -S'/S}{h = -S'/S}: with the baseline density
  \eqn{f_0 = -S_0'}{f0 = -S0'} (the mixture of the component densities)
  and \eqn{r = \exp(\eta + b)}, it is \eqn{r f_0(t) / S_0(t)}{r f0(t) /
  S0(t)} for a known frailty term (\code{"zero"}, \code{cluster}) and
  \deqn{h(t \mid x) = f_0(t)\, \frac{E_b\{r S_0(t)^{r - 1}\}}{E_b\{S_0(t)^r\}}}{h(t | x) = f0(t) E_b[r S0(t)^(r - 1)] / E_b[S0(t)^r]}
  for a new cluster: the hazard of the clusters still without the event
  at \eqn{t}, which falls below the conditional hazard as the frail
  leave.

  The estimate is the posterior mean of the draws and the band the
  \eqn{(1 - \mathrm{level})/2} and \eqn{(1 + \mathrm{level})/2} quantiles of
  the draws, at each time separately.
}
\value{
  With \code{summary = TRUE} a data frame with columns \code{row} (the row
  of \code{newdata}), \code{time} (not for \code{type = "lp"}),
  \code{estimate}, \code{lower} and \code{upper}, sorted by row and time,
  with attributes \code{type}, \code{frailty} (\code{"cluster"} with
  \code{cluster}), \code{cluster} (the cluster of each row, or
  \code{NULL}), \code{level},
  \code{labels} (the row names of \code{newdata}) and \code{newdata}.
  With \code{summary = FALSE} an array of draws \eqn{\times} rows
  \eqn{\times} times (a draws \eqn{\times} rows matrix for
  \code{type = "lp"}); draws are stacked chain after chain.
}
\seealso{\code{\link{plot.icfrail}}, \code{\link{pp_check.icfrail}},
  \code{\link{icfrail}}.}
\examples{
fit <- icfrail(Surv(left, right, type = "interval2") ~ age + sex + sealant +
                 cluster(id), data = caries, chains = 2, iter = 1000, seed = 1,
               quiet = TRUE)
nd <- data.frame(age = 8, sex = "girl", sealant = c("no", "yes"))
p <- predict(fit, nd, times = c(1, 2, 4, 6))
p
# The curve of a typical child (frailty term 0) against a new child's.
predict(fit, nd[1, ], times = 4, frailty = "zero")
predict(fit, nd, type = "lp")
# The same girls in child 12's mouth, with that child's frailty draws.
predict(fit, nd, times = 4, cluster = "12")
}
\keyword{survival}
