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
