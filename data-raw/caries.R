# Simulates the bundled data set 'caries' and saves it as data/caries.rda.
# Run from the package root:  Rscript data-raw/caries.R
#
# The model (written out in man/caries.Rd): child i has a normal frailty
# b_i ~ N(0, 0.7^2); tooth j of child i has the event (a first carious
# lesion) at time T_ij, in years since the child entered the study, with
#   S(t | x, b) = exp(-(t / 5)^1.5 * exp(0.2 (age - 8) + 0.3 boy - 0.7 sealant + b_i)).
# Children are seen at yearly check-ups (jittered by up to 0.2 years), miss
# a check-up with probability 0.15 and leave the study after a check-up with
# probability 0.05.  A tooth's interval runs from the last check-up that
# found it sound (0 if none) to the first that found the lesion (NA if none:
# right-censored).

set.seed(20240607)
nchild <- 150L
beta <- c(age = 0.2, boy = 0.3, sealant = -0.7)
frailty_sd <- 0.7

teeth <- sample(2:6, nchild, replace = TRUE)
id <- rep(seq_len(nchild), teeth)
age <- round(runif(nchild, 6, 10), 1)
boy <- rbinom(nchild, 1L, 0.5)
b <- rnorm(nchild, 0, frailty_sd)
sealant <- rbinom(length(id), 1L, 0.5)

lp <- beta[["age"]] * (age[id] - 8) + beta[["boy"]] * boy[id] +
  beta[["sealant"]] * sealant + b[id]
time <- 5 * (rexp(length(id)) / exp(lp))^(1 / 1.5)

# Check-up times of each child: yearly, jittered, some missed, with drop-out.
visits <- lapply(seq_len(nchild), function(i) {
  v <- seq_len(8L) + runif(8L, -0.2, 0.2)
  seen <- runif(8L) > 0.15
  stay <- cumprod(c(1, runif(7L) > 0.05)) == 1
  v[seen & stay]
})

ends <- t(vapply(seq_along(id), function(k) {
  v <- visits[[id[k]]]
  before <- v[v < time[k]]
  after <- v[v >= time[k]]
  c(if (length(before)) max(before) else 0, if (length(after)) min(after) else NA)
}, numeric(2)))

caries <- data.frame(
  id = id,
  tooth = sequence(teeth),
  age = age[id],
  sex = factor(ifelse(boy[id] == 1L, "boy", "girl"), levels = c("girl", "boy")),
  sealant = factor(ifelse(sealant == 1L, "yes", "no"), levels = c("no", "yes")),
  left = round(ends[, 1L], 2),
  right = round(ends[, 2L], 2)
)

save(caries, file = file.path("data", "caries.rda"), compress = "xz")
