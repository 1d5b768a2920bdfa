\name{pp_check.icfrail}
\alias{pp_check.icfrail}
\title{Posterior predictive checks of interval-censored data}
\description{
  \pkg{bayesplot}'s \code{pp_check()} for a fit: the survival curve of the
  sample that the model predicts, with its pointwise band over the
  posterior draws, against the nonparametric (Turnbull) estimate of the
  data's survival with its cluster-robust interval; or the randomised
  probability integral transforms of the rows' intervals against the
  uniform distribution.
}
\usage{
\method{pp_check}{icfrail}(object, type = c("survival", "pit"),
  frailty = c("new", "fitted"), ndraws = 400L, level = 0.95,
  times = NULL, ...)
}
\arguments{
  \item{object}{a fit from \code{\link{icfrail}}.}
  \item{type}{the check: \code{"survival"}, the sample's survival curve,
    or \code{"pit"}, the rows' randomised PIT.}
  \item{frailty}{\code{"new"}: the clusters replicated, each with a
    frailty term drawn from the draw's fitted frailty distribution;
    \code{"fitted"}: the fit's own clusters with their frailty draws
    (needs \code{keep_frailties = TRUE}).}
  \item{ndraws}{how many posterior draws, spread evenly over the chains
    (all of them when there are fewer).}
  \item{level}{probability of the model's band and of the data's
    interval (\code{"survival"}), or of the simultaneous band of the
    PIT's ECDF (\code{"pit"}).}
  \item{times}{\code{"survival"}: times of the model's curve.  Default:
    100 times from 0 to the largest finite interval end of the data.}
  \item{...}{\code{"pit"}: passed to \code{bayesplot::ppc_pit_ecdf}
    (e.g. \code{plot_diff = TRUE}; its \code{K}, the points at which the
    ECDF is drawn, is 100 here unless given, or the number of rows when
    fewer); otherwise not used.}
}
\details{
  Interval-censored data have no observed event times to set beside
  replicated ones, so the check compares curves.

  \emph{The data's curve} is the nonparametric maximum likelihood estimate
  (NPMLE) of the marginal survival from the rows' intervals (Turnbull
  1976), from \code{survival::survfit} on the \code{"interval2"} response,
  with a pointwise interval whose variance is cluster-robust (observations
  of a cluster share a frailty and are not independent).  The NPMLE is
  determined at the interval ends and undetermined inside its innermost
  intervals, where \code{survfit} draws each step at the middle: read the
  steps at the visit times.

  \emph{The model's curve} is, for each of the chosen posterior draws
  \eqn{d},
  \deqn{S^{(d)}(t) = \frac1n \sum_j S_0^{(d)}(t)^{\exp(\eta_j^{(d)} + b_{c(j)})},}{S^(d)(t) = (1/n) sum_j S0^(d)(t)^exp(eta_j^(d) + b_c(j)),}
  the survival of the fit's \eqn{n} observations with their own
  covariates, \eqn{b_c} the frailty term of observation \eqn{j}'s
  cluster: with \code{frailty = "new"} one term per cluster drawn from
  the draw's frailty distribution (through R's random number generator:
  \code{set.seed()} makes the plot reproducible), so that the band also
  carries the spread a new sample of clusters would show; with
  \code{frailty = "fitted"} the clusters' own frailty draws.  The line is
  the mean over draws and the band the pointwise
  \eqn{(1 - \mathrm{level})/2} and \eqn{(1 + \mathrm{level})/2} quantiles.

  Where the model fits, the data's steps run within the band, up to their
  own sampling error, which their interval shows.  A baseline of the
  wrong shape, a frailty spread too small or too large, or a cure
  fraction the model lacks show as steps that leave the band over a range
  of times.

  \emph{The PIT check} (\code{type = "pit"}) looks at the rows one by
  one, covariates included.  With \eqn{F_j} the posterior predictive
  distribution function of row \eqn{j}'s event time (the mean over draws,
  the frailty chosen by \code{frailty} as above but integrated over the
  draw's law for \code{"new"}), the randomised PIT of its interval
  \eqn{(L_j, R_j]} is
  \deqn{u_j = F_j(L_j) + V_j \{F_j(R_j) - F_j(L_j)\},\quad V_j \sim U(0, 1).}{u_j = F_j(L_j) + V_j (F_j(R_j) - F_j(L_j)), V_j ~ U(0, 1).}
  When the visits carry no information about the event time,
  \eqn{F_j(T_j)} given the interval is uniform between the two values, as
  \eqn{u_j} is; so the \eqn{u_j} are uniform when the model is right,
  and their ECDF (\code{bayesplot::ppc_pit_ecdf}, with its simultaneous
  band) follows the diagonal.  An S-shape says the predictions are too
  wide or too narrow, a curve above or below the diagonal that they are
  too early or too late.  With \code{frailty = "fitted"} the clusters'
  frailties were fitted to the same rows, which pulls the \eqn{u_j}
  towards the middle: the PIT of new clusters is the one to read.  The
  \eqn{V_j} come from R's generator.

  \emph{Delayed entry.}  Under \code{icfrail(entry = )} a row is seen only
  if its event came after its entry time \eqn{E_j}, and \eqn{F_j} is the
  distribution given survival to \eqn{E_j}: per draw \eqn{1 - S_j(t) /
  S_j(E_j)}, with the cluster's frailty draw or, for a new cluster, with
  both survivals integrated over the draw's frailty law.  The curve check
  refuses such a fit: the data's curve would have to be the NPMLE under
  truncation, which the interval-censored Turnbull estimate used here is
  not.
}
\section{Limits}{
  The check sees the marginal curve of the whole sample only: a wrong
  covariate effect that averages out over the sample, or a wrong
  dependence within clusters that leaves the marginal curve unchanged,
  goes unseen (compare models by \code{\link[=loo.icfrail]{loo}} and look
  at the frailties by \code{\link{ranef.icfrail}}).  The model's band is
  that of the expected survival of a sample, not of a replicated data
  set's NPMLE: it leaves out the binomial noise of the events, which the
  data's interval carries instead.  The data are used twice, to fit and to
  check, which makes the check lenient.  The NPMLE assumes the visits
  carry no information about the event times (non-informative
  inspection), as the model does; neither checks it.  Beyond the last
  visit the NPMLE says nothing.  The PIT's band assumes independent rows,
  which rows of one cluster are not: with large clusters it is too
  narrow.  Both checks pool all rows: over 20 simulated data sets of 400
  rows each (\file{bench/ppcheck.R}) neither flagged hazard ratios of a
  covariate that cross from \eqn{e^{-1.5}} to \eqn{e^{1.5}} at time 3,
  nor a 40\% cure fraction within the follow-up, which the flexible
  baseline follows; they flagged data from the model no more often than
  those.  Read them as checks of the marginal fit, not of proportional
  hazards.
}
\value{
  A \pkg{ggplot2} object.  For \code{"survival"} its data (\code{$data})
  are the model's curve (\code{time}, \code{estimate}, \code{lower},
  \code{upper}); the layers of steps hold the data's curve in the same
  columns.  For \code{"pit"}, \pkg{bayesplot}'s plot.
}
\references{
  Turnbull, B. W. (1976).  The empirical distribution function with
  arbitrarily grouped, censored and truncated data.  \emph{Journal of the
  Royal Statistical Society B} \bold{38}, 290--295.

  Gelman, A., Meng, X.-L. and Stern, H. (1996).  Posterior predictive
  assessment of model fitness via realized discrepancies.
  \emph{Statistica Sinica} \bold{6}, 733--807.

  Smith, J. Q. (1985).  Diagnostic checks of non-standard time series
  models.  \emph{Journal of Forecasting} \bold{4}, 283--291.
}
\seealso{\code{\link{predict.icfrail}}, \code{\link{plot.icfrail}},
  \code{\link{residuals.icfrail}} (Cox-Snell residual intervals).}
\examples{
fit <- icfrail(Surv(left, right, type = "interval2") ~ age + sex + sealant +
                 cluster(id), data = caries, chains = 2, iter = 1000, seed = 1,
               quiet = TRUE)
if (requireNamespace("bayesplot", quietly = TRUE)) {
  set.seed(1)
  bayesplot::pp_check(fit)
  bayesplot::pp_check(fit, frailty = "fitted")
  bayesplot::pp_check(fit, type = "pit", plot_diff = TRUE)
}
}
\keyword{hplot}
