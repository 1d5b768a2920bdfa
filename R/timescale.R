# The unit of time.  The model is the same in every unit: the baseline's
# log-normal components sit on a grid over the log of the interval ends and
# the Weibull anchor is equivariant, so a change of unit only shifts the
# baseline along log time.  The fitting routines are another matter:
# survreg's compiled code was seen to fail, and to leave R's memory
# corrupted, on times of order 1e-265, and optim's steps and tolerances
# assume parameters of moderate size.  So the baseline is built on times
# divided by 'time_scale', a power of two chosen so that the middle of the
# finite positive interval ends (on the log scale) lies within
# [2^-32, 2^32].  Dividing by a power of two is exact, so the components
# evaluated at t / time_scale (icf_component_surv) have the same bits
# wherever they are evaluated, and data whose unit differs by a factor
# 2^(64 k) give fits with the same bits.  Ordinary times have time_scale 1
# and are not touched at all.
icf_time_scale <- function(left, right) {
  ends <- c(left, right)
  ends <- ends[is.finite(ends) & ends > 0]
  if (length(ends) == 0L) return(1)
  middle <- (log2(min(ends)) + log2(max(ends))) / 2
  k <- 64 * round(middle / 64)
  # 2^k must itself be a finite double (2^-1074 .. 2^1023).
  while (k > 1023) k <- k - 64
  while (k < -1074) k <- k + 64
  2^k
}
