\docType{data}
\name{caries}
\alias{caries}
\title{Simulated onset of caries in children's teeth}
\format{
  A data frame with 576 rows (teeth) and 7 columns:
  \describe{
    \item{\code{id}}{child, the cluster (150 children with 2 to 6 teeth).}
    \item{\code{tooth}}{tooth number within the child.}
    \item{\code{age}}{age of the child at entry, in years (6 to 10).}
    \item{\code{sex}}{factor, \code{girl} or \code{boy}.}
    \item{\code{sealant}}{factor, whether the tooth was sealed at entry
      (\code{no}, \code{yes}), assigned to each tooth with probability 1/2.}
    \item{\code{left}}{time of the last check-up at which the tooth was
      sound, in years since entry (0 if the lesion was present at the first
      check-up).}
    \item{\code{right}}{time of the first check-up at which the lesion was
      seen (\code{NA}: never seen, right-censored).}
  }
}
\source{
  Simulated by \code{data-raw/caries.R} in the package sources.
}
\description{
  Interval-censored times to the first carious lesion of teeth, clustered
  within children, simulated from a known proportional-hazards model with
  a log-normal frailty.
}
\details{
  Child \eqn{i} has a frailty \eqn{b_i \sim N(0, 0.7^2)}.  Tooth \eqn{j} of
  child \eqn{i} has its first lesion at time \eqn{T_{ij}} with
  \deqn{S(t \mid x, b_i) = \exp\{-(t/5)^{1.5}\,
    \exp(0.2\,(\mathrm{age} - 8) + 0.3\,\mathrm{boy} - 0.7\,\mathrm{sealant}
    + b_i)\},}
  that is, a Weibull baseline with shape 1.5 and scale 5 years and hazard
  ratios \eqn{e^{0.2}} per year of age, \eqn{e^{0.3}} for boys and
  \eqn{e^{-0.7} \approx 0.50} for a sealed tooth.  Children are examined at
  yearly check-ups (each jittered by up to 0.2 years, for 8 years), miss
  a check-up with probability 0.15 and leave the study after a check-up
  with probability 0.05; all teeth of a child are examined together.  About
  a third of the teeth are right-censored and an eighth left-censored.
}
\examples{
fit <- icfrail(Surv(left, right, type = "interval2") ~ age + sex + sealant +
                 cluster(id), data = caries, chains = 2, iter = 400, seed = 3)
coef(fit)
}
\keyword{datasets}
