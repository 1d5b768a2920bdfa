# Calls of the front-end sampler entries, for the tests of the entries.

# Puts a fixed seed into a library's uniform generator and R's seed, so that
# two calls start from the same state of both generators.
entry_seed <- function(lib, seed) {
  set.seed(seed)
  useed <- icfrail:::icf_draw_uniform_seed()
  .C("uniformseed_", as.integer(useed), PACKAGE = lib)
  set.seed(seed)
}

# The named inputs of the entry from a full .C argument list.
entry_inputs <- function(sampler, args) {
  tab <- icfrail:::icf_sampler_args[[sampler]]
  names(args) <- tab$name
  args[tab$name[tab$dir == "in"]]
}

call_entry <- function(sampler, inputs, options = list()) {
  if (sampler == "mhfr_")
    .Call(icfrail:::K_icf_mhfr_entry, inputs, options)
  else .Call(icfrail:::H_icf_mhfrln_entry$address, inputs, options)
}

# The fixtures of both samplers' tests, as full .C argument lists (result
# arrays one position longer than the sampler writes).
entry_cases <- function() {
  mhfr <- function(fx, niter, isave) {
    a <- mhfr_args(fx, niter, isave)
    list(sampler = "mhfr_", args = a)
  }
  mln <- function(fx) {
    a <- fx$args
    a[icfrail:::icf_sampler_args$mhfrln_$dir == "out"] <-
      lapply(a[icfrail:::icf_sampler_args$mhfrln_$dir == "out"],
             function(v) c(v, vector(typeof(v), 1L)))
    list(sampler = "mhfrln_", args = a)
  }
  list(
    grid_default = mhfr(mhfr_fixture(), 40L, seq(2L, 40L, by = 3L)),
    grid_no_covariates = mhfr(mhfr_fixture(ncov = 0L, clussize = c(2L, 6L, 1L, 3L)),
                              25L, c(5L, 25L)),
    grid_adapting = mhfr(mhfr_fixture(ncov = 2L, clussize = c(4L, 4L, 2L, 5L, 3L),
                                      seed = 4L), 320L, seq(10L, 320L, by = 10L)),
    lognormal_default = mln(mln_fixture()),
    lognormal_no_covariates = mln(mln_fixture(ncov = 0L, clussize = c(2L, 0L, 5L))),
    lognormal_adapting = mln(mln_with_save(mln_fixture(niter = 320L, seed = 2L,
                                                       clussize = c(3L, 1L, 4L, 2L)),
                                           seq(5L, 300L, by = 5L))))
}
