\name{tidy.icfrail}
\alias{tidy.icfrail}
\alias{glance.icfrail}
\title{Tidy summaries of icfrail fits}
\description{
  \code{tidy()} and \code{glance()} of the \pkg{generics} package (those
  that \pkg{broom} uses) for a fit: one row per coefficient (or frailty
  parameter, or cluster), and one row for the whole fit.
}
\usage{
\method{tidy}{icfrail}(x, effects = "fixed", conf.int = TRUE,
  conf.level = 0.95, exponentiate = FALSE, ...)
\method{glance}{icfrail}(x, ...)
}
\arguments{
  \item{x}{a fit from \code{\link{icfrail}}.}
  \item{effects}{any of \code{"fixed"} (the coefficients \eqn{\beta}),
    \code{"ran_pars"} (the frailty spread \eqn{\sigma}) and
    \code{"ran_vals"} (each cluster's frailty term, named by the cluster
    label; needs \code{keep_frailties = TRUE}) and \code{"baseline"} (the
    baseline's mixing weight \code{ksi} and precision \code{tau}, and
    with the default sampler its Weibull anchor's \code{anchor_mu} and
    \code{anchor_scale}; one of each per stratum, \code{ksi[a]},
    \code{tau[a]}, \ldots, in a fit with \code{strata()}).}
  \item{conf.int}{whether to add the interval columns.}
  \item{conf.level}{probability of the equal-tailed posterior interval.}
  \item{exponentiate}{summaries of \eqn{\exp(\beta)}, the hazard ratios,
    for the fixed effects.}
  \item{...}{not used.}
}
\details{
  As for other Bayesian fits, \code{estimate} is the posterior mean,
  \code{std.error} the posterior standard deviation and \code{conf.low},
  \code{conf.high} the posterior quantiles of \code{conf.level} (the same
  as \code{\link[=confint.icfrail]{confint}}).
}
\value{
  \code{tidy}: a data frame with columns \code{effect}, \code{term},
  \code{estimate}, \code{std.error}, \code{conf.low} and
  \code{conf.high}.  \code{glance}: a one-row data frame with
  \code{frailty}, \code{nobs}, \code{nclus}, \code{chains}, \code{draws}
  (kept, over all chains), \code{rhat_max}, \code{ess_bulk_min},
  \code{ess_tail_min} (over the monitored parameters) and \code{lpml}.
}
\seealso{\code{\link{icfrail-methods}}, \code{\link{icfrail-generics}}.}
\examples{
fit <- icfrail(Surv(left, right, type = "interval2") ~ age + sealant +
                 cluster(id), data = caries, chains = 2, iter = 400, seed = 2,
               quiet = TRUE)
tidy(fit)
tidy(fit, effects = c("fixed", "ran_pars"), exponentiate = TRUE)
glance(fit)
}
