# Threads on a busy machine.
#
#   Rscript bench/busy.R [--cores=11-14] [--iter=3000] [--reps=3] [--frailty=lognormal]
#
# Runs one chain of the caries fit with threads = 1 and threads = 4, each
# pinned (taskset) to the same four cores, first on those cores idle and
# then with a busy loop on each of them, the runs alternated, and reports
# each case's median wall time as a ratio to one thread's in the same
# condition.  The chains are the same bits whatever the threads (checked
# here too); only the time may differ.  Needs taskset (util-linux).
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                      value = TRUE))))
source(file.path(here, "common.R"))
opt <- bench_options(list(cores = "11-14", iter = "3000", reps = "3",
                         frailty = "lognormal"))
cores <- opt$cores
iter <- as.integer(opt$iter)
reps <- as.integer(opt$reps)
frailty <- opt$frailty

one <- tempfile(fileext = ".R")
writeLines(c(
  "suppressPackageStartupMessages(library(icfrail))",
  "a <- commandArgs(TRUE)",
  "fit <- icfrail(Surv(left, right, type = 'interval2') ~ age + sex + sealant + cluster(id),",
  "  data = caries, chains = 1, iter = as.integer(a[2]), seed = 1, quiet = TRUE,",
  "  threads = as.integer(a[1]), frailty = a[3])",
  "saveRDS(list(seconds = fit$time$sampling, threads = fit$chains[[1]]$threads,",
  "  sigma = fit$chains[[1]]$sigma, beta = fit$chains[[1]]$beta), a[4])"), one)

run <- function(threads) {
  out <- tempfile(fileext = ".rds")
  status <- system2("taskset", c("-c", cores, file.path(R.home("bin"), "Rscript"),
                                 one, threads, iter, frailty, out))
  if (status != 0) stop("a run failed")
  readRDS(out)
}

results <- list()
for (condition in c("idle", "busy")) {
  pids <- if (condition == "busy") {
    cpus <- eval(parse(text = paste0("c(", gsub("-", ":", cores), ")")))
    vapply(cpus, function(c) {
      f <- tempfile()
      system(sprintf("taskset -c %d sh -c 'while :; do :; done' > /dev/null 2>&1 & echo $! > %s",
                     c, f))
      as.integer(readLines(f))
    }, 0L)
  } else integer(0)
  times <- list(`1` = numeric(0), `4` = numeric(0))
  share <- numeric(0)
  # The busy loops end with the condition, also when a run fails.
  tryCatch(for (r in seq_len(reps)) for (t in c("1", "4")) {
    res <- run(t)
    times[[t]] <- c(times[[t]], res$seconds)
    if (t == "4") share <- c(share, res$threads[["share"]])
    if (t == "1") first <- res else
      if (!identical(res[c("sigma", "beta")], first[c("sigma", "beta")]))
        stop("threads changed the draws")
  }, finally = for (p in pids) tools::pskill(p))
  results[[condition]] <- data.frame(
    condition = condition, seconds_1_thread = median(times[["1"]]),
    ratio_4_threads = median(times[["4"]]) / median(times[["1"]]),
    share_on_4 = median(share))
}
cat(sprintf("caries, %s frailty, one chain of %d iterations, cores %s, %d runs each (median)\n",
            frailty, iter, cores, reps))
print(do.call(rbind, results), row.names = FALSE, digits = 3)
