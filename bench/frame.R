# Data as users have them, for the benchmarks of the front end: nclus
# clusters of `size` observations, a standard normal covariate x1 and a
# binary x2 (log hazard ratios 0.5 and -0.5), normal cluster effects of sd
# 0.6 and a Weibull baseline of shape 1.5 and scale 5, each event seen at
# yearly visits 1, ..., 10 (right-censored after the last).
bench_frame <- function(nclus, size = 4L, seed = 1L) {
  set.seed(seed)
  id <- rep(seq_len(nclus), each = size)
  n <- length(id)
  x1 <- rnorm(n)
  x2 <- rbinom(n, 1, 0.5)
  b <- rnorm(nclus, 0, 0.6)[id]
  t <- 5 * (rexp(n) / exp(0.5 * x1 - 0.5 * x2 + b))^(1 / 1.5)
  data.frame(id, x1, x2, left = pmin(floor(t), 10),
             right = ifelse(t < 10, floor(t) + 1, NA))
}
