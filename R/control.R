# Settings of the baseline mixture and of the frailty grid's basis; see
# man/baseline_control.Rd for what each one means in the model.
baseline_control <- function(nweight = 30, ncoef = 12, cure = FALSE,
                             ncoeffr = 20, anchor = c("frailty", "marginal")) {
  nweight <- icf_count(nweight, "nweight", 4L, 1000L)
  ncoef <- icf_count(ncoef, "ncoef", 4L, nweight)
  ncoeffr <- icf_count(ncoeffr, "ncoeffr", 4L, icf_ngrid)
  if (!is.logical(cure) || length(cure) != 1L || is.na(cure))
    icf_stop("cure", "must be TRUE or FALSE")
  if (identical(anchor, c("frailty", "marginal"))) anchor <- "frailty"
  if (!is.character(anchor) || length(anchor) != 1L ||
      !anchor %in% c("frailty", "marginal"))
    icf_stop("anchor", "must be \"frailty\" or \"marginal\"")
  structure(list(nweight = nweight, ncoef = ncoef, cure = cure,
                 ncoeffr = ncoeffr, anchor = anchor),
            class = "icfrail_baseline_control")
}
