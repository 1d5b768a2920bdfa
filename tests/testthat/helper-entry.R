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
