\name{icfrail}
\alias{icfrail}
\title{Bayesian proportional-hazards frailty model for clustered interval-censored times}
\description{
  Fits a proportional-hazards model with a cluster frailty to interval-censored
  event times by Markov chain Monte Carlo.  The baseline survival curve is a
  penalised mixture of fixed component curves; the frailties are log-normal
  (library \code{harrier}) or follow a distribution estimated on a grid
  (library \code{kestrel}).  Chains run through \pkg{future.apply} under the
  user's \code{future::plan()}.
}
\usage{
icfrail(formula, data, frailty = c("lognormal", "grid"), chains = 4,
        iter = 10000, warmup = NULL, thin = NULL, seed = NULL,
        baseline = baseline_control(), resolution = NULL,
        standardize = TRUE, keep_frailties = TRUE, quiet = FALSE,
        subset, na.action = stats::na.omit, offset)
}
\arguments{
  \item{formula}{a formula with a \code{\link[survival]{Surv}} response on
    the left: \code{Surv(left, right, type = "interval2")} (an \code{NA},
    \code{-Inf} or 0 left end is left-censored, an \code{NA} or \code{Inf}
    right end right-censored), \code{Surv(time1, time2, event, type =
    "interval")}, left-censored \code{Surv(time, status, type = "left")}, or
    right-censored \code{Surv(time, status)}, each row read as
    \code{Surv()} reads it (\code{Surv(a, b)} without a type is
    right-censored data with status \code{b}).  Covariates on the right go
    through \code{\link[stats]{model.matrix}} (factors, interactions,
    transformations); a \code{\link[survival]{cluster}()} term names the
    clusters, and \code{frailty(id)} without further arguments means the
    same.  Without one, every observation is its own cluster.  Terms the
    model has no place for are refused, with what to write instead:
    \code{strata()}, \code{offset()}, \code{tt()}, \code{pspline()},
    \code{ridge()}, \code{frailty()} with arguments and the other
    frailty functions of \pkg{survival}, smooths \code{s()} and
    \code{te()}, random-effect terms \code{(1 | id)}, more than one
    grouping term and a grouping term inside an interaction.}
  \item{data}{a data frame holding the variables of \code{formula}.}
  \item{frailty}{\code{"lognormal"}: each cluster's log frailty is
    normal with mean 0 and standard deviation \code{sigma};
    \code{"grid"}: the frailty distribution is estimated (see Details).}
  \item{chains}{number of chains.}
  \item{iter}{iterations per chain, including the starting state
    (iteration 1), at least 2; since the starting state is never kept and
    at least two draws are needed, at least 3 in practice.  With few
    iterations the default warmup shrinks to keep two draws.}
  \item{warmup}{iterations discarded at the start of each chain.  Default:
    half of \code{iter}, but never less than the iterations in which the
    random-walk steps still adapt (3/5 of \code{iter} in the grid model, 1/3
    in the log-normal model); a smaller value gets a warning.}
  \item{thin}{keep every \code{thin}-th iteration after the warmup.
    Default: as needed to keep 1000 (up to 2000) draws per chain.}
  \item{seed}{one whole number, or \code{NULL} to draw one from the current
    R stream (so that \code{set.seed(1); icfrail(...)} reproduces a fit).
    Chain \eqn{k} runs on the \eqn{k}-th L'Ecuyer stream derived from the
    seed, the same under every plan.  The caller's generator is left as it
    was, apart from that one draw when \code{seed = NULL}.}
  \item{baseline}{settings of the baseline mixture and of the frailty grid,
    from \code{\link{baseline_control}}.}
  \item{resolution}{the time unit in which times were recorded.  An exact
    event time \eqn{t} (left end equal to right end) has zero likelihood
    and is an error unless \code{resolution} is given; it then becomes the
    interval \eqn{(t - \mathrm{resolution}, t]}.}
  \item{standardize}{centre and scale the columns of the design matrix for
    sampling (see Details).  Results are reported on the user's scale
    either way.}
  \item{keep_frailties}{keep the draws of the cluster frailties.}
  \item{quiet}{no progress lines.  Progress lines (one per finished chain,
    with its sampling time) appear only in interactive sessions.}
  \item{subset}{an optional expression selecting rows of \code{data}.}
  \item{na.action}{what to do with rows with missing values; the number of
    rows dropped is printed with the fit.}
  \item{offset}{not supported: every term of the linear predictor has an
    estimated coefficient, and an offset is refused rather than ignored.}
}
\details{
  \subsection{Model}{
    Observation \eqn{i} of cluster \eqn{c} has its event in the interval
    \eqn{(L_i, R_i]}, with probability
    \eqn{S_0(L_i)^{r_i} - S_0(R_i)^{r_i}}, \eqn{r_i = \exp(x_i^\top\beta + f_c)},
    where \eqn{S_0} is the baseline survival curve and \eqn{f_c} the frailty
    term of the cluster.  In the log-normal model \eqn{f_c \sim N(0,
    \sigma^2)}.  In the grid model \eqn{f_c = \sigma (u_c - m)/s}, where
    \eqn{u_c} follows a discrete distribution on the grid \eqn{-6.0, -5.9,
    \ldots, 6.0} with mean \eqn{m} and standard deviation \eqn{s}; its log
    masses are a penalised B-spline, held near mean 0 and variance 1.
    \eqn{\beta} has a flat prior.

    The baseline is the mixture
    \eqn{S_0(t) = \xi \sum_k \theta_k S_k(t) + (1 - \xi) S_W(t)} of
    \code{nweight} log-normal curves
    \eqn{S_k(t) = 1 - \Phi((\log t - \mu_k)/s)} and an anchor curve
    \eqn{S_W}.  The \eqn{\mu_k} are equally spaced over the range of the
    logarithms of the finite positive interval ends (not wider: components
    beyond the data are not identified and let the posterior split into
    modes) and \eqn{s} is their spacing.  \eqn{S_W} is a Weibull curve: fitted
    by \code{\link[survival]{survreg}} to the same intervals and, when some
    cluster has several observations, refined by maximum likelihood into the
    Weibull model with a normal frailty per cluster (the curve of the
    frailty model's own baseline; the marginal survreg curve is flatter and
    pulls the frailty spread towards zero).  \code{baseline_control(anchor =
    "marginal")} keeps the survreg curve; \code{baseline_control(cure =
    TRUE)} replaces \eqn{S_W} by the constant 1, so that \eqn{1 - \xi} is a
    cured fraction.  A left end at 0 has survival 1 in every component, an
    open right end survival 0.
  }
  \subsection{Inputs built for the libraries}{
    \describe{
      \item{\code{basleft}, \code{basright}}{the \code{ncomp} =
        \code{nweight} + 1 component curves at each observation's left and
        right interval ends.}
      \item{\code{wbasis}}{a cubic B-spline basis over the component index
        \eqn{1, \ldots,} \code{nweight} with \code{ncoef} columns and equally
        spaced knots, rows summing to one.  The weights are
        \eqn{\theta = \mathrm{softmax}(W\phi)}; rows summing to one make
        the shift that standardises \eqn{\phi} act as a constant on every
        log weight.}
      \item{\code{penmat}}{\eqn{D^\top D} for the first differences of the
        coefficients: \eqn{\phi} has the Gaussian prior with precision
        \eqn{\tau} \code{penmat}.  (With second differences a linear trend in
        the coefficients goes unpenalised while the likelihood stays bounded
        along it, and the posterior is improper.)}
      \item{\code{phitrans}, \code{phimean}}{the identity and zero: the
        sampled coefficients are \eqn{\phi} itself before standardisation.}
      \item{\code{frgrid}, \code{wbasisfr}, \code{penmatfr}}{grid model:
        the 121 grid points computed as \eqn{(g - 61)/10}, a cubic B-spline
        basis over them with \code{ncoeffr} columns (rows summing to one),
        and \eqn{D^\top D} for second differences.}
      \item{\code{clussize}}{observations per cluster, the data sorted
        cluster by cluster (see Value, \code{data}).}
      \item{starting values}{\eqn{\beta} from the Weibull anchor (as
        proportional-hazards coefficients), \code{phiraw} 0, logit
        \eqn{\xi} = 0, \eqn{\log\sigma = \log 0.5}, frailties 0,
        \eqn{\tau} and \code{taufr} 1, and in the grid model the
        least-squares fit of the log standard normal density on the grid as
        the starting frailty-grid coefficients.}
      \item{\code{isave}}{iterations \code{warmup + thin}, \code{warmup + 2
        thin}, \ldots, up to \code{iter}.}
    }
  }
  \subsection{Priors fixed in the libraries}{
    The libraries fix their hyperparameters; they cannot be changed from R.
    \itemize{
      \item Log-normal model: \eqn{\sigma^2 \sim} inverse-gamma(1, 0.001).
        This prior puts about 90\% of its mass on \eqn{\sigma < 0.1}: with
        few or small clusters the frailty spread is pulled towards zero.
        \eqn{\tau \sim} gamma(1, 0.001), held at 0.1 through iteration 100.
      \item Grid model: \eqn{\sigma^2 \sim} inverse-gamma(1, 1);
        \eqn{\tau} and \code{taufr} gamma(1, 1), held at their starting
        values through iteration 100.
    }
    \code{summary()} warns when the posterior of \eqn{\sigma} looks like its
    prior (median below 0.1 in the log-normal model, or a posterior of
    \eqn{\log\sigma} more than half as wide as the prior's), so that the
    prior is not mistaken for the data.
  }
  \subsection{Standardisation}{
    With \code{standardize = TRUE} the samplers see the columns of the design
    centred at their means and divided by their standard deviations.  Under
    the flat prior on \eqn{\beta} this is a pure reparametrisation; the
    baseline becomes that of a subject at the covariate means, and the
    random-walk steps, which start at the same size for every coefficient,
    then suit every covariate, which improves mixing.  Draws of \eqn{\beta}
    are reported on the user's scale (the sampler's draws divided by the
    scales).
  }
  \subsection{Order of the data and reproducibility}{
    The libraries need the observations stored cluster by cluster.  They
    are sorted by cluster label, then interval ends, then covariates, an
    order that does not depend on the order of the rows, so the same data
    in another row order give the identical fit.  Before each chain, in the
    process that runs it, a seed drawn from the chain's R stream is put into
    the library's own uniform generator (which R's seed does not reach);
    with \code{seed} fixed, the fit is the same under
    \code{future::sequential}, \code{multisession}, \code{multicore} or a
    cluster plan.
  }
  \subsection{Errors}{
    Input that no likelihood can carry is refused with an error naming the
    argument and the rows: left end above right end (checked before
    \code{Surv()} could turn it into \code{NA}), negative times, exact times
    without \code{resolution}, time columns that are not numeric (factors,
    dates, characters), \code{NaN} times or covariates (which are refused
    rather than dropped as missing), every observation right-censored or
    every one left-censored, covariates with a standard deviation outside
    [1e-100, 1e100], infinite or non-numeric covariates, missing
    cluster labels, a design matrix that is not of full column rank (the
    aliased columns are named), no usable rows, and invalid \code{iter},
    \code{warmup} or \code{thin} (including settings that leave a single
    draw).  A fit that keeps fewer than 100 draws per chain warns when it
    starts (a warning of class \code{"icfrail_few_draws"}; set
    \code{options(icfrail.warn_few_draws = FALSE)} for quick fits made on
    purpose).
  }
  \subsection{Unit of time}{
    The fit does not depend on the unit of time.  The baseline is built on
    the times divided by \code{components$time_scale}, a power of two
    chosen so that the fitting routines see times of moderate size (1 for
    ordinary times); since the division is exact, times in units that
    differ by a factor \eqn{2^{64k}} give the same chains bit for bit.
    Results (\code{predict()}, plots, log-likelihoods) are in the user's
    unit.  When \code{survreg} cannot fit the anchor, a Weibull curve is
    fitted by maximising its likelihood directly.
  }
}
\value{
  An object of class \code{"icfrail"}, a list with:
  \describe{
    \item{\code{call}, \code{formula}, \code{frailty}}{the call, the formula
      and the frailty model.}
    \item{\code{nobs}, \code{nclus}, \code{dropped}}{observations and
      clusters used, and the row names that \code{na.action} dropped.}
    \item{\code{data}}{the data in the samplers' order: \code{left},
      \code{right} (interval ends, \code{Inf} for an open right end),
      \code{xmat} (design on the user's scale), \code{xs} (design on the
      sampler's scale), \code{cluster} (cluster index of each observation),
      \code{rows} (the user's row names) and \code{row_index} (row numbers in
      \code{data}).}
    \item{\code{clusters}}{\code{labels} (cluster labels, in the samplers'
      order) and \code{clussize}.}
    \item{\code{design}}{\code{terms}, \code{xlevels} and \code{contrasts}
      for building the design of new data, the column \code{names}, and
      \code{center} and \code{scale} (the sampler's design is
      \code{(x - center) / scale}).}
    \item{\code{components}}{the baseline components: \code{mu}, \code{s},
      \code{weibull} (\code{mu} and \code{scale} of \eqn{S_W(t) =
      \exp(-\exp((\log t - \mu)/\mathrm{scale}))}, \code{NULL} with
      \code{cure}), \code{time_scale} (the curves are of
      \eqn{t} divided by \code{time_scale}; see Details, Unit of time), \code{cure}, \code{anchor}, \code{nweight},
      \code{ncomp}, \code{ncoef}, \code{wbasis}, \code{penmat},
      \code{phitrans}, \code{phimean}.  The curves are those of a subject at
      \code{center}.}
    \item{\code{grid}}{grid model: \code{frgrid}, \code{ngrid},
      \code{ncoeffr}, \code{wbasisfr}, \code{phifrtrans}, \code{phifrmean},
      \code{penmatfr}.}
    \item{\code{start}, \code{priors}}{the starting values and the fixed
      hyperparameters.}
    \item{\code{settings}}{\code{iter}, \code{warmup}, \code{thin},
      \code{nadapt}, \code{isave} (the saved iterations), \code{chains},
      \code{seed}, \code{keep_frailties}, \code{resolution} and the future
      \code{plan}.}
    \item{\code{chains}}{one list per chain: draws \code{beta} (draws
      \eqn{\times} covariates, user's scale), \code{beta_scaled} (sampler's
      scale), \code{sigma}, \code{ksi}, \code{tau}, \code{taufr} (grid),
      \code{phiraw}, \code{phifrraw} (grid), \code{frail} (draws \eqn{\times}
      clusters, columns named by cluster label; on the grid's scale in the
      grid model); \code{accepted} and \code{acceptance} (accepted
      proposals and their rate per element of each random-walk block);
      \code{steps} (step sizes of iterations 2 to \code{iter}, the
      frailties' final step only); \code{logpost_start}; \code{console} (the
      library's start-up lines); \code{seconds} (sampling time);
      \code{uniform_seed}.}
    \item{\code{time}}{seconds spent preparing, running and assembling.}
  }
}
\seealso{
  \code{\link{baseline_control}}, \code{\link{summary.icfrail}},
  \code{\link{as.mcmc.list.icfrail}}, \code{\link{caries}}.
}
\examples{
fit <- icfrail(Surv(left, right, type = "interval2") ~ age + sex + sealant +
                 cluster(id), data = caries, chains = 2, iter = 400, seed = 1)
fit
coef(fit)

\donttest{
# Chains in parallel give the same fit.
oplan <- future::plan(future::multisession, workers = 2)
fit2 <- icfrail(Surv(left, right, type = "interval2") ~ age + sex + sealant +
                  cluster(id), data = caries, chains = 2, iter = 400, seed = 1)
future::plan(oplan)
identical(fit$chains[[1]]$beta, fit2$chains[[1]]$beta)
}
}
\keyword{survival}
\keyword{models}
