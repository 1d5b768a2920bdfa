# The default sampler's power arithmetic: CPU time against an earlier build,
# and the posterior with and without it.
#
#   R_LIBS=<library of this build> Rscript bench/powers.R --base=<library of
#       the earlier build> [--base-logs] [--reps=5] [--niter=51]
#       [--sizes=2000,20000]
#   R_LIBS=<library of this build> Rscript bench/powers.R --z [--iter=12000]
#       [--seed=11]
#
# 1. CPU seconds per iteration of the front-end entry with the default
#    sampler's settings (the log-normal law's scale and jump moves, step
#    traces at the saves only), three ways in one process: the earlier
#    build's entry (its powers), this build's with log_powers (the default
#    sampler: likelihood terms from logarithms of the baseline values), and
#    this build's without it (every power the C library's pow).  The earlier
#    build's libraries are loaded from copies, each registering its own
#    entry; the three calls rotate their order from round to round and each
#    round gives the ratios of this build's two calls to the earlier one's.
#    Continuous visits, scheduled visits and teeth (simdata.R).  The earlier
#    build and this one without log_powers run the same chain from the same
#    seed (the "bits" column compares the result arrays both return).
#    With --base-logs the earlier build runs with log_powers too (a build
#    that has the option): the default sampler of both builds, whose chains
#    the "bits" column then compares.
# 2. (--z) Long default fits of the caries data and a simulated set, both
#    laws, with and without log_powers: each parameter's posterior mean in
#    the two runs, the difference over its Monte Carlo standard error
#    (posterior's mcse_mean), and the largest |z|.  The arithmetic changes
#    each term by a few units in the last place, so the two posteriors are
#    the same and the z-scores are standard normal.
# Timings are reported, never checked: the machines are shared.

main <- function() {
  opts <- parse_options(commandArgs(trailingOnly = TRUE))
  here <- bench_dir()
  source(file.path(here, "simdata.R"))
  source(file.path(here, "frame.R"))
  suppressPackageStartupMessages(library(icfrail))
  if (opts$z) return(print_z(z_scores(opts)))
  if (is.null(opts$base)) stop("--base=<library of the earlier build> is needed")
  cat(sprintf("icfrail default-sampler powers: %s against %s\n\n",
              find.package("icfrail"), opts$base))
  dlls <- getLoadedDLLs()
  this <- list(kestrel = dlls[["kestrel"]], harrier = dlls[["harrier"]])
  print_cpu(cpu_ratios(this, load_previous(opts$base), opts), opts$base_logs)
}

parse_options <- function(args) {
  opts <- list(base = NULL, reps = 5L, niter = 51L, sizes = 2000L, z = FALSE,
               iter = 12000L, seed = 11L, base_logs = FALSE)
  for (a in args) {
    val <- sub("^--[a-z]+=", "", a)
    if (a == "--z") opts$z <- TRUE
    else if (a == "--base-logs") opts$base_logs <- TRUE
    else if (grepl("^--base=", a)) opts$base <- normalizePath(val)
    else if (grepl("^--reps=", a)) opts$reps <- as.integer(val)
    else if (grepl("^--niter=", a)) opts$niter <- as.integer(val)
    else if (grepl("^--iter=", a)) opts$iter <- as.integer(val)
    else if (grepl("^--seed=", a)) opts$seed <- as.integer(val)
    else if (grepl("^--sizes=", a))
      opts$sizes <- as.integer(strsplit(val, ",")[[1]])
    else stop("unknown option ", a)
  }
  opts
}

bench_dir <- function() {
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(f) != 1) stop("run this script with Rscript bench/powers.R")
  normalizePath(dirname(f))
}

# The earlier build's libraries, copied into a folder of their own under
# their own names, so that each registers its entry in its own DLL record.
load_previous <- function(lib) {
  dir <- file.path(tempfile("prev"))
  dir.create(dir)
  out <- list()
  for (s in c("kestrel", "harrier")) {
    src <- file.path(lib, "icfrail", "libs", paste0(s, .Platform$dynlib.ext))
    if (!file.exists(src)) stop("no earlier build in ", lib)
    file.copy(src, dir)
    out[[s]] <- dyn.load(file.path(dir, basename(src)))
  }
  out
}

