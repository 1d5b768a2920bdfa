\name{icfrail_combine}
\alias{icfrail_combine}
\title{Merge fits of one model run as separate jobs}
\description{
  Merges the chains of several fits of the same model and data into one
  fit: pieces of one seeded fit run with \code{icfrail(chain_id =)} (on a
  cluster's job slots, say), or fits with seeds of their own.
}
\usage{
icfrail_combine(...)
}
\arguments{
  \item{...}{fits from \code{\link{icfrail}()}, or one list of them.}
}
\details{
  The fits must agree in everything that defines the posterior and the
  sampler: the frailty law, the model formula, the data (the same rows in
  the same order), the covariates' coding and scaling, the baseline's
  components, the frailty grid, the priors, the sampler and its schedule
  (\code{iter}, \code{warmup}, \code{thin}), and the centre of the starting
  values.  A fit that differs from the first in any of these is refused
  with an error naming the difference, and so is a chain that comes twice
  (the same chain of the same seed).

  Pieces of one seeded fit are put in the order of their chains, so that
  \code{icfrail_combine(icfrail(..., chains = 2, chain_id = 1),
  icfrail(..., chains = 2, chain_id = 2))} has the draws and the summary of
  \code{icfrail(..., chains = 2)}.  Fits of distinct seeds keep their
  chains in the order given, and \code{settings$seed} then holds one seed
  per chain.
}
\value{
  An \code{"icfrail"} fit with the chains of all the fits; its sampling
  times are theirs, its other times their sums.
}
\seealso{\code{\link{icfrail}}}
\examples{
f <- Surv(left, right, type = "interval2") ~ sex + cluster(id)
a <- icfrail(f, data = caries, chains = 2, iter = 300, seed = 1,
             chain_id = 1, quiet = TRUE)
b <- icfrail(f, data = caries, chains = 2, iter = 300, seed = 1,
             chain_id = 2, quiet = TRUE)
fit <- icfrail_combine(a, b)
fit$settings$chain_id
}
\keyword{models}
