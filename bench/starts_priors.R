# Starts, chains that sit apart and prior sensitivity on real data.
#
#   R_LIBS=<library> Rscript bench/starts_priors.R [seeds]
#
# diabetic (197 patients, 2 eyes each; trt + adult + risk, resolution 0.01)
# with every default, for each seed (default 1 to 6) and both samplers:
# each chain's start and mean of sigma, sigma's rank-normalised R-hat and
# bulk ESS, and the chains that sit apart.  kidney (38 patients, 2 times
# each): sigma^2's posterior median and 95% interval, P(sigma < 0.1) and
# R-hat under three priors of sigma^2, both samplers, next to coxph's
# frailty variance.  Nothing is asserted; figures are printed.
suppressPackageStartupMessages(library(icfrail))
args <- commandArgs(trailingOnly = TRUE)
seeds <- if (length(args)) eval(parse(text = args[1])) else 1:6

d <- survival::diabetic
d$left <- d$time
d$right <- ifelse(d$status == 1, d$time, Inf)
d$adult <- as.numeric(d$age >= 20)
f <- Surv(left, right, type = "interval2") ~ trt + adult + risk + cluster(id)
cat("diabetic, 4 chains of 10,000, log-normal frailty, default prior\n")
for (s in seeds) for (sm in c("default", "library")) {
  fit <- suppressWarnings(icfrail(f, data = d, resolution = 0.01, seed = s,
                                  quiet = TRUE, sampler = sm))
  conv <- icfrail:::icf_convergence(fit)["sigma", ]
  cat(sprintf("seed %d %-7s start sigma %s | chain means %s | R-hat %.3f ESS %4.0f | apart %d | %.0f s\n",
              s, sm,
              paste(sprintf("%.2f", sapply(fit$start$chains, function(x) exp(x$logsigma))),
                    collapse = " "),
              paste(sprintf("%.3f", sapply(fit$chains, function(ch) mean(ch$sigma))),
                    collapse = " "),
              conv$Rhat, conv$ESS_bulk, nrow(icfrail:::icf_chains_apart(fit)),
              sum(fit$time$sampling)))
}

cx <- coxph(Surv(time, status) ~ age + sex + frailty(id, distribution = "gaussian"),
            data = kidney)
cat(sprintf("\nkidney: coxph frailty variance %.3f\n", cx$history[[1]]$theta))
priors <- list("IG(1, 0.001) default" = prior_control(),
               "IG(1, 0.1)" = prior_control(sigma2_scale = 0.1),
               "IG(1, 1)" = prior_control(sigma2_scale = 1))
for (sm in c("default", "library")) for (nm in names(priors)) {
  fit <- suppressWarnings(icfrail(Surv(time, status) ~ age + sex + cluster(id),
                                  data = kidney, resolution = 1, chains = 4,
                                  iter = 20000, seed = 7, quiet = TRUE,
                                  prior = priors[[nm]], sampler = sm))
  s2 <- icfrail:::icf_pooled(fit, "sigma")^2
  q <- quantile(s2, c(0.5, 0.025, 0.975))
  conv <- icfrail:::icf_convergence(fit)["sigma", ]
  cat(sprintf("%-7s %-20s sigma^2 %.3f (%.3f, %.3f)  P(sigma < 0.1) %.2f  R-hat %.3f ESS %4.0f\n",
              sm, nm, q[1], q[2], q[3], mean(sqrt(s2) < 0.1), conv$Rhat, conv$ESS_bulk))
}
