\name{loglik_clusters}
\alias{loglik_clusters}
\alias{lpml}
\alias{print.icfrail_lpml}
\alias{loo.icfrail}
\alias{waic.icfrail}
\alias{log_lik.icfrail}
\alias{loo.icfrail_log_lik}
\alias{loo_compare.icfrail}
\alias{loo_compare.icfrail_loo}
\alias{print.icfrail_log_lik}
\title{Cluster log likelihoods for model comparison: loo, WAIC and LPML}
\description{
  The draws \eqn{\times} clusters matrix of each cluster's log likelihood
  with its frailty integrated out, the input that \code{loo::loo()} and
  \code{loo::waic()} take, and the log pseudo-marginal likelihood (LPML)
  computed from it.
}
\usage{
loglik_clusters(fit, nodes = NULL)
lpml(object, ...)
\method{loo}{icfrail}(x, ..., r_eff = NULL, cores = getOption("mc.cores", 1),
  groups = NULL)
\method{loo_compare}{icfrail}(x, ...)
\method{loo_compare}{icfrail_loo}(x, ...)
\method{waic}{icfrail}(x, ...)
\method{log_lik}{icfrail}(object, ...)
\method{loo}{icfrail_log_lik}(x, ..., r_eff = NULL,
  cores = getOption("mc.cores", 1))
}
\arguments{
  \item{fit, x}{a fit from \code{\link{icfrail}} (for
    \code{loo.icfrail_log_lik}, the value of \code{log_lik}).}
  \item{object}{a fit, or (\code{lpml}) a matrix from
    \code{loglik_clusters}.}
  \item{nodes}{grid model: Gauss-Legendre nodes per grid cell (default 2).
    The log-normal model chooses its rule per draw.}
  \item{r_eff}{relative efficiencies for \code{loo::loo}; by default
    computed from the chains with \code{loo::relative_eff}.}
  \item{cores}{passed to \pkg{loo}.}
  \item{groups}{a fit without frailty only: another fit of the same data,
    whose clusters (in its order) group the observations, or one label per
    observation of the fit in the order of the data's rows.  The
    observations' log-likelihoods are summed over each group, so that
    \code{loo} leaves out a group at a time.}
  \item{...}{passed to \code{loglik_clusters} (\code{lpml},
    \code{log_lik}), or to \code{loo::loo} and \code{loo::waic};
    for \code{loo_compare}, further fits, named as the call names them
    (\code{loo_compare(fit1, without = fit0)}).}
}
\details{
  The observations of a cluster share its frailty, so the unit of
  cross-validation is the cluster.  Given the global parameters of a draw
  (the baseline, \eqn{\beta} and the frailty distribution), cluster
  \eqn{c} has the likelihood
  \deqn{L_c = \int \prod_{j \in c} \{S_0(l_j)^{\exp(\eta_j + b)} -
    S_0(r_j)^{\exp(\eta_j + b)}\}\, dG(b),}{L_c = int prod_j [S0(l_j)^exp(eta_j + b) - S0(r_j)^exp(eta_j + b)] dG(b),}
  the probability of its intervals \eqn{(l_j, r_j]} with the frailty term
  \eqn{b} integrated over its distribution \eqn{G}: the normal with
  standard deviation \eqn{\sigma} (log-normal model), computed per
  cluster by Newton's method for the mode of the log-concave integrand and
  a trapezoid rule over the range that holds it; or the sampler's
  piecewise-constant density of the grid frailty (grid model), integrated
  exactly cell by cell up to the Gauss-Legendre rule within each cell.  The
  integrals are accurate to about \eqn{10^{-8}}; the frailty draws are not
  needed.  Under delayed entry (\code{icfrail(entry = )}) each factor is
  divided by \eqn{S_0(e_j)^{\exp(\eta_j + b)}}, the probability of
  surviving to the row's entry time \eqn{e_j}, inside the integral.

  \code{lpml} gives \eqn{\sum_c \log \mathrm{CPO}_c} with the conditional
  predictive ordinate \eqn{\mathrm{CPO}_c = 1 / \{D^{-1}\sum_d
  1/L_c^{(d)}\}} over the \eqn{D} draws, the harmonic-mean estimate of
  \eqn{p(y_c \mid y_{-c})}, computed by log-sum-exp.  Larger is better.
  \pkg{loo}'s Pareto-smoothed estimate of the same quantity is more stable
  when a few draws dominate the harmonic mean, and its diagnostics say
  when they do.

  \code{log_lik} (the generic of \pkg{rstantools} that \pkg{loo} users
  call, as for \pkg{rstanarm} and \pkg{brms} fits) gives the same matrix,
  of class \code{"icfrail_log_lik"}, which keeps the chain of each draw:
  \code{loo::loo(log_lik(fit))} then computes the chains' relative
  efficiencies as \code{loo::loo(fit)} does and gives the same result.

  A model without frailty (\code{frailty = "none"}) has one term per
  observation, \eqn{L_i = S_0(l_i)^{\exp(\eta_i)} -
  S_0(r_i)^{\exp(\eta_i)}}, and its matrix has a column per observation.
  Given the parameters its observations are independent, so the product of
  the \eqn{L_i} over a cluster of a frailty fit is, exactly, that model's
  likelihood of the cluster, and leaving it out is the predictive task of
  the frailty fit's leave-one-cluster-out: \code{loo(fit0, groups = fit1)}
  gives terms comparable, unit by unit and in the same order, with
  \code{loo(fit1)}.  \code{loo_compare(fit1, fit0)} does this for every
  fit without frailty when some fit has a frailty, and compares fits by
  observation when none has; fits of other observations, or frailty fits
  with different clusters, are refused, since their terms are of different
  units.  The results of \code{loo} remember the data rows of each term,
  and \code{loo::loo_compare} of them refuses results whose terms do not
  pair up (clusters against observations, or observations in another
  order, as two fits with different covariates sort them):
  \code{loo::loo_compare(loo(fit1), loo(fit0, groups = fit1))} is
  \code{loo_compare(fit1, fit0)}.
}
\value{
  \code{loglik_clusters}: a matrix with one row per saved draw (chains
  stacked in order) and one column per cluster (named by the cluster
  labels; per observation, named by row, without frailty), with an
  attribute \code{chain_id} giving the chain of each row and \code{unit}
  (\code{"cluster"} or \code{"observation"}).
  \code{loo}: \pkg{loo}'s result, of class \code{"icfrail_loo"} too,
  with the data rows of each term (attribute \code{icfrail_units}).
  \code{loo_compare}: what \code{loo::loo_compare} returns, its rows
  named by the fits.
  \code{lpml}: the LPML, with an attribute \code{log_cpo} holding the log
  CPO of each cluster.  \code{log_lik}: the matrix of
  \code{loglik_clusters} with the class \code{"icfrail_log_lik"} (a
  matrix still).  The methods return what \code{loo::loo} and
  \code{loo::waic} return.
}
\seealso{\code{\link{icfrail}}; \code{loo::loo}, \code{loo::loo_compare}.}
\examples{
# A short fit to a third of the children, to keep the example quick.
small <- caries[caries$id \%in\% unique(caries$id)[1:50], ]
fit <- icfrail(Surv(left, right, type = "interval2") ~ age + sex + sealant +
                 cluster(id), data = small, chains = 2, iter = 1000, thin = 5,
               seed = 1, quiet = TRUE)
m <- loglik_clusters(fit)
dim(m)
lpml(m)
if (requireNamespace("loo", quietly = TRUE)) {
  # From the matrix, with the chains' relative efficiencies:
  r_eff <- loo::relative_eff(exp(m), chain_id = attr(m, "chain_id"))
  loo::loo(m, r_eff = r_eff)
  # or straight from the fit, or from log_lik(), all three the same:
  loo::loo(fit)
  loo::loo(log_lik(fit))
  loo::waic(m)
  # The same children without frailty, compared by child:
  fit0 <- icfrail(Surv(left, right, type = "interval2") ~ age + sex + sealant,
                  data = small, chains = 2, iter = 1000, thin = 5, seed = 1,
                  quiet = TRUE)
  loo::loo_compare(fit, without = fit0)
}
}
\keyword{models}
