# The model without frailty (a formula with no grouping term) against a
# parametric fit, the truth, and the log-normal frailty model.
#
#   Rscript bench/no_frailty.R [--reps=20] [--n=400] [--iter=N] [--workers=2]
#       [--seed=29] [--lib-iter=40000] [--out=file.rds]
#
# 1. Replicate data sets of n independent subjects with Weibull event times
#    (shape 1.5, scale 5, the simulation of the tests), two covariates
#    (beta = 0.5, -0.5), yearly visits to year 10: each default fit's
#    coefficients beside icenReg's Weibull proportional-hazards maximum
#    likelihood fit (ic_par) of the same data, as their gap in posterior
#    sds, and beside the truth (z-scores), with the coverage of the
#    central 95% posterior intervals over the replicates.
# 2. The caries data without the cluster term, at icfrail's defaults: the
#    worst R-hat and least bulk and tail ESS of every model parameter.
# 3. Sampling time of that fit beside the log-normal frailty fit of the same
#    data with cluster(id), in the same run, as a ratio.
# 4. The same caries model through the library's own steps (sampler =
#    "library", --lib-iter iterations, default 40,000) against the default
#    sampler: z-scores of the posterior means, their difference over the
#    root sum of squares of their Monte Carlo standard errors, and the
#    ratio of the posterior sds.
# Nothing is asserted.

args <- commandArgs(trailingOnly = TRUE)
opt <- list(reps = "20", n = "400", iter = NULL, workers = "2", seed = "29",
            `lib-iter` = "40000", out = NULL)
for (a in args) {
  key <- sub("^--([^=]+)=.*$", "\\1", a)
  if (!key %in% names(opt)) stop("unknown option ", a)
  opt[[key]] <- sub("^--[^=]+=", "", a)
}
suppressPackageStartupMessages({
  library(icfrail)
  library(survival)
})
if (!requireNamespace("icenReg", quietly = TRUE))
  stop("bench/no_frailty.R needs icenReg (make deps installs it)")
future::plan(future::multisession, workers = as.integer(opt$workers))
iter <- if (is.null(opt$iter)) formals(icfrail)$iter else as.integer(opt$iter)
truth <- c(x1 = 0.5, x2 = -0.5)

# S(t | x) = exp(-(t / 5)^1.5 exp(x beta)), seen at visits 1, ..., 10.
simulate <- function(n, seed) {
  set.seed(seed)
  x1 <- rnorm(n)
  x2 <- rbinom(n, 1, 0.5)
  time <- 5 * (rexp(n) / exp(truth[["x1"]] * x1 + truth[["x2"]] * x2))^(1 / 1.5)
  left <- pmin(floor(time), 10)
  right <- ifelse(time > 10, Inf, left + 1)
  data.frame(x1 = x1, x2 = x2, left = left, right = right)
}

one_replicate <- function(k) {
  d <- simulate(as.integer(opt$n), as.integer(opt$seed) + k)
  fit <- icfrail(Surv(left, right, type = "interval2") ~ x1 + x2, data = d,
                 iter = iter, seed = k, quiet = TRUE)
  mle <- icenReg::ic_par(cbind(left, right) ~ x1 + x2, data = d, model = "ph",
                         dist = "weibull")
  b <- icfrail:::icf_pooled(fit, "beta")
  m <- colMeans(b)
  s <- apply(b, 2L, sd)
  q <- apply(b, 2L, quantile, probs = c(0.025, 0.975))
  tab <- summary(fit, lpml = FALSE)$table
  data.frame(rep = k, term = names(truth), mean = m, sd = s,
             ic_par = coef(mle)[names(truth)],
             ic_par_se = sqrt(diag(vcov(mle)))[names(truth)],
             gap_sd = (m - coef(mle)[names(truth)]) / s,
             z_truth = (m - truth) / s,
             z_mle = (coef(mle)[names(truth)] - truth) / sqrt(diag(vcov(mle)))[names(truth)],
             covered = q[1L, ] <= truth & truth <= q[2L, ],
             rhat_max = max(tab$Rhat), ess_min = min(tab$Bulk_ESS, tab$Tail_ESS),
             row.names = NULL)
}

reps <- do.call(rbind, lapply(seq_len(as.integer(opt$reps)), one_replicate))
cat(sprintf("1. %s replicates of %s independent Weibull subjects, iter %d\n",
            opt$reps, opt$n, iter))
print(format(reps[c("rep", "term", "mean", "sd", "ic_par", "ic_par_se", "gap_sd",
                   "z_truth", "covered")], digits = 3), row.names = FALSE)
cat(sprintf("all fits: worst R-hat %.4f, least ESS %.0f\n", max(reps$rhat_max),
            min(reps$ess_min)))
by_term <- do.call(rbind, lapply(split(reps, reps$term), function(r)
  data.frame(term = r$term[1L], max_abs_gap_sd = max(abs(r$gap_sd)),
             mean_gap_sd = mean(r$gap_sd), sd_ratio = mean(r$sd / r$ic_par_se),
             mean_z = mean(r$z_truth), sd_z = sd(r$z_truth), sd_z_mle = sd(r$z_mle),
             max_abs_z = max(abs(r$z_truth)), coverage95 = mean(r$covered))))
print(format(by_term, digits = 3), row.names = FALSE)

data(caries, package = "icfrail")
none <- icfrail(Surv(left, right, type = "interval2") ~ age + sex + sealant,
                data = caries, seed = 1, quiet = TRUE)
logn <- icfrail(Surv(left, right, type = "interval2") ~ age + sex + sealant +
                  cluster(id), data = caries, seed = 1, quiet = TRUE)
tab <- summary(none, lpml = FALSE)$table
cat("\n2. caries without the cluster term, defaults (",
    none$settings$chains, " chains of ", none$settings$iter, " iterations)\n", sep = "")
print(tab[c("mean", "sd", "Rhat", "Bulk_ESS", "Tail_ESS")], digits = 4)
cat(sprintf("worst R-hat %.4f, least bulk ESS %.0f, least tail ESS %.0f\n",
            max(tab$Rhat), min(tab$Bulk_ESS), min(tab$Tail_ESS)))

secs <- function(fit) sum(vapply(fit$chains, `[[`, 0, "seconds"))
cat(sprintf(paste("\n3. sampling time summed over chains: without frailty %.2f s,",
                  "log-normal frailty %.2f s; ratio %.2f\n"),
            secs(none), secs(logn), secs(none) / secs(logn)))
lib <- icfrail(Surv(left, right, type = "interval2") ~ age + sex + sealant,
               data = caries, seed = 2, quiet = TRUE, sampler = "library",
               iter = as.integer(opt$`lib-iter`))
lib_tab <- summary(lib, lpml = FALSE)$table
z <- (tab$mean - lib_tab$mean) / sqrt(tab$MCSE^2 + lib_tab$MCSE^2)
cat(sprintf("\n4. default sampler against sampler = \"library\" (%s iterations)\n",
            opt$`lib-iter`))
print(data.frame(default = tab$mean, library = lib_tab$mean,
                 library_rhat = lib_tab$Rhat, z = z, sd_default = tab$sd,
                 sd_library = lib_tab$sd, sd_ratio = tab$sd / lib_tab$sd,
                 row.names = rownames(tab)), digits = 4)
if (!is.null(opt$out))
  saveRDS(list(replicates = reps, by_term = by_term, caries = tab,
               seconds = c(none = secs(none), lognormal = secs(logn)),
               library = lib_tab, z_library = z), opt$out)
