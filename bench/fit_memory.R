# Peak memory of a fit as iter grows with the kept draws fixed.
#
#   R_LIBS=<library> Rscript bench/fit_memory.R [chains] [iters...]
#
# Each fit runs in a fresh R process (sequential plan): caries, log-normal
# frailty, 1,000 draws kept per chain (thin and warm-up by default), and the
# process's peak resident size (VmHWM, Linux) is read after the fit.
# Printed: iter, thin, draws kept, sampling seconds and peak MB, then the
# ratio of the peaks of the largest and the smallest iter.
args <- commandArgs(trailingOnly = TRUE)
chains <- if (length(args)) as.integer(args[1]) else 1L
iters <- if (length(args) > 1L) as.numeric(args[-1]) else c(2e4, 2e5)
child <- r"--(
  suppressPackageStartupMessages(library(icfrail))
  iter <- as.numeric(commandArgs(trailingOnly = TRUE)[1])
  chains <- as.integer(commandArgs(trailingOnly = TRUE)[2])
  fit <- icfrail(Surv(left, right, type = "interval2") ~ age + sex + sealant +
                   cluster(id), data = caries, chains = chains, iter = iter,
                 seed = 1, quiet = TRUE)
  hwm <- grep("^VmHWM:", readLines("/proc/self/status"), value = TRUE)
  cat("RESULT", iter, fit$settings$thin, length(fit$settings$isave),
      sum(fit$time$sampling), as.numeric(gsub("[^0-9]", "", hwm)) / 1024, "\n")
)--"
script <- tempfile(fileext = ".R")
writeLines(child, script)
rscript <- file.path(R.home("bin"), "Rscript")
rows <- lapply(iters, function(it) {
  out <- system2(rscript, c(script, format(it, scientific = FALSE), chains),
                 stdout = TRUE)
  v <- as.numeric(strsplit(grep("^RESULT", out, value = TRUE), " ")[[1]][-1])
  data.frame(iter = v[1], thin = v[2], kept = v[3], sampling_s = round(v[4], 1),
             peak_MB = round(v[5]))
})
tab <- do.call(rbind, rows)
print(tab, row.names = FALSE)
cat(sprintf("peak at iter %g / peak at iter %g: %.3f\n", max(tab$iter),
            min(tab$iter), tab$peak_MB[which.max(tab$iter)] / tab$peak_MB[which.min(tab$iter)]))
