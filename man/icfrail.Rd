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
icfrail(formula, data, frailty = c("lognormal", "grid", "none"), chains = 4,
        iter = 10000, warmup = NULL, thin = NULL, seed = NULL,
        baseline = baseline_control(), resolution = NULL,
        standardize = TRUE, keep_frailties = TRUE, quiet = FALSE,
        subset, na.action = stats::na.omit, offset,
        prior = prior_control(), sampler = c("default", "library"),
        threads = 1, chain_id = NULL, entry = NULL)
}
\arguments{
  \item{formula}{a formula with a \code{\link[survival]{Surv}} response on
    the left: \code{Surv(left, right, type = "interval2")} (an \code{NA},
    \code{-Inf} or 0 left end is left-censored, an \code{NA} or \code{Inf}
    right end right-censored), \code{Surv(time1, time2, event, type =
    "interval")}, left-censored \code{Surv(time, status, type = "left")}, or
    right-censored \code{Surv(time, status)}, each row read as
    \code{Surv()} reads it (\code{Surv(a, b)} without a type is
    right-censored data with status \code{b}), or
    \code{Surv(start, stop, status)}: right-censored or exact times
    \code{stop} under delayed entry at \code{start} (see \code{entry}).
    Every row of \code{Surv(start, stop, status)} is read as a unit of its
    own: the rows of one subject split at times where its covariates
    change have, given the frailty, the product of their truncated
    likelihoods as the subject's own likelihood, so that such data fit the
    model with those covariates when the subject's rows share its cluster.  Covariates on the right go
    through \code{\link[stats]{model.matrix}} (factors, interactions,
    transformations); a \code{\link[survival]{cluster}()} term names the
    clusters, and \code{frailty(id)} without further arguments means the
    same.  Without one the observations are independent and the model has
    no frailty (\code{frailty = "none"}), as \code{coxph()} without a
    frailty term; the printed fit says so.  A
    \code{\link[survival]{strata}(z)} term (one or more variables, read by
    \pkg{survival}'s \code{strata()}) gives each stratum a baseline of its
    own (see Strata); it must have two levels or more among the usable
    rows, an event in each stratum, no missing values, and no variable that
    is also a covariate.  Terms the
    model has no place for are refused, with what to write instead:
    \code{offset()}, \code{tt()}, \code{pspline()},
    \code{ridge()}, \code{frailty()} with arguments and the other
    frailty functions of \pkg{survival}, smooths \code{s()} and
    \code{te()}, random-effect terms \code{(1 | id)}, more than one
    grouping term and a grouping term inside an interaction.}
  \item{data}{a data frame holding the variables of \code{formula}.}
  \item{frailty}{\code{"lognormal"}: each cluster's log frailty is
    normal with mean 0 and standard deviation \code{sigma};
    \code{"grid"}: the frailty distribution is estimated (see Details);
    \code{"none"}: no frailty, every observation independent.  With a
    grouping term the default is \code{"lognormal"}, and \code{"none"} is
    refused (drop the grouping term for independent observations); without
    one the default is \code{"none"}, and a frailty law asked for is
    refused, since a frailty is shared by the observations of a cluster.}
  \item{chains}{number of chains.}
  \item{iter}{iterations per chain, including the starting state
    (iteration 1), at least 2; since the starting state is never kept and
    at least two draws are needed, at least 3 in practice.  With few
    iterations the default warmup shrinks to keep two draws.}
  \item{warmup}{iterations discarded at the start of each chain.  Default:
    half of \code{iter}, but never less than the iterations in which the
    random-walk steps still adapt (1/2 of \code{iter} in the grid model,
    3/5 with \code{sampler = "library"}, 1/3 in the log-normal model); a
    smaller value gets a warning.}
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
  \item{quiet}{no progress reports.  Otherwise each chain reports, through
    \pkg{progressr} (so from parallel workers too), the iteration reached,
    warm-up or sampling, and the time left, every 5\% of its iterations or
    every 3 s (never twice within 2 s); whether they show is
    \pkg{progressr}'s choice (its global handlers when set, otherwise shown
    in interactive sessions only).  An interrupt (or an elapsed-time limit)
    during sampling stops every chain within a fraction of a second under
    any future plan, and no fit is returned; chains on other machines are
    reached through a folder they share with the session, set with
    \code{options(icfrail.stop_dir = )} (by default the session's temporary
    folder, which only workers on the same machine see; a worker that cannot
    see it is refused).  A fit whose arrays would not fit in the memory
    available is refused before sampling, and each worker in another
    process checks its own memory for its chain.}
  \item{subset}{an optional expression selecting rows of \code{data}.}
  \item{na.action}{what to do with rows with missing values; the number of
    rows dropped is printed with the fit.}
  \item{offset}{not supported: every term of the linear predictor has an
    estimated coefficient, and an offset is refused rather than ignored.}
  \item{prior}{the priors, from \code{\link{prior_control}}; by default a
    half-normal prior on \eqn{\sigma} (scale 1, or 0.6 in the grid
    model) and the libraries' own priors of
    the rest (see there for what they imply).}
  \item{sampler}{\code{"default"} adds moves along the directions in which
    the one-at-a-time steps of the libraries crawl, each leaving the same
    posterior invariant.  In both models: a joint move of \eqn{\sigma}
    and every frailty (in the log-normal model the frailties are rescaled
    with \eqn{\sigma}; in the grid model \eqn{\sigma} moves with the
    frailty terms held and the frailties following), and for every
    covariate that is constant within each cluster (a cluster-level
    covariate, found from the design) a move that shifts its coefficient
    and every frailty term by opposite amounts, which leaves the
    likelihood unchanged (an interweaving move: Yu and Meng 2011; Liu and
    Wu 1999).  In the log-normal model also a
    proposal of a distant \eqn{\sigma} with every frailty drawn afresh
    from a normal approximation of its conditional there, which carries
    the chain between the narrow mode near 0 that a prior with most of its
    mass below \eqn{\sigma = 0.1} (the libraries' inverse-gamma(1, 0.001)
    of \eqn{\sigma^2}) makes and the main one, and runs only under such a
    prior (after warm-up only in every tenth iteration if it accepted no
    jump during warm-up); and its
    frailties are bounded
    at \eqn{\pm 20} instead of the library's \eqn{\pm 6}, which at
    \eqn{\sigma} near 2 holds some clusters at the bound.  In the grid
    model also two moves per iteration of the grid distribution's shape
    with every frailty carried to the same quantile of the new
    distribution, and six of \eqn{\sigma} and the whole shape together,
    a random walk whose covariance is that of the warm-up's draws
    (adaptive Metropolis: Haario, Saksman and Tamminen 2001), so that
    \eqn{\sigma} moves along the ridge where a larger \eqn{\sigma} with
    heavier tails gives nearly the same frailty terms, and six of the same
    proposal with each frailty term following \eqn{\sigma} by the weight
    below instead of carried by its quantile; and two partially
    non-centred moves of \eqn{\sigma} (Papaspiliopoulos, Roberts and
    Skold 2007), in which each cluster's frailty term follows
    \eqn{\sigma} by its own power \eqn{1 - w_c}{1 - w[c]}, with
    \eqn{w_c}{w[c]} one less the warm-up's variance of the cluster's
    standardised frailty (0 for a cluster the data say nothing about, whose
    term moves with \eqn{\sigma}; 1 for one they pin, whose term stays).
    With two cluster-level covariates or more, the grid model's default
    sampler also shifts all their coefficients at once against the
    frailty terms, three times per iteration, by a random walk whose
    covariance is that of the warm-up's draws of the coefficients, so that
    collinear cluster-level covariates move together; it runs the block
    moves of the baseline twice per iteration; and its frailty
    steps adapt with a proposal off the frailty grid counted as rejected
    (the library tests it as a proposal of the current frailty, which
    drives the step of a cluster whose data push its frailty against an
    end of the grid far beyond the grid's width).
    The grid model's default sampler adapts in the first half of the run,
    its library sampler in the first 3/5.  The moves' steps, that
    covariance and those weights adapt during warm-up only.
    In both
    models it forms each likelihood term
    \eqn{\log(S_0(L)^r - S_0(R)^r)}{log(S0(L)^r - S0(R)^r)} as
    \eqn{r \log S_0(L) + \log(-\mathrm{expm1}(r \log(S_0(R)/S_0(L))))}{r
    log S0(L) + log(-expm1(r log(S0(R)/S0(L))))} from logarithms kept per
    baseline value, within \eqn{4u(|t| + 2)} of the exact term \eqn{t}
    (\eqn{u = 2^{-53}}{u = 2^-53}), accurate where the two powers are
    close, and faster than powers.
    \code{"library"} runs the libraries' own chains under the libraries'
    own priors unless \code{prior} sets others, identical to their
    \code{.C} samplers for the same starts and seed.  The model without
    frailty has no moves of \eqn{\sigma} or the frailties to add; its
    default sampler keeps the block moves of the baseline and the
    logarithmic terms, and \code{"library"} runs the log-normal library's
    baseline and coefficient steps alone (its chain with every frailty held
    at 0 and no step of \eqn{\sigma} or the frailties).}
  \item{threads}{threads each chain may use (default 1), or \code{"auto"}.
    The work over observations is shared between them and every sum is
    formed in the same order, so a chain's draws are the same bits for every
    thread count; it pays from a few thousand observations on.  The count
    is capped, in the process that runs the chain, by the cores that process
    may use (its affinity mask, cgroup limits and a scheduler's allocation,
    as \code{parallelly::availableCores()} reads them, but not the
    \code{mc.cores} that \code{future} sets on its workers).  \code{"auto"}
    takes one thread per 500 observations, at most 8 and at most the
    chain's share of its host's cores (the cores divided by the chains the
    plan runs side by side there).  A chain times its iterations and runs
    on one thread whenever its threads are slower (cores busy with other
    work, data too small to share), so threads never cost much over one;
    the threads each chain had, and the share of its iterations run on
    them, are kept in the fit (element \code{threads} of each chain) and
    shown by \code{summary()}.  Chains run in parallel through the
    \code{future} plan instead; see the README's section on large data for
    how to split cores between the two.}
  \item{chain_id}{\code{NULL} (all chains), or some of \code{1:chains}: only
    these chains of the fit are run, each with the random stream it has in
    the whole fit, so that pieces of one seeded fit run as separate jobs and
    merged by \code{\link{icfrail_combine}()} are the whole fit.}
  \item{entry}{delayed entry (left truncation): \code{NULL} (every row is
    observed from time 0), the name of a column of \code{data}, or a
    numeric vector with one value per row of \code{data}, the time from
    which each row was under observation; it goes through \code{subset} and
    \code{na.action} with its rows.  Each row's likelihood is then that of
    its interval given survival to its entry time (see Details, Delayed
    entry).  Entry times must not be missing, negative or infinite, nor
    after the left end of the row's interval (a left-censored row has left
    end 0); an exact time \eqn{t} needs an entry before \eqn{t}.  The start
    of \code{Surv(start, stop, status)} gives the same; the two are not
    given together.  With a \code{strata()} term each row's probability
    is conditioned on entry under its own stratum's baseline.}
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

    Without frailty (\code{frailty = "none"}) \eqn{f_c = 0}: the same
    baseline and coefficients, each observation its own unit.  There is
    no \eqn{\sigma} and there are no frailties, in the draws or in the
    output; \code{ranef}, \code{VarCorr}, \code{plot(type = "frailty")},
    \code{tidy(effects = "ran_pars")}, \code{predict(cluster = )} and a
    prior on \eqn{\sigma} are refused with a sentence saying so, and
    \code{predict}'s marginal and zero frailty are the same.  The
    log-likelihood of \code{\link{loglik_clusters}} and \code{loo} is then
    by observation, and \code{loo_compare} compares such a fit with a
    frailty fit of the same data by the latter's clusters.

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
  \subsection{Sampling}{
    Each chain is a Metropolis-within-Gibbs sampler: one-at-a-time
    random-walk Metropolis steps for the baseline coefficients, logit
    \eqn{\xi}, each \eqn{\beta_j}, \eqn{\log\sigma}, the frailties and (grid
    model) the frailty-grid coefficients, whose step sizes adapt by a
    stochastic-approximation rule towards an acceptance rate of 0.44 during
    the first part of the chain, and gamma draws of the penalty precisions.
    The inputs the front end builds for the samplers (component curves,
    bases, penalties, starting values) and the samplers' calling
    conventions are described in \link{icfrail-libraries}; the symbols of
    the model are listed in \link{icfrail-glossary}.

    The default sampler adds block moves of the baseline in both models.
    \eqn{\tau} moves on the log scale together with the part of the
    baseline coefficients its penalty acts on, rescaled so that
    \eqn{\tau} times the penalty stays put (with the Jacobian of the map in
    the acceptance ratio); this carries the chain along the ridge between
    the two, and through the funnel of their prior where the data say
    little about the shape of the baseline (\eqn{\xi} near 0).  The
    coefficients and logit \eqn{\xi} then move as one block by an adaptive
    Metropolis proposal (Haario, Saksman and Tamminen 2001), whose
    covariance is learnt from the draws of the warm-up and scaled by
    \eqn{2.38^2/d} (Roberts and Rosenthal 2009) with a factor tuned
    towards an acceptance rate of 0.234.  The grid model has the same two
    moves for \eqn{\tau_{fr}} and the grid coefficients, three times per
    iteration, and draws the level of the grid coefficients (a constant
    added to them, which changes nothing but which shapes their bounds
    \eqn{[-20, 20]} let in) afresh from the uniform those bounds allow.
    The moves adapt only until \code{warmup}; the kernel is fixed
    afterwards.  Their acceptance rates are among the fit's
    (\code{tau_scale}, \code{phiraw_block}, \code{taufr_scale},
    \code{phifrraw_block}).

    The default sampler of the log-normal model and of the model without
    frailty also samples each stratum's Weibull anchor
    \eqn{(\mu, \log s)} (see \code{\link{prior_control}}); the grid
    model holds it at its fit, as the libraries' sampler does.  Its moves
    follow what the data fix: a curve move draws a new logit \eqn{\xi}
    and solves for the anchor that keeps the baseline survival at two
    reference times (the quartiles of the stratum's observed interval ends),
    accepted with the Jacobian of that map (Green 1995); a move of
    \eqn{\sigma} together with the anchors, logit \eqn{\xi} and
    \eqn{\beta} by an adaptive Metropolis proposal learnt in warm-up, the
    frailty terms following \eqn{\sigma} in proportion (a wider frailty
    spread wants a steeper baseline hazard and larger conditional
    effects); and an interweaving move of \eqn{\mu} against the frailty
    terms; the model without frailty adds single steps of \eqn{\mu} and
    \eqn{\log s} and a joint move of the anchor with logit \eqn{\xi}
    and the baseline coefficients.  Their acceptance rates are
    \code{anchor_curve}, \code{anchor_sigma}, \code{anchor_shift},
    \code{anchor} and \code{anchor_block}.

    Each chain starts from its own point, drawn from the chain's stream
    around the Weibull anchor with a normal frailty: \eqn{\log\sigma} the
    log of the anchor's frailty sd (at least 0.2) plus \eqn{0.5 z};
    \eqn{\beta} the anchor's coefficients plus 2 standard errors times
    \eqn{z}; each frailty the cluster's empirical-Bayes mean plus its sd
    times \eqn{z}, scaled by the chain's \eqn{\sigma} over the anchor's;
    logit \eqn{\xi = z}, with independent standard normal \eqn{z}.  Chains
    that start apart let R-hat see chains that do not meet; the starts are
    kept in the fit (\code{fit$start$chains}).
  }
  \subsection{Priors}{
    By default a half-normal prior on \eqn{\sigma}, with scale 1 (0.6 in
    the grid model), and the
    libraries' own priors of the rest: see \code{\link{prior_control}},
    which also says what they imply and how to set others.  \eqn{\tau} is held
    at 0.1 (log-normal model) or at its starting value (grid model)
    through iteration 100.  Before sampling, a covariate along which the
    likelihood keeps rising (separation) is named in a warning, since under
    the flat prior of \eqn{\beta} its posterior is improper.
    \code{summary()} warns when the posterior of \eqn{\sigma} looks like its
    prior (median below 0.1 under a prior with most of its mass there, or
    a posterior of \eqn{\log\sigma} that keeps more than half the prior's
    variance), so that the prior is not mistaken for the data.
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
  \subsection{Delayed entry}{
    A row with entry time \eqn{E_i} is in the data only because its event
    came after \eqn{E_i}, and its likelihood given the frailty is
    \deqn{\frac{S_0(L_i)^{r_i} - S_0(R_i)^{r_i}}{S_0(E_i)^{r_i}},}{
      (S0(L)^r - S0(R)^r) / S0(E)^r,}
    the interval's probability given survival to \eqn{E_i}; on the log
    scale the untruncated term plus \eqn{r_i H_0(E_i)}, with \eqn{H_0 =
    -\log S_0}.  Every step of both samplers, the default and
    \code{sampler = "library"}, runs on this likelihood, and so do the
    cluster log likelihoods of \code{\link{loglik_clusters}()} (with them
    \code{loo()}, \code{waic()}, LPML and \code{deviance()}), the residuals
    (hazards accumulated from the entry) and the PIT check of
    \code{\link[=pp_check.icfrail]{pp_check}()}.  The frailty law is that
    of the clusters as they enter: the frailties are not conditioned on the
    survival of the cluster's members to their entry times, which is the
    model where a cluster's frailty does not decide whether the cluster
    is seen at all.  The Weibull anchor of the baseline is fitted to the
    likelihood given entry as well.  \code{predict()} describes the
    population from time 0: its curves are not conditioned on entry.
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
  \subsection{Strata}{
    With \code{strata(z)} in the formula, each stratum (level of \code{z},
    or combination of levels of several variables, labelled as
    \pkg{survival}'s \code{strata()} labels them) has a baseline of its
    own: its own coefficients \code{phiraw}, precision \code{tau} and
    mixing weight \code{ksi}, on the same log-normal components and
    penalty, with the same priors, and its own Weibull anchor (the last
    component: the Weibull curve of the stratum's rows under the pooled
    anchor's coefficients and frailty spread, \code{components$strata_weibull},
    one row of \code{mu} and \code{scale} per stratum); the coefficients and the frailties are shared, and a
    cluster may hold rows of several strata (the teeth of one mouth in
    strata by tooth type).  The draws are named by the stratum:
    \code{tau[a]}, \code{ksi[a]}, \code{anchor_mu[a]},
    \code{anchor_scale[a]}, \code{phiraw[a,1]}, \ldots; in
    \code{fit$chains}, \code{tau}, \code{ksi} and the anchor's are then draws
    \eqn{\times} strata and \code{phiraw} draws \eqn{\times}
    (\code{ncoef} per stratum, stratum after stratum).  Every step of a
    baseline runs once per stratum.  \code{predict()} takes each row's
    stratum from \code{newdata} (and without \code{newdata} predicts
    the centre subject of every stratum, so that \code{plot(type =
    "survival")} draws a curve per stratum); cluster log-likelihoods,
    \code{loo()}, \code{waic()}, LPML, residuals and \code{pp_check()}
    give each row its own stratum's baseline.  A stratum with fewer than
    10 events is warned about: its baseline then rests largely on its
    prior.
  }
}
\value{
  An object of class \code{"icfrail"}, a list with:
  \describe{
    \item{\code{call}, \code{formula}, \code{frailty}}{the call, the formula
      and the frailty model.}
    \item{\code{nobs}, \code{nclus}, \code{dropped}}{observations and
      clusters used, and the row names that \code{na.action} dropped.}
    \item{\code{model}}{the model frame of the rows used, in the user's
      row order (what \code{model.frame(fit)} returns).}
    \item{\code{data}}{the data in the samplers' order: \code{left},
      \code{right} (interval ends, \code{Inf} for an open right end),
      \code{entry} (entry times; \code{NULL} without delayed entry or with
      every entry at 0),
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
    \item{\code{strata}}{with a \code{strata()} term: \code{levels}, each
      row's stratum \code{index} into them (samplers' order), the
      \code{term} and its \code{call}; \code{NULL} otherwise.}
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
    \item{\code{start}}{\code{centre}, the point the starts are drawn
      around, and \code{chains}, each chain's start (\code{beta} on the
      sampler's scale, \code{beta_user}, \code{logsigma}, \code{ksilogit},
      \code{frail}).}
    \item{\code{priors}}{the priors in force: \code{sigma} (\code{family},
      its parameters \code{par}, and whether the user \code{given} it
      and it is the \code{library}'s own), \code{tau},
      \code{taufr} (grid), \code{given} (which the user set),
      \code{beta} (mean and sd per coefficient, user's scale; sd
      \code{Inf} is flat), \code{tau_held}.}
    \item{\code{separated}}{the columns found to separate, with the
      direction (+1, -1) in which their coefficients run away.}
    \item{\code{settings}}{\code{iter}, \code{warmup}, \code{thin},
      \code{nadapt}, \code{isave} (the saved iterations), \code{chains}
      (the chains in the fit), \code{chain_id} (their numbers in the seeded
      fit), \code{seed} (one per chain in fits of distinct seeds merged by
      \code{\link{icfrail_combine}}), \code{keep_frailties},
      \code{resolution}, \code{sampler}, \code{threads} (as given) and the
      future \code{plan}.}
    \item{\code{chains}}{one list per chain: draws \code{beta} (draws
      \eqn{\times} covariates, user's scale), \code{beta_scaled} (sampler's
      scale), \code{sigma}, \code{ksi}, \code{tau}, \code{taufr} (grid),
      \code{anchor_mu}, \code{anchor_scale} (the Weibull anchor of the
      baseline, default sampler only: see \code{\link{prior_control}}),
      \code{phiraw}, \code{phifrraw} (grid), \code{frail} (draws \eqn{\times}
      clusters, columns named by cluster label; on the grid's scale in the
      grid model); \code{accepted} and \code{acceptance} (accepted
      proposals and their rate per element of each random-walk block);
      \code{steps} (step sizes at the saved iterations, rows as the
      draws; the frailties' final step only); \code{logpost_start};
      \code{seconds} (sampling time); \code{threads} (\code{used}, the
      threads the chain had, and \code{share}, the share of its iterations
      run on them); \code{uniform_seed}.}
    \item{\code{time}}{seconds spent preparing, running and assembling.}
  }
}
\section{What comes back, and what to do with it}{
  \code{print(fit)} and \code{summary(fit)} show the posterior table with
  Monte Carlo errors and convergence diagnostics, hazard ratios,
  acceptance rates and warnings, the summary the LPML as well
  (\code{\link{summary.icfrail}}).  The draws go to \pkg{posterior},
  \pkg{bayesplot} and \pkg{coda} through \code{posterior::as_draws(fit)},
  \code{as.array(fit)} (\code{bayesplot::mcmc_trace(fit)} takes the fit)
  and \code{as.mcmc.list(fit)}; \code{fixef} summarises the
  coefficients; \code{bayesplot::pp_check(fit)} checks the fit against
  the data (\code{\link{pp_check.icfrail}}).  \code{coef}, \code{vcov},
  \code{confint} (posterior intervals), \code{ranef} (each cluster's
  frailty), \code{VarCorr} (the frailty spread), \code{fitted},
  \code{residuals} (Cox-Snell intervals) and the other model generics are
  described in \link{icfrail-generics}; \code{tidy} and \code{glance} in
  \code{\link{tidy.icfrail}}; survival curves for new data, marginal, at
  frailty zero or in an existing cluster, and hazards, in
  \code{\link{predict.icfrail}} and \code{\link{plot.icfrail}};
  leave-one-cluster-out comparison in \code{\link{loglik_clusters}}
  (\code{loo::loo(fit)}, \code{loo::loo(log_lik(fit))}, \code{lpml(fit)}).
}
\references{
  Yu, Y. and Meng, X.-L. (2011). To center or not to center: that is not
  the question.  \emph{Journal of Computational and Graphical Statistics}
  \bold{20}, 531--570.

  Liu, J. S. and Wu, Y. N. (1999). Parameter expansion for data
  augmentation.  \emph{Journal of the American Statistical Association}
  \bold{94}, 1264--1274.

  Adaptive random-walk steps: Robbins, H. and Monro, S. (1951).  A
  stochastic approximation method.  \emph{Annals of Mathematical
  Statistics} \bold{22}, 400--407; Andrieu, C. and Thoms, J. (2008).  A
  tutorial on adaptive MCMC.  \emph{Statistics and Computing} \bold{18},
  343--373; Roberts, G. O. and Rosenthal, J. S. (2001).  Optimal scaling
  for various Metropolis-Hastings algorithms.  \emph{Statistical Science}
  \bold{16}, 351--367 (the acceptance rate 0.44 of one-dimensional steps).

  Block moves of the default sampler: Haario, H., Saksman, E. and
  Tamminen, J. (2001).  An adaptive Metropolis algorithm.
  \emph{Bernoulli} \bold{7}, 223--242; Roberts, G. O. and Rosenthal,
  J. S. (2009).  Examples of adaptive MCMC.  \emph{Journal of
  Computational and Graphical Statistics} \bold{18}, 349--367; Green,
  P. J. (1995).  Reversible jump Markov chain Monte Carlo computation and
  Bayesian model determination.  \emph{Biometrika} \bold{82}, 711--732
  (the Jacobian of a deterministic move); Papaspiliopoulos, O., Roberts,
  G. O. and Skold, M. (2007).  A general framework for the
  parametrization of hierarchical models.  \emph{Statistical Science}
  \bold{22}, 59--73.

  Penalised mixture baseline: Eilers, P. H. C. and Marx, B. D. (1996).
  Flexible smoothing with B-splines and penalties.  \emph{Statistical
  Science} \bold{11}, 89--121; Lang, S. and Brezger, A. (2004).  Bayesian
  P-splines.  \emph{Journal of Computational and Graphical Statistics}
  \bold{13}, 183--212 (the gamma prior of the penalty precision).

  Quadrature over the frailty: Trefethen, L. N. and Weideman, J. A. C.
  (2014).  The exponentially convergent trapezoidal rule.  \emph{SIAM
  Review} \bold{56}, 385--458; Golub, G. H. and Welsch, J. H. (1969).
  Calculation of Gauss quadrature rules.  \emph{Mathematics of
  Computation} \bold{23}, 221--230.

  CPO and LPML: Geisser, S. and Eddy, W. F. (1979).  A predictive approach
  to model selection.  \emph{Journal of the American Statistical
  Association} \bold{74}, 153--160; Gelfand, A. E. and Dey, D. K. (1994).
  Bayesian model choice: asymptotics and exact calculations.
  \emph{Journal of the Royal Statistical Society B} \bold{56}, 501--514.

  Rank-normalised R-hat and effective sample sizes: Vehtari, A., Gelman,
  A., Simpson, D., Carpenter, B. and Bürkner, P.-C. (2021).
  Rank-normalization, folding, and localization: an improved
  \eqn{\widehat{R}} for assessing convergence of MCMC.  \emph{Bayesian
  Analysis} \bold{16}, 667--718.
}
\seealso{
  \code{\link{baseline_control}}, \code{\link{summary.icfrail}},
  \link{icfrail-generics}, \code{\link{predict.icfrail}},
  \link{icfrail-glossary}, \link{icfrail-libraries},
  \code{\link{caries}}.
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
