# The argument lists of the two samplers, one table each: position (the row),
# name, type, length and direction.  Lengths are R expressions in the count
# arguments of the same call (and nsave, the number of saved iterations).
# The table builds the .C call of the library routine (every argument in its
# position, the result arrays allocated at their lengths) and the named input
# list of the front-end entry, which allocates its result arrays itself.

icf_arg_table <- function(...) {
  m <- matrix(c(...), ncol = 4L, byrow = TRUE)
  data.frame(name = m[, 1L], type = m[, 2L], length = m[, 3L], dir = m[, 4L],
             stringsAsFactors = FALSE)
}

# The runs both samplers have in the same positions, as the compiled lists
# share them: positions 1-10 (the run's length and saved iterations, and
# the baseline's mixture) and the first thirteen result arrays.
icf_leading_args <- c(
    "niter",         "integer", "1",                "in",
    "isave",         "integer", "nsave",            "in",
    "nsave",         "integer", "1",                "in",
    "phiraw",        "double",  "ncoef",            "in",
    "phitrans",      "double",  "ncoef * ncoef",    "in",
    "ncoef",         "integer", "1",                "in",
    "phimean",       "double",  "ncoef",            "in",
    "wbasis",        "double",  "nweight * ncoef",  "in",
    "nweight",       "integer", "1",                "in",
    "ncomp",         "integer", "1",                "in")

# The data and the coefficients, in the same order in both lists though at
# different positions (the grid's arguments come before them in mhfr_).
icf_data_args <- c(
    "clussize",      "integer", "nclus",            "in",
    "nobs",          "integer", "1",                "in",
    "basleft",       "double",  "nobs * ncomp",     "in",
    "basright",      "double",  "nobs * ncomp",     "in",
    "xmat",          "double",  "nobs * ncov",      "in",
    "ncov",          "integer", "1",                "in",
    "beta",          "double",  "ncov",             "in",
    "penmat",        "double",  "ncoef * ncoef",    "in")

icf_chain_results <- c(
    "phirawchain",   "double",  "ncoef * nsave",    "out",
    "phirawstep",    "double",  "ncoef * niter",    "out",
    "phirawacc",     "integer", "ncoef",            "out",
    "tauchain",      "double",  "nsave",            "out",
    "ksichain",      "double",  "nsave",            "out",
    "ksistep",       "double",  "niter",            "out",
    "ksiacc",        "integer", "1",                "out",
    "betachain",     "double",  "ncov * nsave",     "out",
    "betastep",      "double",  "ncov * niter",     "out",
    "betaacc",       "integer", "ncov",             "out",
    "sigmachain",    "double",  "nsave",            "out",
    "sigmastep",     "double",  "niter",            "out",
    "sigmaacc",      "integer", "1",                "out")

icf_sampler_args <- list(
  mhfr_ = icf_arg_table(
    icf_leading_args,
    "taufr",         "double",  "1",                "in",
    "ksilogit",      "double",  "1",                "in",
    "logsigma",      "double",  "1",                "in",
    "ncoeffr",       "integer", "1",                "in",
    "phifrtrans",    "double",  "ncoeffr * ncoeffr", "in",
    "phifrraw",      "double",  "ncoeffr",          "in",
    "phifrmean",     "double",  "ncoeffr",          "in",
    "wbasisfr",      "double",  "ngrid * ncoeffr",  "in",
    "ngrid",         "integer", "1",                "in",
    "nclus",         "integer", "1",                "in",
    "frail",         "double",  "nclus",            "in",
    "frgrid",        "double",  "ngrid",            "in",
    icf_data_args,
    "penmatfr",      "double",  "ncoeffr * ncoeffr", "in",
    "tau",           "double",  "1",                "in",
    icf_chain_results,
    "phifrrawchain", "double",  "ncoeffr * nsave",  "out",
    "phifrrawacc",   "integer", "ncoeffr",          "out",
    "phifrrawstep",  "double",  "ncoeffr * niter",  "out",
    "taufrchain",    "double",  "nsave",            "out",
    "frailchain",    "double",  "nclus * nsave",    "out",
    "frailstep",     "double",  "nclus * niter",    "out",
    "frailacc",      "integer", "nclus",            "out"),
  mhfrln_ = icf_arg_table(
    icf_leading_args,
    "ksilogit",      "double",  "1",                "in",
    "logsigma",      "double",  "1",                "in",
    "nclus",         "integer", "1",                "in",
    "frail",         "double",  "nclus",            "in",
    icf_data_args,
    "tau",           "double",  "1",                "in",
    icf_chain_results,
    "frailchain",    "double",  "nclus * nsave",    "out",
    "frailstep",     "double",  "nclus * niter",    "out",
    "frailacc",      "integer", "nclus",            "out"))