entry_of <- function(dll, s) {
  getNativeSymbolInfo(if (s == "kestrel") "icf_mhfr_entry" else "icf_mhfrln_entry",
                      dll)$address
}

entry_inputs <- function(s, d, niter) {
  sampler <- if (s == "kestrel") "mhfr_" else "mhfrln_"
  args <- if (s == "kestrel") mhfr_args(d, niter) else mhfrln_args(d, niter)
  tab <- icfrail:::icf_sampler_args[[sampler]]
  names(args) <- tab$name
  args[tab$name[tab$dir == "in"]]
}

# The options of icfrail()'s default sampler, without log_powers.
default_options <- function(s) {
  opt <- list(thin_traces = TRUE, threads = 1L)
  if (s == "harrier") opt$scale_move <- opt$jump_move <- TRUE
  opt
}

# One chain from a fixed state of R's generator and of the library's own
# uniform generator (seeded through the DLL that runs the chain).
cpu_call <- function(dll, s, inputs, opt, seed) {
  entry <- entry_of(dll, s)
  set.seed(seed)
  .C(getNativeSymbolInfo("uniformseed_", dll)$address,
     as.integer(icfrail:::icf_draw_uniform_seed()))
  set.seed(seed)
  invisible(gc(FALSE))
  t0 <- proc.time()
  res <- .Call(entry, inputs, opt)
  t <- proc.time() - t0
  list(cpu = t[["user.self"]] + t[["sys.self"]], res = res)
}

cpu_ratios <- function(this_dll, prev, opts) {
  rows <- list()
  for (n in opts$sizes) for (visits in c("continuous", "scheduled", "teeth")) {
    d <- bench_data(n, visits = visits)
    for (s in c("harrier", "kestrel")) {
      inputs <- entry_inputs(s, d, opts$niter)
      opt <- default_options(s)
      this <- this_dll[[s]]
      ways <- list(prev = list(prev[[s]], if (opts$base_logs)
                                           c(opt, log_powers = TRUE) else opt),
                   logs = list(this, c(opt, log_powers = TRUE)),
                   pows = list(this, opt))
      small <- entry_inputs(s, d, 11L)
      for (w in ways) cpu_call(w[[1]], s, small, w[[2]], 1L)
      cpu <- matrix(NA_real_, opts$reps, 3L, dimnames = list(NULL, names(ways)))
      same <- TRUE
      for (r in seq_len(opts$reps)) {
        order <- (0:2 + r - 1L) %% 3L + 1L
        res <- list()
        for (k in order) {
          got <- cpu_call(ways[[k]][[1]], s, inputs, ways[[k]][[2]], 100L + r)
          cpu[r, k] <- got$cpu
          res[[names(ways)[k]]] <- got$res
        }
        # The result arrays both builds return (a later build may add some).
        twin <- if (opts$base_logs) res$logs else res$pows
        both <- intersect(names(res$prev), names(twin))
        same <- same && identical(res$prev[both], twin[both])
      }
      iters <- opts$niter - 1L
      rl <- cpu[, "logs"] / cpu[, "prev"]
      rp <- cpu[, "pows"] / cpu[, "prev"]
      rows[[length(rows) + 1L]] <- data.frame(
        sampler = s, nobs = n, visits = visits,
        prev_ms = 1000 * median(cpu[, "prev"]) / iters,
        logs_ms = 1000 * median(cpu[, "logs"]) / iters,
        ratio = median(rl), lo = min(rl), hi = max(rl),
        pow_ratio = median(rp), same = same)
    }
  }
  do.call(rbind, rows)
}

