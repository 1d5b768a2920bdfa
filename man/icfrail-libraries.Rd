\name{icfrail-libraries}
\alias{icfrail-libraries}
\alias{icfrail_libraries}
\title{Calling the samplers of the compiled libraries}
\description{
  How the two samplers that \code{\link{icfrail}} runs are called directly:
  \code{mhfr_} of library \code{kestrel} (grid frailty) and \code{mhfrln_}
  of library \code{harrier} (log-normal frailty), with the inputs that the
  front end builds for them.  Users of \code{icfrail()} do not need this
  page.
}
\details{
  \subsection{Calling frame}{
    Every routine takes all of its arguments by address, as \code{\link{.C}}
    passes them: counts as integers (32-bit), real values as doubles,
    matrices column-major with the row count as leading dimension.  The
    routines validate nothing: wrong lengths or types are undefined
    behaviour, so \code{icfrail()} is the place where input is checked.
    Arguments marked \emph{in} are read and never written; arguments marked
    \emph{out} are written and their incoming contents never read (the
    acceptance counters are zeroed first).  \code{nsave} below is the
    number of entries of \code{isave}.  Column \eqn{j} of a chain array is
    written at the \eqn{j}-th save, column \code{it} of a step array in
    iteration \code{it} = 2, \ldots, \code{niter}; column 1 of the step
    arrays keeps what the caller passed.

    A sampler prints the log posterior of the starting state (and
    \code{mhfrln_} the starting coefficients) on R's console.  Its normal
    and gamma draws come from R's generator (seed with
    \code{\link{set.seed}}), its uniform accept/reject draws from the
    library's own generator (seeded with \code{uniformseed_}, see
    \code{\link{icfrail_library}}).
  }
  \subsection{Inputs that icfrail() builds}{
    \describe{
      \item{\code{basleft}, \code{basright}}{the \code{ncomp} =
        \code{nweight} + 1 component survival curves at each observation's
        left and right interval ends: \code{nweight} log-normal curves and
        the anchor curve (see \code{\link{icfrail}}, Model).  A left end at
        0 has survival 1 in every component, an open right end survival 0.}
      \item{\code{wbasis}}{a cubic B-spline basis over the component index
        \eqn{1, \ldots,} \code{nweight} with \code{ncoef} columns and
        equally spaced knots, rows summing to one.  The weights are
        \eqn{\theta = \mathrm{softmax}(W\phi)}; rows summing to one make
        the shift that standardises \eqn{\phi} act as a constant on every
        log weight.}
      \item{\code{penmat}}{\eqn{D^\top D} for the first differences of the
        coefficients: \eqn{\phi} has the Gaussian prior with precision
        \eqn{\tau} \code{penmat}.  (With second differences a linear trend
        in the coefficients goes unpenalised while the likelihood stays
        bounded along it, and the posterior is improper.)}
      \item{\code{phitrans}, \code{phimean}}{the identity and zero: the
        sampled coefficients are \eqn{\phi} itself before standardisation.}
      \item{\code{frgrid}, \code{wbasisfr}, \code{penmatfr}}{grid model:
        the 121 grid points computed as \eqn{(g - 61)/10}, a cubic B-spline
        basis over them with \code{ncoeffr} columns (rows summing to one),
        and \eqn{D^\top D} for second differences.}
      \item{\code{clussize}}{observations per cluster; the observations are
        stored cluster by cluster (sorted by cluster label, then interval
        ends, then covariates).}
      \item{\code{xmat}}{the design, centred and scaled unless
        \code{standardize = FALSE}.}
      \item{starting values}{\eqn{\beta} from the Weibull anchor (as
        proportional-hazards coefficients), \code{phiraw} 0, logit
        \eqn{\xi} = 0, \eqn{\log\sigma = \log 0.5}, frailties 0,
        \eqn{\tau} and \code{taufr} 1, and in the grid model the
        least-squares fit of the log standard normal density on the grid as
        the starting frailty-grid coefficients.}
      \item{\code{isave}}{iterations \code{warmup + thin}, \code{warmup +
        2 thin}, \ldots, up to \code{iter}.}
    }
    A fit keeps these inputs: \code{fit$components}, \code{fit$grid},
    \code{fit$data$xs}, \code{fit$start} and \code{fit$settings$isave}.
  }
  \subsection{Arguments of mhfr_ (kestrel, grid frailty), 52 in all}{
    \tabular{rlllll}{
    \strong{Pos} \tab \strong{Name} \tab \strong{Type} \tab \strong{Length} \tab \strong{In/out} \tab \strong{Meaning} \cr
    1 \tab \code{niter} \tab integer \tab scalar \tab in \tab number of iterations; iteration 1 is the starting state, iterations 2 to \code{niter} are run \cr
    2 \tab \code{isave} \tab integer \tab \code{nsave} \tab in \tab increasing iteration numbers whose state is saved \cr
    3 \tab \code{nsave} \tab integer \tab scalar \tab in \tab number of entries of \code{isave}; saving reads no entry beyond them, so no closing entry is needed (one is accepted and never read) \cr
    4 \tab \code{phiraw} \tab double \tab \code{ncoef} \tab in \tab starting baseline coefficients \cr
    5 \tab \code{phitrans} \tab double \tab \code{ncoef} x \code{ncoef} \tab in \tab matrix of \code{phiupdate_} \cr
    6 \tab \code{ncoef} \tab integer \tab scalar \tab in \tab number of baseline coefficients \cr
    7 \tab \code{phimean} \tab double \tab \code{ncoef} \tab in \tab offset vector of \code{phiupdate_} \cr
    8 \tab \code{wbasis} \tab double \tab \code{nweight} x \code{ncoef} \tab in \tab matrix from \code{phi} to the log weights (\code{phiupdate_}, \code{thetaupdate_}) \cr
    9 \tab \code{nweight} \tab integer \tab scalar \tab in \tab number of weights \code{theta} \cr
    10 \tab \code{ncomp} \tab integer \tab scalar \tab in \tab number of baseline components; \code{nweight} + 1 \cr
    11 \tab \code{taufr} \tab double \tab scalar \tab in \tab starting \code{taufr}, also its value in iterations 2 to 100 \cr
    12 \tab \code{ksilogit} \tab double \tab scalar \tab in \tab starting log(\code{ksi}/(1 - \code{ksi})) \cr
    13 \tab \code{logsigma} \tab double \tab scalar \tab in \tab starting natural logarithm of \code{sigma} \cr
    14 \tab \code{ncoeffr} \tab integer \tab scalar \tab in \tab number of frailty-grid coefficients \cr
    15 \tab \code{phifrtrans} \tab double \tab \code{ncoeffr} x \code{ncoeffr} \tab in \tab matrix of \code{phifrupdate_} \cr
    16 \tab \code{phifrraw} \tab double \tab \code{ncoeffr} \tab in \tab starting frailty-grid coefficients \cr
    17 \tab \code{phifrmean} \tab double \tab \code{ncoeffr} \tab in \tab offset vector of \code{phifrupdate_} \cr
    18 \tab \code{wbasisfr} \tab double \tab \code{ngrid} x \code{ncoeffr} \tab in \tab matrix from \code{phifr} to the log grid masses \cr
    19 \tab \code{ngrid} \tab integer \tab scalar \tab in \tab number of grid points \cr
    20 \tab \code{nclus} \tab integer \tab scalar \tab in \tab number of clusters \cr
    21 \tab \code{frail} \tab double \tab \code{nclus} \tab in \tab starting frailties \cr
    22 \tab \code{frgrid} \tab double \tab \code{ngrid} \tab in \tab grid points, equally spaced, as the library's density routine assumes \cr
    23 \tab \code{clussize} \tab integer \tab \code{nclus} \tab in \tab observations per cluster; observations are stored cluster by cluster \cr
    24 \tab \code{nobs} \tab integer \tab scalar \tab in \tab number of observations, the sum of \code{clussize} \cr
    25 \tab \code{basleft} \tab double \tab \code{nobs} x \code{ncomp} \tab in \tab component survival functions at the left ends \cr
    26 \tab \code{basright} \tab double \tab \code{nobs} x \code{ncomp} \tab in \tab component survival functions at the right ends \cr
    27 \tab \code{xmat} \tab double \tab \code{nobs} x \code{ncov} \tab in \tab covariates \cr
    28 \tab \code{ncov} \tab integer \tab scalar \tab in \tab number of covariates \cr
    29 \tab \code{beta} \tab double \tab \code{ncov} \tab in \tab starting regression coefficients \cr
    30 \tab \code{penmat} \tab double \tab \code{ncoef} x \code{ncoef} \tab in \tab penalty matrix of \code{phi} \cr
    31 \tab \code{penmatfr} \tab double \tab \code{ncoeffr} x \code{ncoeffr} \tab in \tab penalty matrix of \code{phifr} \cr
    32 \tab \code{tau} \tab double \tab scalar \tab in \tab starting \code{tau}, also its value in iterations 2 to 100 \cr
    33 \tab \code{phirawchain} \tab double \tab \code{ncoef} x \code{nsave} \tab out \tab saved \code{phiraw} \cr
    34 \tab \code{phirawstep} \tab double \tab \code{ncoef} x \code{niter} \tab out \tab step sizes of \code{phiraw} by iteration \cr
    35 \tab \code{phirawacc} \tab integer \tab \code{ncoef} \tab out \tab accepted proposals per element of \code{phiraw} \cr
    36 \tab \code{tauchain} \tab double \tab \code{nsave} \tab out \tab saved \code{tau} \cr
    37 \tab \code{ksichain} \tab double \tab \code{nsave} \tab out \tab saved \code{ksi} \cr
    38 \tab \code{ksistep} \tab double \tab \code{niter} \tab out \tab step sizes of \code{ksilogit} by iteration \cr
    39 \tab \code{ksiacc} \tab integer \tab scalar \tab out \tab accepted \code{ksilogit} proposals \cr
    40 \tab \code{betachain} \tab double \tab \code{ncov} x \code{nsave} \tab out \tab saved \code{beta} \cr
    41 \tab \code{betastep} \tab double \tab \code{ncov} x \code{niter} \tab out \tab step sizes of \code{beta} by iteration \cr
    42 \tab \code{betaacc} \tab integer \tab \code{ncov} \tab out \tab accepted proposals per element of \code{beta} \cr
    43 \tab \code{sigmachain} \tab double \tab \code{nsave} \tab out \tab saved \code{sigma} \cr
    44 \tab \code{sigmastep} \tab double \tab \code{niter} \tab out \tab step sizes of \code{logsigma} by iteration \cr
    45 \tab \code{sigmaacc} \tab integer \tab scalar \tab out \tab accepted \code{logsigma} proposals \cr
    46 \tab \code{phifrrawchain} \tab double \tab \code{ncoeffr} x \code{nsave} \tab out \tab saved \code{phifrraw} \cr
    47 \tab \code{phifrrawacc} \tab integer \tab \code{ncoeffr} \tab out \tab accepted proposals per element of \code{phifrraw} \cr
    48 \tab \code{phifrrawstep} \tab double \tab \code{ncoeffr} x \code{niter} \tab out \tab step sizes of \code{phifrraw} by iteration \cr
    49 \tab \code{taufrchain} \tab double \tab \code{nsave} \tab out \tab saved \code{taufr} \cr
    50 \tab \code{frailchain} \tab double \tab \code{nclus} x \code{nsave} \tab out \tab saved \code{frail} \cr
    51 \tab \code{frailstep} \tab double \tab \code{nclus} x \code{niter} \tab out \tab step sizes of \code{frail} by iteration \cr
    52 \tab \code{frailacc} \tab integer \tab \code{nclus} \tab out \tab accepted proposals per element of \code{frail} \cr
    }
  }
  \subsection{Arguments of mhfrln_ (harrier, log-normal frailty), 39 in all}{
    The frailties are \eqn{N(0, \sigma^2)} and the frailty term of an
    observation is its cluster's frailty itself; there is no grid and no
    \code{taufr}.
    \tabular{rlllll}{
    \strong{Pos} \tab \strong{Name} \tab \strong{Type} \tab \strong{Length} \tab \strong{In/out} \tab \strong{Meaning} \cr
    1 \tab \code{niter} \tab integer \tab scalar \tab in \tab number of iterations; iteration 1 is the starting state, iterations 2 to \code{niter} are run \cr
    2 \tab \code{isave} \tab integer \tab \code{nsave} \tab in \tab increasing iteration numbers whose state is saved \cr
    3 \tab \code{nsave} \tab integer \tab scalar \tab in \tab number of entries of \code{isave}; saving reads no entry beyond them, so no closing entry is needed (one is accepted and never read) \cr
    4 \tab \code{phiraw} \tab double \tab \code{ncoef} \tab in \tab starting baseline coefficients \cr
    5 \tab \code{phitrans} \tab double \tab \code{ncoef} x \code{ncoef} \tab in \tab matrix of \code{phiupdate_} \cr
    6 \tab \code{ncoef} \tab integer \tab scalar \tab in \tab number of baseline coefficients \cr
    7 \tab \code{phimean} \tab double \tab \code{ncoef} \tab in \tab offset vector of \code{phiupdate_} \cr
    8 \tab \code{wbasis} \tab double \tab \code{nweight} x \code{ncoef} \tab in \tab matrix from \code{phi} to the log weights (\code{phiupdate_}, \code{thetaupdate_}) \cr
    9 \tab \code{nweight} \tab integer \tab scalar \tab in \tab number of weights \code{theta} \cr
    10 \tab \code{ncomp} \tab integer \tab scalar \tab in \tab number of baseline components; \code{nweight} + 1 \cr
    11 \tab \code{ksilogit} \tab double \tab scalar \tab in \tab starting log(\code{ksi}/(1 - \code{ksi})) \cr
    12 \tab \code{logsigma} \tab double \tab scalar \tab in \tab starting natural logarithm of \code{sigma} \cr
    13 \tab \code{nclus} \tab integer \tab scalar \tab in \tab number of clusters \cr
    14 \tab \code{frail} \tab double \tab \code{nclus} \tab in \tab starting frailties \cr
    15 \tab \code{clussize} \tab integer \tab \code{nclus} \tab in \tab observations per cluster; observations are stored cluster by cluster \cr
    16 \tab \code{nobs} \tab integer \tab scalar \tab in \tab number of observations, the sum of \code{clussize} \cr
    17 \tab \code{basleft} \tab double \tab \code{nobs} x \code{ncomp} \tab in \tab component survival functions at the left ends \cr
    18 \tab \code{basright} \tab double \tab \code{nobs} x \code{ncomp} \tab in \tab component survival functions at the right ends \cr
    19 \tab \code{xmat} \tab double \tab \code{nobs} x \code{ncov} \tab in \tab covariates \cr
    20 \tab \code{ncov} \tab integer \tab scalar \tab in \tab number of covariates \cr
    21 \tab \code{beta} \tab double \tab \code{ncov} \tab in \tab starting regression coefficients \cr
    22 \tab \code{penmat} \tab double \tab \code{ncoef} x \code{ncoef} \tab in \tab penalty matrix of \code{phi} \cr
    23 \tab \code{tau} \tab double \tab scalar \tab in \tab starting \code{tau} \cr
    24 \tab \code{phirawchain} \tab double \tab \code{ncoef} x \code{nsave} \tab out \tab saved \code{phiraw} \cr
    25 \tab \code{phirawstep} \tab double \tab \code{ncoef} x \code{niter} \tab out \tab step sizes of \code{phiraw} by iteration \cr
    26 \tab \code{phirawacc} \tab integer \tab \code{ncoef} \tab out \tab accepted proposals per element of \code{phiraw} \cr
    27 \tab \code{tauchain} \tab double \tab \code{nsave} \tab out \tab saved \code{tau} \cr
    28 \tab \code{ksichain} \tab double \tab \code{nsave} \tab out \tab saved \code{ksi} \cr
    29 \tab \code{ksistep} \tab double \tab \code{niter} \tab out \tab step sizes of \code{ksilogit} by iteration \cr
    30 \tab \code{ksiacc} \tab integer \tab scalar \tab out \tab accepted \code{ksilogit} proposals \cr
    31 \tab \code{betachain} \tab double \tab \code{ncov} x \code{nsave} \tab out \tab saved \code{beta} \cr
    32 \tab \code{betastep} \tab double \tab \code{ncov} x \code{niter} \tab out \tab step sizes of \code{beta} by iteration \cr
    33 \tab \code{betaacc} \tab integer \tab \code{ncov} \tab out \tab accepted proposals per element of \code{beta} \cr
    34 \tab \code{sigmachain} \tab double \tab \code{nsave} \tab out \tab saved \code{sigma} \cr
    35 \tab \code{sigmastep} \tab double \tab \code{niter} \tab out \tab step sizes of \code{logsigma} by iteration \cr
    36 \tab \code{sigmaacc} \tab integer \tab scalar \tab out \tab accepted \code{logsigma} proposals \cr
    37 \tab \code{frailchain} \tab double \tab \code{nclus} x \code{nsave} \tab out \tab saved \code{frail} \cr
    38 \tab \code{frailstep} \tab double \tab \code{nclus} x \code{niter} \tab out \tab step sizes of \code{frail} by iteration \cr
    39 \tab \code{frailacc} \tab integer \tab \code{nclus} \tab out \tab accepted proposals per element of \code{frail} \cr
    }
  }
}
\seealso{
  \code{\link{icfrail}} (the model), \code{\link{icfrail_library}} (paths of
  the libraries and their generator), \link{icfrail-glossary} (the
  symbols).
}
\examples{
# The sizes of the inputs icfrail() built for a short chain.
fit <- icfrail(Surv(left, right, type = "interval2") ~ age + cluster(id),
               data = caries, chains = 1, iter = 50, seed = 1, quiet = TRUE)
c(ncomp = fit$components$ncomp, ncoef = fit$components$ncoef,
  nsave = length(fit$settings$isave))
dim(fit$components$wbasis)
}
\keyword{interface}