# The lengths of a sampler's arguments for the given inputs (its scalar
# integer inputs give the counts); a negative count gives length 0.  The
# products are formed in doubles: nclus * niter, say, passes 2^31 in
# ordinary large runs.
icf_arg_lengths <- function(table, inputs) {
  counts <- inputs[table$name[table$type == "integer" & table$length == "1" &
                                table$dir == "in"]]
  env <- list2env(lapply(counts, function(n) max(as.numeric(n), 0)))
  vapply(table$length, function(e) max(eval(str2lang(e), env), 0),
         0, USE.NAMES = FALSE)
}

# The inputs of a sampler call in table order, each of the table's type and
# length (isave may carry a trailing closing entry).  A value of another
# storage type is converted; the large arrays arrive as doubles already and
# are passed on without a copy.
icf_sampler_inputs <- function(sampler, inputs) {
  tab <- icf_sampler_args[[sampler]]
  tab$len <- icf_arg_lengths(tab, inputs)
  tab <- tab[tab$dir == "in", ]
  missing <- setdiff(tab$name, names(inputs))
  if (length(missing))
    stop("sampler input ", paste0("'", missing, "'", collapse = ", "),
         " missing", call. = FALSE)
  out <- inputs[tab$name]
  for (k in seq_len(nrow(tab))) {
    if (typeof(out[[k]]) != tab$type[k]) {
      v <- out[[k]]
      storage.mode(v) <- tab$type[k]
      out[[k]] <- v
    }
    # isave may end with one more entry, the closing entry that callers
    # used to append; the samplers never read it.
    extra <- if (tab$name[k] == "isave") 0:1 else 0L
    if (!length(out[[k]]) %in% (tab$len[k] + extra))
      stop(sprintf("sampler input '%s' has length %.0f, not %.0f", tab$name[k],
                   as.numeric(length(out[[k]])), tab$len[k]), call. = FALSE)
  }
  out
}

# The whole argument list of the library routine: the inputs, then the
# result arrays, zeroed.  .C gets no empty array: a zero-length one gets one
# unused element.
icf_c_args <- function(sampler, inputs) {
  tab <- icf_sampler_args[[sampler]]
  len <- icf_arg_lengths(tab, inputs)
  ins <- icf_sampler_inputs(sampler, inputs)
  args <- lapply(seq_len(nrow(tab)), function(k) {
    v <- if (tab$dir[k] == "in") ins[[tab$name[k]]]
         else vector(tab$type[k], len[k])
    if (length(v)) v else vector(tab$type[k], 1L)
  })
  names(args) <- tab$name
  args
}

#' Paths of the compiled libraries
#'
#' The package's compiled code is two shared libraries: \code{kestrel}, the
#' sampler with a frailty distribution estimated on a grid, and
#' \code{harrier}, the sampler with log-normal frailties.  Both are loaded
#' with the package; their exported routines can also be called directly with
#' \code{.C(name, ..., PACKAGE = "kestrel")}, or loaded by hand with
#' \code{dyn.load(icfrail_library("harrier"))}.
#'
#' @param name \code{"kestrel"} or \code{"harrier"}.
#' @return The path of the library file.
#' @export
icfrail_library <- function(name = c("kestrel", "harrier")) {
  name <- icf_choice(name, c("kestrel", "harrier"), "name", "icfrail_library")
  file <- paste0(name, .Platform$dynlib.ext)
  arch <- .Platform$r_arch
  path <- if (nzchar(arch)) system.file("libs", arch, file, package = "icfrail")
          else system.file("libs", file, package = "icfrail")
  if (!nzchar(path))
    stop("library '", name, "' is not installed with icfrail", call. = FALSE)
  path
}
