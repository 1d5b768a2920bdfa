# Seeds.  Each library draws its accept/reject uniforms from a generator of
# its own that R's seed does not reach, that starts from the same state in
# every freshly loaded copy and that continues from call to call.  So before
# each chain, in the process that runs it, the front end puts a seed into
# it, drawn from R's generator; with per-chain L'Ecuyer streams (from
# future.apply) the chains are then reproducible under every plan and differ
# from one another.

# The twelve state words that a seed of twelve int32 values gives: the
# values are read last first as 4 little-endian bytes each, and byte j of
# that sequence becomes byte (j mod 2) * 24 + floor(j / 2) of the state.
icf_seed_state <- function(seed) {
  b <- writeBin(rev(as.integer(seed)), raw(), size = 4L, endian = "little")
  j <- seq_along(b) - 1L
  state <- raw(48L)
  state[(j %% 2L) * 24L + j %/% 2L + 1L] <- b
  words <- readBin(state, "integer", n = 12L, size = 4L, endian = "little")
  # readBin gives NA for the word 0x80000000; as a double it is 2^31.
  ifelse(is.na(words), 2^31, ifelse(words < 0, words + 2^32, words))
}

# A seed drawn from R's current stream.  Words 1 to 8 are the two generator
# kernels, which stay at zero once a multiply-with-carry or shift-register
# word is zero; seeds giving such a word are drawn again.  The value -2^31
# is NA as an R integer and is never drawn.
icf_draw_uniform_seed <- function() {
  repeat {
    v <- (sample.int(65536L, 12L, replace = TRUE) - 1) * 65536 +
      (sample.int(65536L, 12L, replace = TRUE) - 1)
    v <- ifelse(v >= 2^31, v - 2^32, v)
    if (any(v == -2^31)) next
    seed <- as.integer(v)
    if (all(icf_seed_state(seed)[1:8] != 0)) return(seed)
  }
}

# The master seed that future.apply derives the per-chain streams from.
icf_master_seed <- function(seed) {
  if (is.null(seed)) return(sample.int(.Machine$integer.max, 1L))
  if (!is.numeric(seed) || length(seed) != 1L || !is.finite(seed) ||
      seed != round(seed) || abs(seed) > .Machine$integer.max)
    icf_stop("seed", "must be NULL or one whole number")
  as.integer(seed)
}

# The L'Ecuyer streams of chains 1..chains under the master seed, as
# future.apply derives them from an integer seed (stream k: the first
# substream of the k-th stream after the seed's), so that any subset of a
# fit's chains (icfrail(chain_id =)) is given the streams it has in the whole
# fit.  The caller's generator is left as it was.
icf_chain_seeds <- function(master, chains) {
  saved <- icf_saved_rng()
  on.exit(icf_restore_rng(saved))
  RNGkind("L'Ecuyer-CMRG")
  set.seed(master)
  s <- get(".Random.seed", envir = globalenv())
  seeds <- vector("list", chains)
  for (k in seq_len(chains)) {
    seeds[[k]] <- parallel::nextRNGSubStream(s)
    s <- parallel::nextRNGStream(s)
  }
  seeds
}
