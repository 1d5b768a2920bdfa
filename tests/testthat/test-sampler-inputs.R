# What the front end hands the sampler: each cluster's observations under
# its own frailty, and the interval ends of censored rows.

test_that("each cluster's frailty is fitted to its own observations, with unequal cluster sizes", {
  # Clusters of unequal sizes whose frailties the data pin down: in the
  # "early" ones every event falls in (0.1, 0.2], the others are event-free
  # beyond 8.  Cluster sizes that did not match the stored order of the
  # observations would mix early and late rows under one frailty.
  sizes <- c(a = 6, b = 1, c = 5, d = 2, e = 6, f = 1, g = 4, h = 2)
  early <- c(a = TRUE, b = FALSE, c = TRUE, d = FALSE, e = TRUE, f = FALSE,
             g = TRUE, h = FALSE)
  id <- rep(names(sizes), sizes)
  d <- rbind(data.frame(id = id, left = ifelse(early[id], 0.1, 8),
                        right = ifelse(early[id], 0.2, NA)),
             data.frame(id = rep(c("m1", "m2", "m3"), each = 3),
                        left = c(1, 2, 3, 1.5, 2.5, 3.5, 1, 2, 4),
                        right = c(2, 3, 4, 2.5, 3.5, 4.5, 2, 3, 5)))
  d <- d[c(20, 3, 27, 11, 1, 15, 8, 24, 5, 18, 30, 13, 2, 26, 9, 22, 6, 17,
           29, 12, 4, 25, 10, 19, 7, 28, 14, 21, 16, 23, 31, 32, 33, 34, 35, 36), ]
  for (frailty in icf_frailty_laws()) {
    fit <- icfrail(Surv(left, right, type = "interval2") ~ cluster(id), data = d,
                   frailty = frailty, chains = 1, iter = 600, seed = 2, quiet = TRUE)
    expect_identical(stats::setNames(fit$clusters$clussize, fit$clusters$labels)[names(sizes)],
                     stats::setNames(as.integer(sizes), names(sizes)))
    term <- colMeans(icf_frailty_terms(fit))
    expect_true(all(term[names(which(early))] > 1), label = frailty)
    expect_true(all(term[names(which(!early))] < -1), label = frailty)
  }
})

test_that("left-censored rows reach the model as (0, t] with their own t", {
  d <- icf_sim(nclus = 12, size = 2)
  cens <- c(2L, 5L, 9L, 14L)
  t <- c(3.7, 0.45, 7.25, 2)
  fit_with <- function(formula, data, ...)
    icfrail(formula, data = data, chains = 1, iter = 20, seed = 1, quiet = TRUE, ...)
  ends <- function(fit) {
    at <- match(cens, fit$data$row_index)
    cbind(fit$data$left[at], fit$data$right[at])
  }
  # interval2 with a missing left end, and with a left end of 0.
  for (lo in list(NA, 0)) {
    dd <- d
    dd$left[cens] <- lo
    dd$right[cens] <- t
    fit <- fit_with(icf_formula, dd)
    expect_identical(ends(fit), unname(cbind(0, t)), label = paste("left =", lo))
  }
  # type = "interval", event code 2: left-censored at the time.
  dd <- d
  dd$time <- d$left
  dd$time2 <- d$right
  dd$event <- ifelse(is.na(d$right), 0, 3)
  dd$time[cens] <- t
  dd$event[cens] <- 2
  fit <- fit_with(Surv(time, time2, event, type = "interval") ~ x1 + x2 + cluster(id), dd)
  expect_identical(ends(fit), unname(cbind(0, t)))
  # type = "left" (status 0: the event came before the time; 1: at it).
  dd$time <- ifelse(is.na(d$right), d$left, d$right)
  dd$time[cens] <- t
  dd$status <- ifelse(seq_len(nrow(dd)) %in% cens, 0, 1)
  res <- tryCatch(fit_with(Surv(time, status, type = "left") ~ x1 + x2 + cluster(id),
                           dd, resolution = 0.5),
                  error = identity)
  if (inherits(res, "error")) {
    expect_match(conditionMessage(res), "'formula'.*\"left\"")
  } else {
    expect_identical(ends(res), unname(cbind(0, t)))
  }
})
