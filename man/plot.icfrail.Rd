\name{plot.icfrail}
\alias{plot.icfrail}
\title{Plots of a fit: traces, survival curves, hazards, the frailty distribution}
\description{
  Trace and density plots of the monitored parameters, predicted survival
  curves or hazards with pointwise bands, or the fitted frailty
  distribution with its band, in base graphics.
}
\usage{
\method{plot}{icfrail}(x, type = c("trace", "survival", "hazard", "frailty"),
  pars = NULL, which = NULL, ask = NULL, per_page = 4L, newdata, times,
  frailty = c("marginal", "zero"), level = 0.95, col = NULL,
  legend = TRUE, main = NULL, cluster = NULL, ...)
}
\arguments{
  \item{x}{a fit from \code{\link{icfrail}}.}
  \item{type}{\code{"trace"}, \code{"survival"}, \code{"hazard"} or
    \code{"frailty"}; any other value is refused with a message that names
    these.}
  \item{pars}{for traces: the blocks of draws, as in
    \code{\link{as.mcmc.list.icfrail}} (default the monitored parameters).}
  \item{which}{for traces: names or numbers of the parameters to show.}
  \item{ask}{for traces: ask before each new page; default when there is
    more than one page on an interactive device.}
  \item{per_page}{for traces: parameters per page (each a row with its trace
    and its density).}
  \item{newdata, times, frailty, cluster}{for survival curves and
    hazards, as in \code{\link{predict.icfrail}}: one curve per row of
    \code{newdata} (default: the subject at the covariate means).  A
    column of \code{newdata} that names the fit's clusters is used as
    \code{cluster} unless \code{frailty} is given (see
    \code{\link{predict.icfrail}}).}
  \item{level}{probability of the pointwise bands.}
  \item{col}{colours: one per chain (traces), per row of \code{newdata}
    (survival, hazard), or one (frailty).}
  \item{legend}{\code{FALSE} for none; for survival curves and hazards a
    character vector of labels instead of the covariate values.}
  \item{main}{a title instead of the default one.}
  \item{...}{further graphical parameters for the plotting frame.}
}
\details{
  \code{type = "trace"}: one row per parameter, its draws against the
  iteration and its kernel density, one line per chain, so that chains
  that disagree show at once.

  \code{type = "survival"}: the posterior mean curve of each row of
  \code{newdata} with its band, and a legend that names each row by its
  covariate values (and its cluster, with \code{cluster}).

  \code{type = "hazard"}: the posterior mean hazard of each row with its
  band (\code{predict(type = "hazard")}), drawn the same way.  Without
  \code{newdata} and with \code{frailty = "zero"} it is the baseline
  hazard \eqn{h_0}; with \code{newdata}, the covariate-adjusted hazards
  \eqn{h_0(t) e^{\eta}}{h0(t) exp(eta)}; with the default
  \code{frailty = "marginal"}, the hazard of a new cluster's population,
  which bends down as the frail leave it.  The default times leave out
  0, where a hazard is 0 or infinite.

  Curves are told apart by colour and line type: the colours are Okabe
  and Ito's colour-blind-safe set (their yellow last), the line types
  cycle through six, so that no two of the first 18 curves look alike; the
  bands grow lighter when more than three overlap.

  \code{type = "frailty"}: the distribution of a cluster's frailty term
  (its log relative hazard) with the posterior mean and pointwise band of
  its density.  In the log-normal model the density is normal with
  standard deviation \eqn{\sigma}; in the grid model it is the
  piecewise-constant density of the grid frailty carried to the scale of
  the term, \eqn{b = \sigma(f - \mu_f)/\sigma_f}, shown with the normal of
  the same spread for comparison.  The posterior means of the clusters'
  terms form the rug (when the fit kept the frailties).
}
\value{
  Invisibly: the \code{\link[coda]{mcmc.list}} of the traces, the
  prediction data frame of the curves, or a data frame of the frailty
  density (\code{term}, \code{estimate}, \code{lower}, \code{upper}).
}
\references{
  Okabe, M. and Ito, K. (2008).  Color Universal Design (CUD): how to make
  figures and presentations that are friendly to colorblind people.
}
\seealso{\code{\link{predict.icfrail}}; \code{\link{pp_check.icfrail}}
  for a posterior predictive check.}
\examples{
fit <- icfrail(Surv(left, right, type = "interval2") ~ age + sex + sealant +
                 cluster(id), data = caries, chains = 2, iter = 1000, seed = 1,
               quiet = TRUE)
plot(fit, which = c("sealantyes", "sigma"))
plot(fit, type = "survival",
     newdata = data.frame(age = 8, sex = "girl", sealant = c("no", "yes")))
plot(fit, type = "hazard", frailty = "zero")
plot(fit, type = "hazard",
     newdata = data.frame(age = 8, sex = "girl", sealant = c("no", "yes")))
plot(fit, type = "frailty")
}
\keyword{hplot}
