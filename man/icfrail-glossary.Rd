\name{icfrail-glossary}
\alias{icfrail-glossary}
\title{Symbols of the icfrail model}
\description{
  The symbols of the model that \code{\link{icfrail}} fits, with the names
  under which they appear in fits, summaries and draws.
}
\details{
  Observation \eqn{i} of cluster \eqn{c} has its event in \eqn{(L_i,
  R_i]}, with probability \eqn{S_0(L_i)^{r_i} - S_0(R_i)^{r_i}},
  \eqn{r_i = \exp(x_i^\top\beta + b_c)}.

  \tabular{lll}{
    \strong{Symbol} \tab \strong{Name in R} \tab \strong{Meaning} \cr
    \eqn{L_i, R_i} \tab \code{data$left}, \code{data$right} \tab interval
      ends of observation \eqn{i} (\eqn{R_i = \infty}: right-censored) \cr
    \eqn{x_i} \tab \code{model.matrix(fit)} \tab covariates (design row, no
      intercept) \cr
    \eqn{\beta} \tab \code{coef(fit)}, draws named by design column \tab
      log hazard ratios; flat prior unless \code{prior_control(beta_mean =,
      beta_sd =)} gives a normal one \cr
    \eqn{\eta_i} \tab \code{fitted(fit)} \tab linear predictor
      \eqn{(x_i - \bar x)^\top\beta + b_c} \cr
    \eqn{S_0(t)} \tab \code{predict(fit)} without \code{newdata} \tab
      baseline survival, of a subject at the covariate means \cr
    \eqn{S_k(t)} \tab \code{components$mu}, \code{components$s} \tab
      the \code{nweight} log-normal component curves \eqn{1 - \Phi((\log t
      - \mu_k)/s)} \cr
    \eqn{S_W(t)} \tab \code{components$weibull} \tab the anchor curve
      (Weibull, or 1 with \code{cure = TRUE}) \cr
    \eqn{\theta_k} \tab (from \code{phiraw}) \tab weights of the log-normal
      components, \eqn{\mathrm{softmax}(W\phi)} \cr
    \eqn{\phi} \tab \code{phiraw} \tab B-spline coefficients of the log
      weights, Gaussian prior with precision \eqn{\tau P} \cr
    \eqn{W} \tab \code{components$wbasis} \tab B-spline basis over the
      component index \cr
    \eqn{P} \tab \code{components$penmat} \tab first-difference penalty
      matrix \eqn{D^\top D} \cr
    \eqn{\tau} \tab \code{tau} \tab precision of the baseline penalty,
      gamma prior \cr
    \eqn{\xi} \tab \code{ksi} \tab share of the log-normal components in
      the baseline; \eqn{1 - \xi} goes to \eqn{S_W} (the cured fraction
      with \code{cure = TRUE}) \cr
    \eqn{b_c} \tab \code{ranef(fit)}, \code{frail[<cluster>]} \tab frailty
      term of cluster \eqn{c}: its log relative hazard \cr
    \eqn{\sigma} \tab \code{sigma}, \code{VarCorr(fit)} \tab standard
      deviation of the frailty term; half-normal prior by default (scale 1,
      0.6 in the grid model), or
      another of \code{\link{prior_control}}'s families \cr
    \eqn{u_c} \tab \code{frail[<cluster>]} (grid model) \tab the grid
      model's frailty on the grid scale, \eqn{b_c = \sigma(u_c - m)/s} \cr
    \eqn{m, s} \tab \tab mean and standard deviation of the grid
      distribution of a draw \cr
    \eqn{\phi_{fr}} \tab \code{phifrraw} \tab B-spline coefficients of the
      log grid masses (grid model) \cr
    \eqn{\tau_{fr}} \tab \code{taufr} \tab precision of the grid penalty,
      gamma prior (grid model) \cr
    CPO\eqn{_c} \tab \code{loglik_clusters(fit)} \tab conditional predictive
      ordinate of cluster \eqn{c}, its leave-one-out predictive density \cr
    LPML \tab \code{lpml(fit)} \tab \eqn{\sum_c \log \mathrm{CPO}_c}, larger
      is better \cr
    \eqn{\hat R} \tab \code{Rhat} \tab rank-normalised split R-hat; near
      1 when the chains agree \cr
    ESS \tab \code{Bulk_ESS}, \code{Tail_ESS} \tab effective sample sizes
      of the centre and of the tails of a posterior \cr
    MCSE \tab \code{MCSE} \tab Monte Carlo standard error of a posterior
      mean
  }

  The same quantities under their names in the compiled samplers (see
  \link{icfrail-libraries}):
  \tabular{ll}{
    \strong{Name} \tab \strong{Meaning} \cr
    \code{basleft}, \code{basright} \tab the component curves \eqn{S_k}
      and \eqn{S_W} at every \eqn{L_i} and \eqn{R_i} (\code{nobs} x
      \code{ncomp}) \cr
    \code{surv0left}, \code{surv0right} \tab \eqn{S_0(L_i)},
      \eqn{S_0(R_i)}; under delayed entry \eqn{S_0(L_i)/S_0(E_i)},
      \eqn{S_0(R_i)/S_0(E_i)} \cr
    \code{basentry}, \code{surv0entry} \tab delayed entry (front-end
      entries only): the component curves at every entry time \eqn{E_i}
      (\code{nobs} x \code{ncomp}), and \eqn{S_0(E_i)} \cr
    \code{frterm} \tab the frailty term \eqn{b_c} of each observation's
      cluster \cr
    \code{relhaz} \tab the relative hazard \eqn{r_i} \cr
    \code{frlogdens} \tab log-normal model: \eqn{-b_c^2/(2\sigma^2)} per
      cluster \cr
    \code{lpfr} \tab the frailty spread's terms of the log posterior
      (its prior, and the normal densities' \eqn{-n \log\sigma}{-n log(sigma)}) \cr
    \code{lptau}, \code{lpksi} \tab the log prior and penalty terms of
      \eqn{\tau} and \eqn{\xi} \cr
    \code{phiraw}, \code{phifrraw} \tab \eqn{\phi} and \eqn{\phi_{fr}}
      before standardisation
  }
}
\seealso{\code{\link{icfrail}}, \link{icfrail-libraries}.}
\keyword{models}
