# Printed output of fits and summaries.  The posterior table is formatted
# column by column and row by row: each row's mean, sd and quantiles get
# the decimals that show its sd to 'digits' significant digits (a precision
# tau of 1530 and a coefficient of 0.123 each read at their own scale), the
# Monte Carlo error one decimal more, R-hat three decimals and the
# effective sample sizes as whole numbers.

print.summary.icfrail <- function(x, digits = 2L, ...) {
  icf_print_header(x)
  cat("\nPosterior:\n")
  print(icf_format_table(x$table, digits), quote = FALSE, right = TRUE)
  cat(icf_table_legend, "\n", sep = "")
  if (!is.null(x$hazard_ratios)) {
    cat("\nHazard ratios (posterior median and 95% interval):\n")
    print(icf_format_rows(x$hazard_ratios, digits + 1L), quote = FALSE,
          right = TRUE)
  }
  cat("\nAcceptance rates of the random-walk steps:\n")
  a <- x$acceptance
  a[c("mean", "min", "max")] <- lapply(a[c("mean", "min", "max")], sprintf,
                                       fmt = "%.2f")
  print(a, row.names = FALSE)
  cat(sprintf("\nSampling time per chain (s): %s\n",
              paste(sprintf("%.1f", x$seconds), collapse = ", ")))
  icf_print_threads(x$threads)
  if (!is.null(x$lpml))
    cat(sprintf("LPML (sum of log CPO over %s): %.2f\n",
                icf_count_noun(x$nclus, icf_law(x$frailty)$unit),
                as.numeric(x$lpml)))
  cat("Priors:\n", paste0("  ", icf_prior_lines(x), "\n"), sep = "")
  if (length(x$diagnostics)) {
    cat("\nWarnings:\n")
    cat(paste0("* ", x$diagnostics, "\n"), sep = "")
  }
  invisible(x)
}

# The threads per chain, and how much of each chain ran on them (the
# sampler runs on one thread whenever its threads are found slower).
icf_print_threads <- function(th) {
  if (is.null(th)) return(invisible())
  used <- th[, "used"]
  line <- sprintf("Threads per chain: %s", paste(used, collapse = ", "))
  if (any(used > 1))
    line <- sprintf("%s (iterations on them: %s; the rest on one thread, found faster)",
                    line, paste0(round(100 * th[, "share"]), "%", collapse = ", "))
  cat(line, "\n", sep = "")
  invisible()
}

# A fit prints its summary, as brms fits do: one layout and one code path
# for both.  The LPML is left out unless asked for (lpml = TRUE): its
# cluster integrals cost more than the rest of the summary, often more
# than the fit, and printing a fit should stay instant.
print.icfrail <- function(x, digits = 2L, lpml = FALSE, ...) {
  print(summary(x, lpml = lpml, ...), digits = digits)
  invisible(x)
}

icf_table_legend <- paste(
  "MCSE: Monte Carlo SE of the mean; Rhat: rank-normalised split R-hat;",
  "ESS: effective draws")

icf_print_header <- function(x) {
  cat("Call:\n")
  print(x$call)
  cat(sprintf("\nProportional hazards, %s\n", icf_law(x$frailty)$label))
  law <- icf_law(x$frailty)
  cat(if (law$frailties) sprintf("%s in %s", icf_count_noun(x$nobs, "observation"),
                                 icf_count_noun(x$nclus, "cluster"))
      else sprintf("%s, independent (no grouping term)",
                   icf_count_noun(x$nobs, "observation")))
  if (x$dropped > 0L)
    cat(sprintf("; %s dropped for missing values",
                icf_count_noun(x$dropped, "row")))
  if (isTRUE(x$entered > 0L))
    cat(sprintf("; delayed entry: %s observed from a time after 0",
                icf_count_noun(x$entered, "row")))
  if (!is.null(x$strata)) {
    cat(sprintf("\nA baseline per stratum of %s: %s", x$strata$term,
                paste(sprintf("%s (%d)", x$strata$levels, x$strata$n),
                      collapse = ", ")))
  }
  s <- x$settings
  cat(sprintf("\n%s of %s (warmup %d, thin %d): %s each\n",
              icf_count_noun(s$chains, "chain"),
              icf_count_noun(s$iter, "iteration"), s$warmup, s$thin,
              icf_count_noun(x$ndraws, "draw")))
}

# "1 chain", "4 chains".
icf_count_noun <- function(n, noun)
  sprintf("%d %s%s", as.integer(n), noun, if (n == 1L) "" else "s")

# Decimals that show 'scale' (an sd, or the value itself when the sd is 0
# or unknown) to 'digits' significant digits, at most 10.
icf_decimals <- function(scale, digits) {
  scale <- abs(scale)
  ok <- is.finite(scale) & scale > 0
  d <- rep(0L, length(scale))
  d[ok] <- pmax(0L, digits - 1L - floor(log10(scale[ok])))
  pmin(d, 10L)
}

icf_fixed <- function(x, decimals) {
  out <- sprintf("%.*f", as.integer(decimals), x)
  out[is.na(x)] <- "NA"
  out
}

# The posterior table as a character matrix, decimals chosen per row.
icf_format_table <- function(table, digits = 2L) {
  scale <- ifelse(is.finite(table$sd) & table$sd > 0, table$sd, table$mean)
  dec <- icf_decimals(scale, digits)
  value_cols <- c("mean", "sd", "2.5%", "50%", "97.5%")
  out <- matrix("", nrow(table), ncol(table),
                dimnames = list(rownames(table), names(table)))
  for (j in value_cols) out[, j] <- icf_fixed(table[[j]], dec)
  out[, "MCSE"] <- icf_fixed(table$MCSE, dec + 1L)
  out[, "Rhat"] <- icf_fixed(table$Rhat, 3L)
  for (j in c("Bulk_ESS", "Tail_ESS")) out[, j] <- icf_fixed(table[[j]], 0L)
  out
}

# A positive numeric matrix (hazard ratios) with the decimals of each row
# showing its smallest entry to 'digits' significant digits.
icf_format_rows <- function(m, digits) {
  dec <- icf_decimals(apply(abs(m), 1L, min), digits)
  matrix(vapply(seq_len(nrow(m)), function(i) icf_fixed(m[i, ], dec[i]),
                character(ncol(m))),
         nrow(m), byrow = TRUE, dimnames = dimnames(m))
}
