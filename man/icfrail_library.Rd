\name{icfrail_library}
\alias{icfrail_library}
\title{Paths of the compiled libraries}
\description{
The package's compiled code is two shared libraries: \code{kestrel}, the
sampler with a frailty distribution estimated on a grid, and
\code{harrier}, the sampler with log-normal frailties.  Both are loaded
with the package; their exported routines can also be called directly with
\code{.C(name, ..., PACKAGE = "kestrel")}, or loaded by hand with
\code{dyn.load(icfrail_library("harrier"))}.
}
\usage{
icfrail_library(name = c("kestrel", "harrier"))
}
\arguments{
\item{name}{\code{"kestrel"} or \code{"harrier"}.}
}
\value{
The path of the library file.
}
\details{
Every exported routine takes all of its arguments by address, in the way
\code{\link{.C}} passes them: counts as integers, real values as doubles,
matrices column-major.  The routines validate nothing.

Each library has its own uniform generator for the accept/reject tests of
its sampler.  It starts from a fixed state whenever the library is loaded
and is independent of R's seed; the normal and gamma draws of the samplers
come from R's generator.  A library loaded by hand from a copy of the file
therefore starts a fresh uniform stream.
}
\examples{
file.exists(icfrail_library("kestrel"))
basename(icfrail_library("harrier"))

## The normal distribution function, computed through its logarithm.
.C("normcdf_", out = double(1), 1.96, 0, 1, PACKAGE = "kestrel")$out

## A gamma draw by shape and scale from R's generator, inside the bracket
## that loads and stores R's generator state.
set.seed(1)
.C("rndstart_", PACKAGE = "harrier")
x <- .C("gammarnd_", out = double(1), 2, 0.5, PACKAGE = "harrier")$out
.C("rndend_", PACKAGE = "harrier")
set.seed(1)
identical(x, rgamma(1, 2, scale = 0.5))
}
\keyword{interface}
