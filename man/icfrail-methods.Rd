\name{icfrail-methods}
\alias{print.icfrail}
\alias{summary.icfrail}
\alias{print.summary.icfrail}
\alias{coef.icfrail}
\alias{vcov.icfrail}
\alias{nobs.icfrail}
\alias{as.mcmc.list.icfrail}
\alias{as.data.frame.icfrail}
\title{Methods for icfrail fits}
\description{
  Posterior summaries, coefficients and the draws of a fit in the forms
  that \pkg{coda} and data-frame tools take.
}
\usage{
\method{print}{icfrail}(x, digits = 3L, ...)
\method{summary}{icfrail}(object, lpml = TRUE, ...)
\method{print}{summary.icfrail}(x, digits = 3L, ...)
\method{coef}{icfrail}(object, ...)
\method{vcov}{icfrail}(object, ...)
\method{nobs}{icfrail}(object, ...)
\method{as.mcmc.list}{icfrail}(x, pars = NULL, ...)
\method{as.data.frame}{icfrail}(x, row.names = NULL, optional = FALSE,
  pars = NULL, ...)
}
\arguments{
  \item{x, object}{a fit from \code{\link{icfrail}} (or its summary).}
  \item{lpml}{whether \code{summary} computes the LPML, the sum over
    clusters of the log conditional predictive ordinates
    (\code{\link{lpml}}).  This is the part of \code{summary} that costs
    time: one integration over the frailty per cluster and draw (seconds
    for thousands of clusters, more than the rest of the summary
    together).  The matrix of these cluster log likelihoods is computed
    when first asked for and kept in the fit (and in every copy of it), so
    later calls of \code{summary}, \code{\link{lpml}}, \code{loo} and
    \code{waic} reuse it; \code{lpml = FALSE} skips it.}
  \item{digits}{significant digits printed.}
  \item{pars}{blocks of draws: any of \code{"beta"}, \code{"sigma"},
    \code{"ksi"}, \code{"tau"}, \code{"taufr"} (the default set, the last
    in the grid model only), \code{"beta_scaled"}, \code{"phiraw"},
    \code{"phifrraw"} and \code{"frail"}.}
  \item{row.names, optional}{as in \code{\link{as.data.frame}};
    \code{optional} is not used.}
  \item{...}{not used.}
}
\details{
  The monitored parameters are the regression coefficients \eqn{\beta}
  (named by the columns of the design, on the user's scale), the frailty
  spread \eqn{\sigma}, the share \eqn{\xi} of the flexible part of the
  baseline, and the penalty precisions \eqn{\tau} and, in the grid model,
  \code{taufr}.

  \code{summary} gives the posterior mean, standard deviation, 2.5\%, 50\%
  and 97.5\% quantiles, the potential scale reduction factor R-hat
  (\code{\link[coda]{gelman.diag}}, \code{NA} for a single chain) and the
  effective sample size summed over chains
  (\code{\link[coda]{effectiveSize}}); hazard ratios \eqn{\exp(\beta)}
  (posterior median and 95\% interval); and the mean, smallest and largest
  acceptance rate of each random-walk block; and the LPML (larger is
  better; see \code{\link{loglik_clusters}}).  It warns when an R-hat
  exceeds 1.01 or an effective size is below 400, and when the posterior of
  \eqn{\sigma} looks like its prior (see \code{\link{icfrail}}, Priors).

  \code{coef} is the posterior mean of \eqn{\beta} and \code{vcov} the
  posterior covariance, over all chains.  \code{as.mcmc.list} gives one
  \code{\link[coda]{mcmc}} object per chain, with the saved iterations as
  time; \code{as.data.frame} one row per draw with columns \code{.chain},
  \code{.iteration} and \code{.draw}.
}
\value{
  \code{summary}: an object of class \code{"summary.icfrail"} with
  components \code{table}, \code{hazard_ratios}, \code{acceptance},
  \code{diagnostics} and \code{lpml}.  \code{coef}: a named vector; \code{vcov}: a matrix;
  \code{nobs}: the number of observations used; \code{as.mcmc.list}: an
  \code{\link[coda]{mcmc.list}}; \code{as.data.frame}: a data frame.
  \code{print} methods return their argument invisibly.
}
\seealso{\code{\link{icfrail}}}
\examples{
fit <- icfrail(Surv(left, right, type = "interval2") ~ age + sealant +
                 cluster(id), data = caries, chains = 2, iter = 400, seed = 2)
suppressWarnings(summary(fit))
vcov(fit)
draws <- as.data.frame(fit)
head(draws)
coda::gelman.diag(as.mcmc.list(fit, pars = "beta"))
}
