\name{plot.icfrail}
\alias{plot.icfrail}
\title{Plots of a fit: traces, survival curves, frailty distribution}
\description{
  Base-graphics pictures of a fit: trace and density of each monitored
  parameter, predicted survival curves with pointwise bands, or the fitted
  distribution of the frailty term.
}
\usage{
\method{plot}{icfrail}(x, type = c("trace", "survival", "frailty"),
  pars = NULL, which = NULL, ask = NULL, per_page = 4L, newdata, times,
  frailty = c("marginal", "zero"), level = 0.95, col = NULL,
  legend = TRUE, main = NULL, ...)
}
\arguments{
  \item{x}{a fit from \code{\link{icfrail}}.}
  \item{type}{\code{"trace"}: trace and density per parameter, one line
    per chain; \code{"survival"}: predicted survival curves, one colour per
    row of \code{newdata}; \code{"frailty"}: the density of the frailty term
    (a cluster's log relative hazard) with its band, and the clusters'
    posterior mean terms as a rug.}
  \item{pars}{blocks of parameters for the traces, as in
    \code{\link{as.mcmc.list.icfrail}}.}
  \item{which}{names or numbers of the parameters to trace.}
  \item{ask}{ask before each new page (default: when there are several
    pages on an interactive device).}
  \item{per_page}{parameters per page of traces.}
  \item{newdata, times, frailty}{as in \code{\link{predict.icfrail}}.}
  \item{level}{probability of the pointwise bands.}
  \item{col}{colours (of the chains, or of the rows of \code{newdata}).}
  \item{legend}{\code{FALSE} for no legend, or legend labels.}
  \item{main}{a title instead of the default one.}
  \item{...}{further graphical parameters.}
}
\value{
  What was drawn, invisibly: the \code{\link[coda]{mcmc.list}} of the
  traces, the prediction data frame of the curves, or a data frame of the
  frailty density's estimate and band.
}
\seealso{\code{\link{predict.icfrail}}}
\examples{
fit <- icfrail(Surv(left, right, type = "interval2") ~ sealant + cluster(id),
               data = caries, chains = 2, iter = 400, seed = 1)
plot(fit, which = c("sealantyes", "sigma"))
plot(fit, type = "survival", newdata = data.frame(sealant = c("no", "yes")))
plot(fit, type = "frailty")
}
