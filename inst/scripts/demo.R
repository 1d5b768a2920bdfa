# The package's main job: fit the bundled example data (teeth clustered in
# children, interval-censored caries onset; see ?caries for the model that
# simulated it) with the log-normal frailty model, four chains, two at a
# time in parallel, and print the posterior summary next to the true
# values.  The default chains suffice: the default sampler's block moves of
# the baseline and its moves of the frailties give every parameter well over
# 400 effective draws.
suppressPackageStartupMessages(library(icfrail))

oplan <- future::plan(future::multisession, workers = 2)
fit <- icfrail(Surv(left, right, type = "interval2") ~ age + sex + sealant +
                 cluster(id),
               data = caries, frailty = "lognormal", chains = 4,
               seed = 2024)
future::plan(oplan)

s <- summary(fit)
print(s)

truth <- c(age = 0.2, sexboy = 0.3, sealantyes = -0.7, sigma = 0.7)
est <- s$table
cat("\nTrue values of the simulation against the 95% intervals:\n")
print(data.frame(truth = truth, `2.5%` = est[names(truth), "2.5%"],
                 `97.5%` = est[names(truth), "97.5%"], check.names = FALSE),
      digits = 3)
cat(sprintf("\nTotal time %.1f s, of which sampling %.1f s per chain\n",
            sum(unlist(fit$time[c("prepare", "chains", "assemble")])),
            mean(fit$time$sampling)))
