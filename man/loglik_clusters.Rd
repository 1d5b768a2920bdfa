\name{loglik_clusters}
\alias{loglik_clusters}
\alias{lpml}
\alias{loo.icfrail}
\alias{waic.icfrail}
\title{Cluster log likelihoods, LPML, and loo and waic for fits}
\description{
  The draws \eqn{\times} clusters matrix of each cluster's log likelihood
  with its frailty integrated out, the unit of cross-validation for
  clustered data; the log pseudo-marginal likelihood (LPML) from it; and
  \code{\link[loo]{loo}} and \code{\link[loo]{waic}} methods that use it.
}
\usage{
loglik_clusters(fit, nodes = NULL)
lpml(object, ...)
\method{loo}{icfrail}(x, ..., r_eff = NULL, cores = getOption("mc.cores", 1))
\method{waic}{icfrail}(x, ...)
}
\arguments{
  \item{fit, x}{a fit from \code{\link{icfrail}}.}
  \item{object}{a fit, or a matrix from \code{loglik_clusters}.}
  \item{nodes}{grid model: quadrature nodes per grid cell (default 2).}
  \item{r_eff}{relative efficiencies of the draws, as
    \code{\link[loo]{relative_eff}} computes them from the chains (the
    default).}
  \item{cores}{cores for \pkg{loo}.}
  \item{...}{passed to \code{loglik_clusters} (\code{lpml}) or to
    \pkg{loo}.}
}
\details{
  Observations in a cluster share a frailty and are not exchangeable units;
  the unit is the cluster.  Its likelihood given a draw's parameters is
  \eqn{L_c = \int \prod_{j \in c} \{S_0(l_j)^{e^{\eta_j + b}} -
  S_0(r_j)^{e^{\eta_j + b}}\} \, dF(b)} over the draw's frailty distribution
  \eqn{F}.  LPML is \eqn{\sum_c \log \mathrm{CPO}_c} with
  \eqn{\mathrm{CPO}_c = 1 / \mathrm{mean}_d(1 / L_c^{(d)})}.
}
\value{
  \code{loglik_clusters}: a matrix with one row per saved draw (chains in
  order, attribute \code{chain_id}) and one column per cluster.
  \code{lpml}: the LPML, with the log CPO of each cluster as attribute
  \code{log_cpo}.  The methods return what \code{loo::loo} and
  \code{loo::waic} return.
}
\seealso{\code{\link{icfrail}}}
\examples{
fit <- icfrail(Surv(left, right, type = "interval2") ~ sealant + cluster(id),
               data = caries, chains = 2, iter = 400, seed = 1)
ll <- loglik_clusters(fit)
dim(ll)
lpml(ll)
}
