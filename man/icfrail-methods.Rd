\name{icfrail-methods}
\alias{icfrail-methods}
\alias{print.icfrail}
\alias{summary.icfrail}
\alias{print.summary.icfrail}
\alias{coef.icfrail}
\alias{vcov.icfrail}
\alias{as.mcmc.list.icfrail}
\alias{as.data.frame.icfrail}
\alias{as.array.icfrail}
\alias{as.matrix.icfrail}
\alias{fixef.icfrail}
\alias{as_draws.icfrail}
\alias{as_draws_array.icfrail}
\alias{as_draws_df.icfrail}
\alias{as_draws_list.icfrail}
\alias{as_draws_matrix.icfrail}
\alias{as_draws_rvars.icfrail}
\title{Posterior summaries and draws of icfrail fits}
\description{
  The posterior table of a fit with its convergence diagnostics, the
  coefficients, and the draws in the formats of \pkg{posterior},
  \pkg{coda}, arrays, matrices and data frames (and so of
  \pkg{bayesplot}, whose \code{mcmc_*} functions take a fit itself).
}
\usage{
\method{print}{icfrail}(x, digits = 2L, lpml = FALSE, ...)
\method{summary}{icfrail}(object, lpml = TRUE, ...)
\method{print}{summary.icfrail}(x, digits = 2L, ...)
\method{coef}{icfrail}(object, ...)
\method{vcov}{icfrail}(object, ...)
\method{as_draws}{icfrail}(x, pars = NULL, ...)
\method{as_draws_array}{icfrail}(x, pars = NULL, ...)
\method{as_draws_df}{icfrail}(x, pars = NULL, ...)
\method{as_draws_list}{icfrail}(x, pars = NULL, ...)
\method{as_draws_matrix}{icfrail}(x, pars = NULL, ...)
\method{as_draws_rvars}{icfrail}(x, pars = NULL, ...)
\method{as.mcmc.list}{icfrail}(x, pars = NULL, ...)
\method{as.data.frame}{icfrail}(x, row.names = NULL, optional = FALSE,
  pars = NULL, ...)
\method{as.array}{icfrail}(x, pars = NULL, ...)
\method{as.matrix}{icfrail}(x, pars = NULL, ...)
\method{fixef}{icfrail}(object, level = 0.95, summary = TRUE, ...)
}
\arguments{
  \item{x, object}{a fit from \code{\link{icfrail}} (or its summary).}
  \item{lpml}{whether \code{summary} (and \code{print} of a fit, by
    default not) computes the LPML, the sum over
    clusters of the log conditional predictive ordinates
    (\code{\link{lpml}}).  This is the part of \code{summary} that costs
    time: one integration over the frailty per cluster and draw (seconds
    for thousands of clusters, more than the rest of the summary
    together).  The matrix of these cluster log likelihoods is computed
    when first asked for and kept in the fit (and in every copy of it), so
    later calls of \code{summary}, \code{\link{lpml}}, \code{loo} and
    \code{waic} reuse it; \code{lpml = FALSE} skips it.}
  \item{digits}{significant digits of each row's posterior sd in the
    printed table (the other columns of the row get the same decimals).}
  \item{pars}{blocks of draws: any of \code{"beta"}, \code{"sigma"},
    \code{"ksi"}, \code{"tau"}, \code{"taufr"} (the default set, the last
    in the grid model only), \code{"beta_scaled"}, \code{"phiraw"},
    \code{"phifrraw"} and \code{"frail"}.}
  \item{row.names, optional}{as in \code{\link{as.data.frame}};
    \code{optional} is not used.}
  \item{level}{\code{fixef}: probability of the equal-tailed posterior
    interval.}
  \item{summary}{\code{fixef}: \code{TRUE} for the posterior summary of
    each coefficient, \code{FALSE} for its draws.}
  \item{...}{\code{print} of a fit: passed to \code{summary}; otherwise
    not used.}
}
\details{
  The monitored parameters are the regression coefficients \eqn{\beta}
  (named by the columns of the design, on the user's scale), the frailty
  spread \eqn{\sigma}, the share \eqn{\xi} of the flexible part of the
  baseline, and the penalty precisions \eqn{\tau} and, in the grid model,
  \code{taufr} (see \link{icfrail-glossary}).

  \subsection{Variable names}{
    Every draws format names the coefficients as \code{coef()} does
    (\code{age}, \code{sexboy}, \code{age:sexboy}); a design column whose
    name is that of a model parameter (\code{sigma}, \code{ksi},
    \code{tau}, \code{taufr}) or starts with \code{"."} is prefixed
    \code{b_}.  The frailties are \code{frail[<cluster label>]}, the
    baseline coefficients \code{phiraw[1]}, \ldots, and the sampler-scale
    coefficients \code{<name>[scaled]}.
  }
  \subsection{Summary}{
    \code{summary} gives, for each monitored parameter, the posterior mean,
    standard deviation, 2.5\%, 50\% and 97.5\% quantiles of the pooled
    draws; the Monte Carlo standard error of the mean (\code{MCSE},
    \code{\link[posterior]{mcse_mean}}); the rank-normalised split R-hat
    (\code{Rhat}, \code{\link[posterior]{rhat}}); and the bulk and tail
    effective sample sizes (\code{Bulk_ESS}, \code{Tail_ESS},
    \code{\link[posterior]{ess_bulk}}, \code{\link[posterior]{ess_tail}}),
    all from \pkg{posterior} (Vehtari et al. 2021).  These are \code{NA}
    where they cannot be estimated: fewer than four draws per chain, or
    constant draws.  It adds hazard ratios \eqn{\exp(\beta)} (posterior
    median and 95\% interval), the mean, smallest and largest acceptance
    rate of each random-walk block, and the LPML (larger is better; see
    \code{\link{loglik_clusters}}).

    The summary's warnings (an R-hat above 1.01, a bulk or tail effective
    size below 400, a posterior of \eqn{\sigma} that looks like its prior;
    see \code{\link{icfrail}}, Priors) are kept in its \code{diagnostics}
    and printed once, at the end of the printed summary; \code{summary()}
    itself does not signal them.  A chain whose central 90\% interval of a
    parameter overlaps no interval of the largest group of mutually
    overlapping chains \emph{sits apart}: the summary names the chain,
    where it sits against the others, the likely cause (for \eqn{\sigma}
    near 0, the mode that the inverse-gamma prior of \eqn{\sigma^2} makes
    there) and what cures it (a weakly informative prior, the default
    sampler's scale move; not a longer chain, which stays there).
    \code{coef}, \code{vcov} and \code{predict} warn, once per call, when
    they pool chains that sit apart in \eqn{\beta} or \eqn{\sigma}.
    \code{print(fit)} prints the summary, as \pkg{brms} does: the same
    layout, from the same code, without the LPML unless
    \code{lpml = TRUE} (printing a fit stays instant).
  }
  \subsection{Printed table}{
    Each row is printed with the decimals that show its posterior sd to
    \code{digits} significant digits, so that a precision \eqn{\tau} near
    1500 and a coefficient near 0.1 each read at their own scale; the MCSE
    gets one decimal more, R-hat three decimals and the effective sample
    sizes whole numbers.  A one-line legend follows the table.
  }
  \subsection{Draws}{
    \code{coef} is the posterior mean of \eqn{\beta} and \code{vcov} the
    posterior covariance, over all chains.  \code{as_draws} (a
    \code{draws_array}) and its siblings give the draws in
    \pkg{posterior}'s formats, so that \pkg{posterior}'s summaries and
    \pkg{bayesplot}'s plots (\code{bayesplot::mcmc_trace(as_draws(fit))})
    take a fit; \code{.iteration} counts the kept draws \eqn{1, \ldots, n}
    within each chain, as in \pkg{posterior}.  \code{as.data.frame} gives
    one row per draw with the columns \code{.chain}, \code{.iteration} and
    \code{.draw} first.  As in \pkg{rstanarm} and \pkg{brms},
    \code{as.array} gives an iterations \eqn{\times}{x} chains
    \eqn{\times}{x} variables array and \code{as.matrix} a draws
    \eqn{\times}{x} variables matrix (chain 1's draws first), which is what
    \pkg{bayesplot}'s \code{mcmc_*} functions read:
    \code{bayesplot::mcmc_trace(fit)} works on the fit.  \code{fixef}
    gives the posterior mean, sd and interval of each coefficient
    \eqn{\beta} on the user's scale (as \code{\link{ranef.icfrail}} does
    for the frailties), or with \code{summary = FALSE} its pooled draws.
    \code{as.mcmc.list} gives one
    \code{\link[coda]{mcmc}} object per chain with the sampler's saved
    iteration numbers (\code{settings$isave}) as time.
  }
}
\value{
  \code{summary}: an object of class \code{"summary.icfrail"} with
  components \code{table} (a data frame with the columns above, one row
  per parameter), \code{hazard_ratios}, \code{acceptance},
  \code{diagnostics} (the warnings, as text) and \code{lpml}.
  \code{coef}: a named vector; \code{vcov}: a matrix; \code{as_draws}:
  a \code{draws_array}, and the format of its name for its siblings;
  \code{as.mcmc.list}: an \code{\link[coda]{mcmc.list}};
  \code{as.data.frame}: a data frame; \code{as.array}: an array with
  dimnames \code{iteration}, \code{chain} and \code{variable};
  \code{as.matrix}: a matrix with dimnames \code{draw} and
  \code{variable}; \code{fixef}: a matrix with the columns \code{mean},
  \code{sd}, \code{lower} and \code{upper} and the attribute \code{level}
  (with \code{summary = FALSE}, a draws \eqn{\times}{x} coefficients
  matrix).  \code{print} methods return their argument invisibly.
}
\references{
  Vehtari, A., Gelman, A., Simpson, D., Carpenter, B. and Bürkner, P.-C.
  (2021).  Rank-normalization, folding, and localization: an improved
  \eqn{\widehat{R}} for assessing convergence of MCMC.  \emph{Bayesian
  Analysis} \bold{16}, 667--718.
}
\seealso{
  \code{\link{icfrail}}; \code{\link{confint.icfrail}}, \code{\link{ranef.icfrail}}
  and the other model generics; \code{\link{tidy.icfrail}}.
}
\examples{
fit <- icfrail(Surv(left, right, type = "interval2") ~ age + sealant +
                 cluster(id), data = caries, chains = 2, iter = 400, seed = 2,
               quiet = TRUE)
fit
summary(fit)
fixef(fit)
vcov(fit)
dim(as.array(fit))
if (requireNamespace("bayesplot", quietly = TRUE))
  bayesplot::mcmc_trace(fit, pars = c("age", "sigma"))
draws <- posterior::as_draws_df(fit)
posterior::summarise_draws(draws)
head(as.data.frame(fit))
coda::gelman.diag(as.mcmc.list(fit, pars = "beta"))
}
