# Memory a fit needs, checked before any sampling, so that a run too large
# for the machine is refused at once with the arguments that set its size
# instead of failing hours in, or at the first allocation with a message
# that names neither.
#
# A chain's result arrays hold, for each kept draw, the draws of every
# block (baseline coefficients, covariates, frailties, the scalars) and,
# for each traced iteration, the random-walk step of each element; the
# traces follow the kept draws when the sampler keeps them thinned
# (thin_traces), every iteration otherwise.  The process running a chain
# holds its inputs and its result arrays twice (the call's copy and the
# sampler's) and a third time while they are turned into draws; the
# session holds every chain's draws until the fit is assembled.

icf_memory_need <- function(core, chains, workers, thin_traces = TRUE) {
  ns <- as.numeric(length(core$isave))
  traced <- if (thin_traces) ns else as.numeric(core$iter)
  ncoeffr <- core$ncoeffr  # every law's inputs carry it (0: no grid)
  # The model without frailty keeps no frailty draws or steps.  With
  # strata, a baseline's draws per stratum, and the chain's copy of the
  # component values grouped by stratum (with two rows of working storage).
  law <- if (!is.null(core$frailty)) icf_law(core$frailty)
  nfrail <- if (is.null(law) || law$frailties) core$nclus else 0
  nst <- core$nstrata %||% 1
  per_draw <- nst * (core$ncoef + 2) + core$ncov + nfrail + ncoeffr + 2
  per_trace <- nst * (core$ncoef + 1) + core$ncov + nfrail + ncoeffr + 1
  inputs <- sum(vapply(core, function(x) as.numeric(utils::object.size(x)), 0))
  grouped <- if (nst > 1) 16 * as.numeric(core$nobs) * (core$ncomp + 1) else 0
  result <- 8 * (ns * per_draw + traced * per_trace)
  running <- 2 * inputs + 3 * result + grouped
  list(bytes = min(chains, workers) * running + chains * result,
       longest = max(ns * nfrail, traced * nfrail,
                     traced * core$ncoef))
}

# Bytes of memory available to this process: the option icfrail.memory
# when set, otherwise what the system reports (the kernel's estimate of
# memory available without swapping, bounded by the control group's
# limit), or NA where it cannot tell.
icf_memory_available <- function() {
  given <- getOption("icfrail.memory")
  if (!is.null(given)) return(as.numeric(given))
  read_num <- function(file, pattern) {
    x <- tryCatch(suppressWarnings(readLines(file, warn = FALSE)),
                  error = function(e) character(0))
    x <- grep(pattern, x, value = TRUE)
    if (length(x)) suppressWarnings(as.numeric(gsub("[^0-9]", "", x[1L])))
    else NA_real_
  }
  avail <- 1024 * read_num("/proc/meminfo", "^MemAvailable:")
  limit <- read_num("/sys/fs/cgroup/memory.max", "^[0-9]+$")
  used <- read_num("/sys/fs/cgroup/memory.current", "^[0-9]+$")
  if (is.finite(limit) && is.finite(used)) avail <- min(avail, limit - used, na.rm = TRUE)
  avail
}

# Refuses a fit whose arrays cannot be had: one longer than an array index
# reaches, or all of them together more than the memory available.
icf_check_memory <- function(core, sched, chains, workers, thin_traces = TRUE,
                             where = "") {
  need <- icf_memory_need(core, chains, workers, thin_traces)
  avail <- icf_memory_available()
  size <- sprintf("'iter' = %s with 'thin' = %s (%s draws kept per chain) on %s observations in %s clusters",
                  icf_commas(sched$iter), icf_commas(sched$thin),
                  icf_commas(length(sched$isave)), icf_commas(core$nobs),
                  icf_commas(core$nclus))
  advice <- "; lower 'iter' or keep fewer draws (a larger 'thin')"
  refuse <- function(...) stop("icfrail(): ", size, ...,  advice, call. = FALSE)
  if (need$longest > .Machine$integer.max)
    refuse(" needs an array of ", icf_commas(need$longest), " numbers, more than ",
           "the ", icf_commas(.Machine$integer.max), " an array can hold")
  if (is.finite(avail) && need$bytes > avail)
    refuse(" needs about ", icf_bytes(need$bytes), " of memory for ", chains,
           if (chains == 1L) " chain" else " chains", ", more than the ",
           icf_bytes(avail), " available", where)
  invisible(need$bytes)
}

icf_commas <- function(x) format(x, big.mark = ",", scientific = FALSE, trim = TRUE)

icf_bytes <- function(b) {
  units <- c("bytes", "kB", "MB", "GB", "TB")
  k <- max(1L, min(length(units), floor(log(max(b, 1), 1024)) + 1L))
  sprintf("%.3g %s", b / 1024^(k - 1L), units[k])
}
