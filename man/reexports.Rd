\docType{import}
\name{reexports}
\alias{reexports}
\alias{as.mcmc.list}
\title{Objects exported from other packages}
\keyword{internal}
\description{
These objects are imported from other packages. Follow the links
below to see their documentation.

\describe{
  \item{coda}{\code{\link[coda]{as.mcmc.list}}}
}}
