\name{prior_control}
\alias{prior_control}
\alias{prior_summary}
\alias{prior_summary.icfrail}
\alias{print.icfrail_prior_summary}
\title{Priors of the frailty models}
\description{
  The hyperparameters of the model's priors, for the \code{prior} argument
  of \code{\link{icfrail}}, and the priors in force in a fit.  Every
  argument left \code{NULL} keeps the value that the frailty law's library
  uses, so \code{prior_control()} is the libraries' own model.
}
\usage{
prior_control(sigma2_shape = NULL, sigma2_scale = NULL,
              tau_shape = NULL, tau_rate = NULL,
              taufr_shape = NULL, taufr_rate = NULL,
              beta_mean = 0, beta_sd = Inf)

prior_summary(object, ...)
}
\arguments{
  \item{sigma2_shape, sigma2_scale}{shape and scale of the inverse-gamma
    prior of \eqn{\sigma^2}, the variance of the frailty term (its density
    is proportional to \eqn{(\sigma^2)^{-a-1} \exp(-b/\sigma^2)}).}
  \item{tau_shape, tau_rate}{shape and rate of the gamma prior of
    \eqn{\tau}, the precision of the penalty of the baseline coefficients
    (larger \eqn{\tau}: a smoother baseline).}
  \item{taufr_shape, taufr_rate}{grid model only: the same for the
    precision of the frailty grid's coefficients (larger: a frailty
    distribution closer to the normal).}
  \item{beta_mean, beta_sd}{a normal prior on the regression coefficients,
    on the user's scale (the log hazard ratio per unit of the covariate).
    One value for every coefficient, one per coefficient in the order of
    the design, or a named vector that sets the coefficients it names (the
    others keep a flat prior and mean 0).  \code{beta_sd = Inf} is the
    libraries' flat prior.  A fit refuses a normal prior the sampler cannot
    follow, and says the range that works: an sd below 0.001 divided by the
    covariate's standard deviation (narrower than the smallest step of the
    coefficient's random walk) or a mean beyond \code{log(.Machine$double.xmax)}
    (about 709.8) divided by it.}
  \item{object}{a fit from \code{\link{icfrail}}.}
  \item{\dots}{not used.}
}
\details{
  The samplers move \eqn{\log\sigma}; under an inverse-gamma\eqn{(a, b)}
  prior of \eqn{\sigma^2} its prior density is proportional to
  \eqn{\sigma^{-2a} \exp(-b/\sigma^2)}, whose mode is at
  \eqn{\sigma = \sqrt{b/a}}, and \eqn{P(\sigma < s) = P(G > 1/s^2)} for
  \eqn{G \sim} gamma(\eqn{a}, rate \eqn{b}).  The tau and taufr draws are
  from their full conditionals under the chosen gamma priors.
  \subsection{What the defaults imply}{
    \describe{
      \item{log-normal frailty}{\eqn{\sigma^2 \sim} inverse-gamma(1, 0.001)
        (0.001 held in single precision).  This puts 90.5\% of the prior
        mass on \eqn{\sigma < 0.1}; the prior median of \eqn{\sigma} is
        0.038 and its 90\% interval 0.018 to 0.14, with the mode of
        \eqn{\log\sigma} at \eqn{\sigma = 0.032}.  With clusters of two,
        as in paired-organ data, the posterior keeps a narrow mode there in
        which every frailty is near 0; the libraries' sampler, which
        updates \eqn{\sigma} with the frailties held, cannot leave it once
        a chain enters it, however long the chain (the default sampler's
        jump move crosses between the modes, so its chains weigh the mode
        near 0 by its posterior mass: on \code{survival::diabetic} about
        5\%, on \code{kidney} about 40\%).  \eqn{\tau \sim} gamma(1, 0.001): mean 1000,
        nearly flat over the values the data support.}
      \item{grid frailty}{\eqn{\sigma^2 \sim} inverse-gamma(1, 1): prior
        median of \eqn{\sigma} 1.2, 90\% interval 0.58 to 4.4, and
        \eqn{P(\sigma < 0.1) \approx 4 \times 10^{-44}}: a prior that speaks
        against small frailty spreads.  \eqn{\tau} and taufr
        \eqn{\sim} gamma(1, 1): mean 1, which keeps the precisions small
        and so allows rougher curves than the nearly flat prior of the
        log-normal model does.}
      \item{both}{\eqn{\beta} flat.  A covariate that separates events
        from censored times then has an improper posterior;
        \code{\link{icfrail}} warns of it before sampling, and
        \code{beta_sd} is the remedy.}
    }
  }
  \subsection{A weakly informative alternative}{
    \code{prior_control(sigma2_scale = 0.1)} keeps the shape 1 and puts
    \eqn{\sigma} between 0.18 and 1.4 with 90\% prior probability (median
    0.38, \eqn{P(\sigma < 0.1) = 4.5 \times 10^{-5}}): it removes the mode
    near 0 while leaving every frailty spread of practical size possible.
    It does rule out spreads much below 0.1; compare the fit with the
    default's (the vignette does so for the \code{kidney} data).
    \code{beta_sd = 2.5} puts 95\% of the prior mass of a hazard ratio
    between 1/134 and 134 per unit of the covariate: weak for covariates on
    a unit scale, and enough to make the posterior of a separating
    covariate proper.
  }
}
\value{
  \code{prior_control()}: a list of class \code{"icfrail_prior_control"}.
  \code{prior_summary()}: a list of class \code{"icfrail_prior_summary"}
  with \code{lines} (one line per prior, as printed), \code{priors} (the
  fit's \code{priors}, see \code{\link{icfrail}}, Value) and \code{label}
  (the frailty law).
}
\seealso{\code{\link{icfrail}}; \code{summary()} prints the same lines.}
\examples{
prior_control(sigma2_scale = 0.1)
prior_control(beta_sd = c(sealantyes = 2.5))
\donttest{
fit <- icfrail(Surv(left, right, type = "interval2") ~ sealant + cluster(id),
               data = caries, chains = 2, iter = 1000, seed = 1, quiet = TRUE,
               prior = prior_control(sigma2_scale = 0.1))
prior_summary(fit)
}
}