print_cpu <- function(tab, base_logs = FALSE) {
  cat("CPU time per iteration of the default sampler's entry, this build against the earlier one\n")
  cat(sprintf("%-8s %6s %-10s %8s %8s %7s %13s %9s %s\n", "sampler", "nobs",
              "visits", "prev ms", "this ms", "ratio", "range", "pow only",
              if (base_logs) "bits (both log_powers)" else "bits (pow only)"))
  for (i in seq_len(nrow(tab))) {
    x <- tab[i, ]
    cat(sprintf("%-8s %6d %-10s %8.2f %8.2f %7.3f %6.3f-%5.3f %9.3f %s\n",
                x$sampler, x$nobs, x$visits, x$prev_ms, x$logs_ms, x$ratio,
                x$lo, x$hi, x$pow_ratio,
                if (x$same) "identical" else "DIFFERENT"))
  }
  cat("(this: log_powers on, the default sampler; pow only: this build with every\n",
      " power the C library's pow, against the earlier one",
      if (base_logs) ", which runs with log_powers on" else "", ")\n\n", sep = "")
}

# Default fits with and without log_powers (the option dropped from the
# entry's list); the same seed, so the chains start alike and part.
z_fit <- function(data, formula, frailty, logs, iter, seed) {
  ns <- asNamespace("icfrail")
  orig <- get("icf_sampler_options", ns)
  if (!logs) {
    unlockBinding("icf_sampler_options", ns)
    assign("icf_sampler_options", function(...) {
      o <- orig(...)
      o$log_powers <- NULL
      o
    }, envir = ns)
    on.exit({
      assign("icf_sampler_options", orig, envir = ns)
      lockBinding("icf_sampler_options", ns)
    })
  }
  icfrail(formula, data = data, frailty = frailty, chains = 3, iter = iter,
          seed = if (logs) seed else seed + 1L, quiet = TRUE)
}

z_scores <- function(opts) {
  env <- new.env()
  data("caries", package = "icfrail", envir = env)
  sets <- list(
    caries = list(env$caries, survival::Surv(left, right, type = "interval2") ~
                    sex + sealant + cluster(id)),
    simulated = list(bench_frame(300, 4, 2), survival::Surv(left, right,
                     type = "interval2") ~ x1 + x2 + cluster(id)))
  rows <- list()
  for (nm in names(sets)) for (fr in c("lognormal", "grid")) {
    s <- sets[[nm]]
    fits <- lapply(c(TRUE, FALSE), function(l)
      suppressWarnings(z_fit(s[[1]], s[[2]], fr, l, opts$iter, opts$seed)))
    sm <- lapply(fits, function(f)
      posterior::summarise_draws(posterior::as_draws(f), "mean",
                                 "mcse_mean", "rhat"))
    a <- sm[[1]]
    b <- sm[[2]][match(a$variable, sm[[2]]$variable), ]
    z <- (a$mean - b$mean) / sqrt(a$mcse_mean^2 + b$mcse_mean^2)
    rows[[length(rows) + 1L]] <- data.frame(
      data = nm, frailty = fr, variable = a$variable, logs = a$mean,
      pows = b$mean, z = z, rhat = pmax(a$rhat, b$rhat))
  }
  do.call(rbind, rows)
}

print_z <- function(tab) {
  cat("Posterior means of default fits with and without log_powers\n")
  cat(sprintf("%-10s %-10s %-16s %11s %11s %7s %7s\n", "data", "frailty",
              "parameter", "log powers", "powers", "z", "R-hat"))
  for (i in seq_len(nrow(tab))) {
    x <- tab[i, ]
    cat(sprintf("%-10s %-10s %-16s %11.4f %11.4f %7.2f %7.3f\n", x$data,
                x$frailty, x$variable, x$logs, x$pows, x$z, x$rhat))
  }
  z <- tab$z[is.finite(tab$z)]
  cat(sprintf("\n%d parameters: max |z| %.2f, mean z^2 %.2f (1 expected), |z| > 3: %d\n",
              length(z), max(abs(z)), mean(z^2), sum(abs(z) > 3)))
}

main()
