\docType{import}
\name{reexports}
\alias{reexports}
\alias{as.mcmc.list}
\alias{fixef}
\alias{ranef}
\alias{VarCorr}
\alias{tidy}
\alias{glance}
\alias{log_lik}
\title{Objects exported from other packages}
\keyword{internal}
\description{
These objects are imported from other packages. Follow the links
below to see their documentation.

\describe{
  \item{coda}{\code{\link[coda]{as.mcmc.list}}}
  \item{generics}{\code{\link[generics]{tidy}}, \code{\link[generics]{glance}}}
  \item{nlme}{\code{\link[nlme]{fixef}}, \code{\link[nlme]{ranef}},
    \code{\link[nlme]{VarCorr}}}
  \item{rstantools}{\code{\link[rstantools]{log_lik}}}
}}
