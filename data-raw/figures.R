# Regenerates the figures of the README under man/figures/ and prints the
# summary that the README shows.  Run from the package root, with the
# package installed:  Rscript data-raw/figures.R
#
# The fit is the one of the README's example: the log-normal frailty model
# for the bundled caries data with the default chains (4 of 10,000
# iterations), and the grid model beside it for the frailty figure.
library(icfrail)

fit <- icfrail(Surv(left, right, type = "interval2") ~ age + sex + sealant +
                 cluster(id), data = caries, seed = 2024, quiet = TRUE)
fit_grid <- icfrail(Surv(left, right, type = "interval2") ~ age + sex +
                      sealant + cluster(id), data = caries, frailty = "grid",
                    seed = 2024, quiet = TRUE)
print(summary(fit))

dir <- file.path("man", "figures")
dir.create(dir, showWarnings = FALSE, recursive = TRUE)
figure <- function(name, width, height, code) {
  grDevices::png(file.path(dir, name), width = width, height = height,
                 res = 110)
  on.exit(grDevices::dev.off())
  code
}

girls <- data.frame(age = 8, sex = "girl", sealant = c("no", "yes"))
figure("README-survival.png", 770, 500,
       plot(fit, type = "survival", newdata = girls, times = seq(0, 8, 0.1),
            main = "Caries-free survival of a tooth, girls aged 8"))
figure("README-frailty.png", 880, 420, {
  op <- graphics::par(mfrow = c(1, 2), cex = 0.8)
  plot(fit, type = "frailty", main = "log-normal model")
  plot(fit_grid, type = "frailty", main = "grid model")
  graphics::par(op)
})
figure("README-trace.png", 880, 560,
       plot(fit, which = c("sealantyes", "sigma")))
cat("wrote", file.path(dir, c("README-survival.png", "README-frailty.png",
                              "README-trace.png")), sep = "\n")
