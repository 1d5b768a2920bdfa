\name{prior_control}
\alias{prior_control}
\alias{prior_summary}
\alias{prior_summary.icfrail}
\alias{print.icfrail_prior_summary}
\title{Priors of the frailty models}
\description{
  The hyperparameters of the model's priors, for the \code{prior} argument
  of \code{\link{icfrail}}, and the priors in force in a fit.  The frailty
  spread \eqn{\sigma} has a prior on \eqn{\sigma} itself by default
  (half-normal, with scale 1 in the log-normal model and 0.6 in the grid
  model); the libraries' own
  inverse-gamma prior of \eqn{\sigma^2} stays available, and is the one
  \code{sampler = "library"} uses unless another is given.  Every other
  argument left \code{NULL} keeps the value that the frailty law's library
  uses.
}
\usage{
prior_control(sigma_family = NULL, sigma_scale = NULL, sigma_df = NULL,
              sigma2_shape = NULL, sigma2_scale = NULL,
              tau_shape = NULL, tau_rate = NULL,
              taufr_shape = NULL, taufr_rate = NULL,
              beta_mean = 0, beta_sd = Inf,
              anchor_mu_sd = NULL, anchor_scale_sd = NULL)

prior_summary(object, ...)
}
\arguments{
  \item{sigma_family}{the family of the prior of \eqn{\sigma}, the
    standard deviation of the frailty term: \code{"half-normal"},
    \code{"half-t"} (half-Student-t), \code{"exponential"}, or
    \code{"inverse-gamma"} (on \eqn{\sigma^2}, the libraries' family).
    \code{NULL}: the default, half-normal with scale 1 (0.6 in the grid
    model; the library's inverse-gamma prior under \code{sampler =
    "library"}); giving
    \code{sigma2_shape} or \code{sigma2_scale} alone chooses
    \code{"inverse-gamma"}, \code{sigma_scale} or \code{sigma_df} alone
    \code{"half-normal"} or \code{"half-t"}.}
  \item{sigma_scale}{the scale \eqn{s} of a prior on \eqn{\sigma}
    itself (default 1; the grid model's half-normal default 0.6, which
    \code{sigma_family = "half-normal"} alone keeps): the half-normal density is proportional to
    \eqn{\exp(-\sigma^2 / (2 s^2))}, the half-t one to
    \eqn{(1 + \sigma^2/(\nu s^2))^{-(\nu+1)/2}}, and the exponential has
    mean \eqn{s} (rate \eqn{1/s}).}
  \item{sigma_df}{the degrees of freedom \eqn{\nu} of the half-t prior
    (default 3).}
  \item{sigma2_shape, sigma2_scale}{shape and scale of the inverse-gamma
    prior of \eqn{\sigma^2}, the variance of the frailty term (its density
    is proportional to \eqn{(\sigma^2)^{-a-1} \exp(-b/\sigma^2)});
    \code{NULL} keeps the library's value.}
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
  \item{anchor_mu_sd, anchor_scale_sd}{the default sampler of the
    log-normal model and of the model without frailty only: the
    standard deviations of the normal priors of \eqn{\mu} and
    \eqn{\log} scale of the baseline's Weibull anchor (see Details);
    \code{NULL}: 0.25 and 0.125.}
  \item{object}{a fit from \code{\link{icfrail}}.}
  \item{\dots}{not used.}
}
\details{
  The samplers move \eqn{\log\sigma}, so every prior enters as the
  density of \eqn{\log\sigma}: that of \eqn{\sigma} times the Jacobian
  \eqn{\sigma}.  Under an inverse-gamma\eqn{(a, b)} prior of
  \eqn{\sigma^2} it is proportional to \eqn{\sigma^{-2a}
  \exp(-b/\sigma^2)}, whose mode is at \eqn{\sigma = \sqrt{b/a}}, and
  \eqn{P(\sigma < s) = P(G > 1/s^2)} for \eqn{G \sim} gamma(\eqn{a},
  rate \eqn{b}).  The tau and taufr draws are from their full conditionals
  under the chosen gamma priors.
  \subsection{The prior of the frailty spread}{
    Half-normal and half-t priors on a group-level standard deviation are
    those Gelman (2006) recommends in place of inverse-gamma\eqn{(\epsilon,
    \epsilon)} priors on the variance, whose mass piles up near 0 where
    the data cannot tell a small spread from none.  The exponential prior
    is the penalised complexity prior of a normal random effect's standard
    deviation (Simpson et al. 2017): it shrinks towards the model without
    frailty at a constant rate, and a rate \eqn{-\log(\alpha)/U}
    (\code{sigma_scale} \eqn{= U/(-\log\alpha)}) sets \eqn{P(\sigma > U)
    = \alpha}.  None of the three has a mode near 0 in \eqn{\log\sigma}:
    their densities of \eqn{\log\sigma} vanish like \eqn{\sigma} there,
    so the posterior has no second mode that only the prior makes.

    The defaults were chosen by the coverage benchmark
    \file{bench/coverage.R} of the package sources: 200 replicate data sets
    of 100 clusters of 2 to 6 members, interval-censored, with a true
    \eqn{\sigma} of 0.8 and normal or bimodal frailties, each fitted by
    both laws under each candidate.

    \emph{Log-normal model: half-normal with scale 1.}  Its 95\% intervals
    of \eqn{\sigma} and of the coefficients covered the truth in 91.5 to
    96.5\% of the data sets, with both frailty shapes, and the mean bias of
    \eqn{\sigma} was -0.040 with normal frailties and 0.000 with bimodal
    ones (larger scales, up to 2, moved them by less than 0.01); under the
    libraries'
    inverse-gamma(1, 0.001) prior of \eqn{\sigma^2} the interval of
    \eqn{\sigma} covered it in 86\% only, with a mean bias of -0.07, the
    spike near 0 pulling some posteriors there.  Half-t(3, 1) and
    exponential(1) priors did as well as the half-normal (posterior means
    of \eqn{\sigma} within 0.004 of its, data set by data set); the
    half-normal is the simplest and the lightest-tailed of the three.  What
    it implies: median \eqn{\sigma} 0.674, 95\% prior range 0.031 to 2.24,
    \eqn{P(\sigma < 0.1) = 0.08}; the hazard ratio between two clusters
    whose frailty terms lie one standard deviation apart,
    \eqn{\exp(\sigma)}, has prior median 1.96 and 95\% range 1.03 to 9.4.
    A scale of 1 on the log-hazard scale is weak: it leaves every spread of
    practical size possible, while a spread of 3 (hazard ratios of 20
    between clusters one sd apart) is a priori unlikely.

    \emph{Grid model: half-normal with scale 0.6.}  Under scale 1 the
    grid model's posterior mean of \eqn{\sigma} sits high: by 0.039
    (Monte Carlo error 0.007) with bimodal frailties and 0.006 with normal
    ones, and by 0.10 and 0.07 at a true \eqn{\sigma} of 1.6 (40 data
    sets); chains four times as long moved it by +0.002 only, so the
    excess is the posterior's, not the chains'.  Its cause is the model's
    flexible shape: the clusters' frailty terms spread wider than their
    true values (by 0.029 with bimodal frailties, against -0.003 in the
    log-normal model), and \eqn{\sigma}, the standard deviation of the
    estimated distribution, lies a further 0.013 above the spread of the
    clusters (0.005 in the log-normal model), in the tails that 100
    clusters leave undetermined.  A smaller scale counters it.  The
    posteriors under half-normal scales 0.5 to 0.8, from the same fits by
    reweighting their draws of \eqn{\sigma}, gave the largest mean bias
    over the two shapes 0.026, 0.020, 0.028 and 0.033 at a true 0.8, and
    0.073, 0.025, 0.049 (scales 0.5, 0.6, 0.7) at 1.6: 0.6 is the scale
    that keeps it smallest at both.  A half-t(3, 0.5) prior matched it at
    0.8 but, with its heavier tail, left the bias at 1.6 as it was.
    Refitted under it, the 95\% intervals of the two coefficients and
    \eqn{\sigma} covered the truth in 94.5, 94.5 and 97\% of the data
    sets with bimodal frailties and 92.5, 95 and 96\% with normal ones,
    and the mean bias of \eqn{\sigma} was +0.020 and -0.015 (as the
    reweighted draws had foretold).  What it implies: median \eqn{\sigma} 0.405,
    95\% prior range 0.019 to 1.34, \eqn{P(\sigma < 0.1) = 0.13} and
    \eqn{P(\sigma > 1) = 0.10}; the hazard ratio between clusters one sd
    apart has prior median 1.50 and 95\% range 1.02 to 3.84.  On
    \code{kidney} the grid model's posterior mean of \eqn{\sigma} moves
    from 0.655 to 0.621 (posterior sd 0.22), against \code{coxme}'s 0.675;
    on the 1,000 children of \file{bench/convergence.R}'s tooth-shaped
    data, whose true \eqn{\sigma} is 2, from 2.12 to 2.03 (sd 0.11).
    Where spreads beyond 1.5 are expected with few clusters,
    \code{prior_control(sigma_scale = 1)} gives the grid model the
    log-normal model's prior.

    \code{prior_summary()} prints these figures for the prior in force.
  }
  \subsection{The libraries' priors}{
    \describe{
      \item{log-normal frailty}{\eqn{\sigma^2 \sim} inverse-gamma(1, 0.001)
        (0.001 held in single precision).  This puts 90.5\% of the prior
        mass on \eqn{\sigma < 0.1}; the prior median of \eqn{\sigma} is
        0.038 and its 90\% interval 0.018 to 0.14, with the mode of
        \eqn{\log\sigma} at \eqn{\sigma = 0.032}.  With clusters of two,
        as in paired-organ data, the posterior keeps a narrow mode there in
        which every frailty is near 0; the libraries' sampler, which
        updates \eqn{\sigma} with the frailties held, cannot leave it once
        a chain enters it, however long the chain.  Under this prior (and
        any other that puts more than half its mass below \eqn{\sigma =
        0.1}) the default sampler adds a jump move that crosses between the
        modes, so its chains weigh the mode near 0 by its posterior mass: on
        \code{kidney} about 40\%.  \eqn{\tau \sim} gamma(1, 0.001): mean
        1000, nearly flat over the values the data support.}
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
    \code{prior_control(sigma2_shape = 1, sigma2_scale = 0.001)} gives
    the log-normal model the libraries' prior (with 0.001 in double
    precision), and \code{prior_control(sigma_family = "inverse-gamma")}
    each law its library's exact values.
  }
  \subsection{When the posterior sits where the prior puts its mass}{
    \code{summary()} says so in two cases: a prior with more than half its
    mass below \eqn{\sigma = 0.1} (a spike) and a posterior median there;
    and a posterior contraction of \eqn{\log\sigma},
    \eqn{1 - \mathrm{var}_{post} / \mathrm{var}_{prior}}, below one half (the
    data took less than half the prior's variance away; Schad, Betancourt
    and Vasishth 2021), when the data say little about the spread.  The same check
    names a chain that visited the spike, and chooses the advice of the
    R-hat warning for \eqn{\sigma}: a prior without a spike when the draws
    sit in it, longer chains when \eqn{\sigma} is large and mixes slowly.
  }
  \subsection{The Weibull anchor}{
    The baseline survival curve is a mixture of log-normal curves spread
    over the observed times and a Weibull curve, the anchor,
    \eqn{S_a(t) = \exp(-\exp((\log(t/t_s) - \mu)/s))} (\eqn{t_s} a
    power of two that brings the times near 1, itself 1 for ordinary
    times), with weight \eqn{1 - \xi}.  The anchor is first fitted to the
    intervals (a Weibull model with a normal frailty, by marginal
    likelihood).  The libraries' sampler holds it there, and so does the
    grid model's default sampler (below).  The default sampler of the
    log-normal model and of the model without frailty samples \eqn{(\mu, \log s)} of each stratum's anchor under
    \deqn{\mu \sim N(\hat\mu, 0.25^2), \qquad \log s \sim N(\log\hat s,
    0.125^2),}{mu ~ N(mu_fit, 0.25^2), log s ~ N(log s_fit, 0.125^2),}
    centred at the fit (sds \code{anchor_mu_sd},
    \code{anchor_scale_sd}).  Held fixed, the anchor leaves its own
    uncertainty out of the posterior.  In \file{bench/coverage.R} that
    made the 95\% intervals of the baseline survival too narrow and those
    of \eqn{\sigma} cover 0.915 only, with a bias of -0.04 (log-normal
    model, normal frailties).  The prior keeps the anchor's role.  Beside
    the log-normal components the anchor is weakly identified, and where
    its weight \eqn{1 - \xi} is small the data hardly constrain it.  Under
    wide priors (sds 1 and 0.5) it then drifts over its prior as
    \eqn{\xi} grows, a funnel that the chains cross slowly: on the grid
    model's fit of \code{caries} the least bulk ESS fell to 84.  The sds
    0.25 and 0.125 close it (least bulk ESS 742 there) and leave the
    data in charge where they speak: on \code{caries}, whose anchor carries
    85\% of the baseline, the posterior sd of \eqn{\mu} is 0.08, which
    the prior narrows by less than 5\%.  In the coverage benchmark
    (200 data sets per cell, normal and bimodal frailties) the log-normal
    model's 95\% intervals of the coefficients then covered the truth in
    94 to 96\% of the data sets, those of \eqn{\sigma} in 95.5\% and
    98.5\%, those of the baseline survival at \eqn{t = 1, 2, 4} in 89.5 to
    96.5\%, and the mean bias of \eqn{\sigma} was -0.017 (normal) and
    +0.022 (bimodal).  The grid model, whose frailty law is itself
    estimated, keeps the anchor held: its intervals of the coefficients
    covered 93.5 to 94.5\%, those of \eqn{\sigma} 95.5\% and 98\%, with
    biases -0.014 and +0.020, those of the baseline survival 88 to 89.5\%
    (too narrow, the held anchor's uncertainty left out); sampling its
    anchor would add 12 to 40\% to its fit's time.  They let the anchor's
    characteristic time \eqn{t_s e^{\mu}} lie within a factor
    \eqn{e^{0.5} \approx 1.65} of the fitted one, and its Weibull shape
    \eqn{1/s} within a factor \eqn{e^{0.25} \approx 1.28} (95\%).  Both
    act on \eqn{\log t}, so they read the same in every unit of time.  The
    draws are \code{anchor_mu} and \code{anchor_scale}
    (\code{anchor_mu[a]}, \ldots per stratum), and every output that
    evaluates the baseline (\code{predict()}, plots, \code{log_lik()},
    \code{loo()}, residuals, \code{pp_check()}) uses each draw's own
    anchor.
  }
  \subsection{Coefficients}{
    \code{beta_sd = 2.5} puts 95\% of the prior mass of a hazard ratio
    between 1/134 and 134 per unit of the covariate: weak for covariates on
    a unit scale, and enough to make the posterior of a separating
    covariate proper.
  }
}
\references{
  Gelman, A. (2006).  Prior distributions for variance parameters in
  hierarchical models.  \emph{Bayesian Analysis} \bold{1}, 515--534.

  Simpson, D., Rue, H., Riebler, A., Martins, T. G. and Sorbye, S. H.
  (2017).  Penalising model component complexity: a principled, practical
  approach to constructing priors.  \emph{Statistical Science} \bold{32},
  1--28.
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
prior_control(sigma_family = "half-t", sigma_scale = 1, sigma_df = 3)
# the penalised complexity prior with P(sigma > 1) = 0.01
prior_control(sigma_family = "exponential", sigma_scale = 1 / -log(0.01))
prior_control(sigma2_shape = 1, sigma2_scale = 0.001)
prior_control(beta_sd = c(sealantyes = 2.5))
\donttest{
fit <- icfrail(Surv(left, right, type = "interval2") ~ sealant + cluster(id),
               data = caries, chains = 2, iter = 1000, seed = 1, quiet = TRUE,
               prior = prior_control(sigma_family = "exponential"))
prior_summary(fit)
}
}
