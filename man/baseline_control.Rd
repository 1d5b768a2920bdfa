\name{baseline_control}
\alias{baseline_control}
\title{Settings of the baseline mixture and of the frailty grid}
\description{
  Sizes of the bases that \code{\link{icfrail}} builds for the libraries,
  and the choice of the last baseline component.
}
\usage{
baseline_control(nweight = 30, ncoef = 12, cure = FALSE, ncoeffr = 20,
                 anchor = c("frailty", "marginal"))
}
\arguments{
  \item{nweight}{number of log-normal component curves of the baseline
    (4 to 1000).}
  \item{ncoef}{columns of the cubic B-spline basis \code{wbasis} over the
    components' index, the number of sampled baseline coefficients (4 to
    \code{nweight}).}
  \item{cure}{if \code{TRUE}, the last component is the constant 1, so
    that \eqn{1 - \xi} is the fraction of subjects (at the covariate
    centre) who never have the event; otherwise it is a Weibull curve.}
  \item{ncoeffr}{grid model: columns of the cubic B-spline basis over the
    121 grid points (4 to 121).}
  \item{anchor}{how the Weibull component is fitted: \code{"frailty"}, the
    Weibull model with a normal frailty per cluster (when clusters have
    several observations), or \code{"marginal"}, the plain
    \code{survreg} fit that ignores the clusters.}
}
\value{A list of class \code{"icfrail_baseline_control"}.}
\seealso{\code{\link{icfrail}}}
\examples{
baseline_control(nweight = 40, ncoef = 15)
}
