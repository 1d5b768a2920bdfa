\name{icfrail-generics}
\alias{icfrail-generics}
\alias{confint.icfrail}
\alias{terms.icfrail}
\alias{formula.icfrail}
\alias{model.frame.icfrail}
\alias{model.matrix.icfrail}
\alias{nobs.icfrail}
\alias{fitted.icfrail}
\alias{residuals.icfrail}
\alias{deviance.icfrail}
\alias{df.residual.icfrail}
\alias{ranef.icfrail}
\alias{VarCorr.icfrail}
\alias{print.VarCorr.icfrail}
\title{Model generics for icfrail fits}
\description{
  The generics of \pkg{stats} and of \pkg{nlme} (\code{ranef},
  \code{VarCorr}, as \pkg{lme4} uses them) for a Bayesian
  proportional-hazards frailty model of interval-censored times: posterior
  intervals, the model's formula, frame and design, posterior mean linear
  predictors, Cox-Snell residual intervals, the posterior mean deviance,
  and the clusters' frailties and their spread.
}
\usage{
\method{confint}{icfrail}(object, parm, level = 0.95, ...)
\method{terms}{icfrail}(x, ...)
\method{formula}{icfrail}(x, ...)
\method{model.frame}{icfrail}(formula, ...)
\method{model.matrix}{icfrail}(object, ...)
\method{nobs}{icfrail}(object, ...)
\method{fitted}{icfrail}(object, type = c("lp", "risk"), frailty = TRUE, ...)
\method{residuals}{icfrail}(object, type = "coxsnell", ...)
\method{deviance}{icfrail}(object, ...)
\method{df.residual}{icfrail}(object, ...)
\method{ranef}{icfrail}(object, level = 0.95, ...)
\method{VarCorr}{icfrail}(x, sigma = 1, level = 0.95, ...)
\method{print}{VarCorr.icfrail}(x, digits = 3L, ...)
}
\arguments{
  \item{object, x, formula}{a fit from \code{\link{icfrail}} (for
    \code{print}, the value of \code{VarCorr}).}
  \item{parm}{coefficients, by name or number (default: all); names may
    also be any other variable of \code{\link[=as_draws.icfrail]{as_draws}}
    (\code{"sigma"}, \code{"ksi"}, \code{"tau"}, \code{"taufr"},
    \code{"frail[<cluster>]"}).}
  \item{level}{probability of the equal-tailed posterior interval.}
  \item{type}{\code{fitted}: \code{"lp"} for the linear predictor,
    \code{"risk"} for the relative hazard \eqn{\exp(\eta)} (posterior mean
    of each).  \code{residuals}: only \code{"coxsnell"}.}
  \item{frailty}{whether the fitted linear predictor includes the
    observation's cluster frailty term \eqn{b_c}.}
  \item{sigma}{an argument of \pkg{nlme}'s generic; not used.}
  \item{digits}{significant digits printed.}
  \item{...}{not used.}
}
\details{
  Results per observation come in the user's row order (after
  \code{na.action}), named by the row names of the data.

  \describe{
    \item{\code{confint}}{equal-tailed posterior intervals: the
      \eqn{(1 - \mathrm{level})/2} and \eqn{(1 + \mathrm{level})/2}
      quantiles of the pooled draws (not Wald intervals).}
    \item{\code{terms}, \code{formula}, \code{model.frame}}{the formula of
      the fit and the model frame of the rows used, which the fit keeps:
      they work without the data, with the response as the
      \code{\link[survival]{Surv}} object of the formula (exact times as
      given, before \code{resolution} turns them into intervals) and the
      \code{cluster()} column.}
    \item{\code{model.matrix}}{the design on the user's scale: the columns
      that \eqn{\beta} multiplies, without an intercept (the baseline
      carries it) or the cluster term.}
    \item{\code{fitted}}{the posterior mean of \eqn{\eta_i = (x_i -
      \bar x)^\top\beta + b_{c(i)}} (or of \eqn{\exp(\eta_i)}), relative
      to the subject at the covariate means, whose survival is the
      baseline.  With \code{frailty = FALSE} the frailty term is left out.}
    \item{\code{residuals}}{Cox-Snell residuals.  Were the event time
      \eqn{T_i} seen, \eqn{H_i(T_i)}, with \eqn{H_i} the cumulative hazard
      of observation \eqn{i} given its covariates and its cluster's
      frailty, would be a unit exponential under the model.  \eqn{T_i} is
      known only to lie in \eqn{(L_i, R_i]}, so the residual is known only
      to lie in \eqn{(H_i(L_i), H_i(R_i)]}; \code{residuals} gives that
      interval at the posterior mean of each end, as a \code{Surv} object
      of type \code{"interval2"} (right end \code{NA} for right-censored
      rows).  An interval-censored survival estimate of these residuals
      should follow \eqn{e^{-r}}.  Under delayed entry the hazard is
      accumulated from the row's entry time \eqn{E_i},
      \eqn{H_i(t) - H_i(E_i)}, which given survival to \eqn{E_i} is again a
      unit exponential at \eqn{T_i}.  Martingale and deviance residuals need
      the event times and are not defined.}
    \item{\code{deviance}}{the posterior mean deviance
      \eqn{\bar D = E[-2 \log L \mid \mathrm{data}]}, with \eqn{L} the
      likelihood of the data with each cluster's frailty integrated out
      (the product of the cluster likelihoods of
      \code{\link{loglik_clusters}}), as in DIC.}
    \item{\code{df.residual}}{an error: the frailties are shrunk rather
      than fitted, so the model has no residual degrees of freedom; its
      effective number of parameters is \code{p_loo} of
      \code{loo::loo(fit)}.}
    \item{\code{ranef}}{posterior summaries of each cluster's frailty term
      \eqn{b_c}, the log relative hazard that the cluster shares (on the
      scale of \eqn{\sigma} in both models).  Needs
      \code{keep_frailties = TRUE}.}
    \item{\code{VarCorr}}{the frailty spread: posterior mean, sd, median
      and interval of \eqn{\sigma}, the standard deviation of the frailty
      term, and of \eqn{\sigma^2}.}
  }
}
\value{
  \code{confint}: a matrix with a row per parameter and columns for the
  lower and upper limits, labelled in percent.  \code{terms}: a
  \code{terms} object; \code{formula}: the formula; \code{model.frame}: a
  data frame; \code{model.matrix}: a matrix; \code{nobs}: the number of
  observations used; \code{fitted}: a named vector; \code{residuals}: a
  \code{Surv} object; \code{deviance}: a number.  \code{ranef}: a data
  frame with a row per cluster and columns \code{cluster}, \code{size}
  (observations), \code{mean}, \code{sd}, \code{lower}, \code{upper}.
  \code{VarCorr}: a data frame of class \code{"VarCorr.icfrail"} with rows
  \code{sigma} and \code{sigma^2} and columns \code{mean}, \code{sd},
  \code{median}, \code{lower}, \code{upper}.
}
\references{
  Cox, D. R. and Snell, E. J. (1968).  A general definition of
  residuals.  \emph{Journal of the Royal Statistical Society B}
  \bold{30}, 248--275.

  Spiegelhalter, D. J., Best, N. G., Carlin, B. P. and van der Linde, A.
  (2002).  Bayesian measures of model complexity and fit.  \emph{Journal
  of the Royal Statistical Society B} \bold{64}, 583--639.
}
\seealso{
  \code{\link{icfrail-methods}}, \code{\link{predict.icfrail}} (curves of
  an existing cluster with \code{cluster =}), \code{\link{tidy.icfrail}}.
}
\examples{
fit <- icfrail(Surv(left, right, type = "interval2") ~ age + sealant +
                 cluster(id), data = caries, chains = 2, iter = 400, seed = 2,
               quiet = TRUE)
confint(fit)
confint(fit, "sigma", level = 0.9)
head(model.frame(fit))
head(fitted(fit))
r <- residuals(fit)
head(r)
head(ranef(fit))
VarCorr(fit)
}
\keyword{models}
