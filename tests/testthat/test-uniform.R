# The libraries' own uniform generator, reached through the probe libraries
# (the real generator code, linked with a few test-only routines).
#
# An independent model of the generator in R (doubles hold every 32-bit
# word exactly) is checked against the published values first, and then
# used to check the library on states that no published value covers.

first_three <- c(0.9975595900926172, 0.5668247076112733, 0.9659153754961249)

state_at_load <- c(123456789, 362436069, 521288629, 316191069, 987654321,
                   458629013, 582859209, 438195021, 573658661, 185639104,
                   582619469, 296736107)

# --- the model ---------------------------------------------------------------

u32 <- function(x) x %% 2^32

# Signed 32-bit view of unsigned words, as .C returns them (2^31 reads NA).
as_int32 <- function(w) {
  w <- u32(w)
  s <- ifelse(w >= 2^31, w - 2^32, w)
  out <- rep(NA_integer_, length(s))
  out[s > -2^31] <- as.integer(s[s > -2^31])
  out
}

xor32 <- function(a, b) {
  hi <- bitwXor(as.integer(a %/% 65536), as.integer(b %/% 65536))
  lo <- bitwXor(as.integer(a %% 65536), as.integer(b %% 65536))
  hi * 65536 + lo
}

kiss_model <- function(s) {
  s[1] <- u32(69069 * s[1] + 1327217885)
  s[2] <- xor32(s[2], u32(s[2] * 2^13))
  s[2] <- xor32(s[2], s[2] %/% 2^17)
  s[2] <- xor32(s[2], u32(s[2] * 2^5))
  s[3] <- 18000 * (s[3] %% 65536) + s[3] %/% 65536
  s[4] <- 30903 * (s[4] %% 65536) + s[4] %/% 65536
  list(s = s, out = u32(s[1] + s[2] + u32(s[3] * 65536) + s[4]))
}

# n draws from unsigned state words; returns the draws and the new state.
unif_model <- function(state, n) {
  x <- numeric(n)
  for (i in seq_len(n)) {
    a <- kiss_model(state[1:4])
    b <- kiss_model(state[5:8])
    state[1:4] <- a$s
    state[5:8] <- b$s
    # hi 2^32 + lo with the lowest 11 bits cleared has 53 significant bits,
    # so the sum and the scaling are exact.
    x[i] <- (a$out * 2^32 + (b$out - b$out %% 2048)) * 2^-64
  }
  list(x = x, state = state)
}

# Seed put: values last first, 4 little-endian bytes each; byte j goes to
# state byte (j mod 2) 24 + j %/% 2.  Takes seed values as doubles (any
# 32-bit pattern), returns unsigned words.
seed_put_model <- function(seed) {
  v <- u32(rev(seed))
  b <- as.vector(vapply(v, function(x) (x %/% 256^(0:3)) %% 256, numeric(4)))
  j <- 0:47
  state <- numeric(48)
  state[(j %% 2) * 24 + j %/% 2 + 1] <- b
  colSums(matrix(state, 4) * 256^(0:3))
}

# Seed of the clock seeding for count c: c + 37 (i - 1), 32-bit wrap-around.
clock_seed_model <- function(c) u32(c + 37 * (0:11))

clockseed <- function(info, c) {
  .C("clockseed_", as.integer(c), seed = integer(12), NAOK = TRUE,
     PACKAGE = info[["name"]])$seed
}

test_that("the model reproduces the published draws and seed put", {
  expect_identical(unif_model(state_at_load, 3)$x, first_three)
  w <- seed_put_model(clock_seed_model(1000))
  expect_identical(w, c(5898367, 1048629, 12976363, 8126625, 3276887,
                        15204365, 327685, 327685, 262148, 262148, 262148,
                        196612))
  expect_identical(sprintf("%.15g", unif_model(w, 1)$x), "0.722536631276819")
})

# --- the libraries -----------------------------------------------------------

for (lib in c("kestrel", "harrier")) {
  test_that(paste(lib, "starts from the state at load and its first draws"), {
    p <- load_probe(lib)
    on.exit(unload_probe(p))
    expect_identical(probe_state(p), as.integer(state_at_load))
    expect_identical(probe_unif(p, 3), first_three)
    # Further on, and every draw a multiple of 2^-53 in [0, 1).
    x <- probe_unif(p, 2000)
    expect_identical(x, unif_model(state_at_load, 2003)$x[-(1:3)])
  })

  test_that(paste(lib, "puts a seed and draws from it as the model does"), {
    p <- load_probe(lib)
    on.exit(unload_probe(p))
    probe_seed_put(p, 1000 + 37 * (0:11))
    expect_identical(probe_state(p),
                     c(5898367L, 1048629L, 12976363L, 8126625L, 3276887L,
                       15204365L, 327685L, 327685L, 262148L, 262148L,
                       262148L, 196612L))
    expect_identical(sprintf("%.15g", probe_unif(p, 1)), "0.722536631276819")
    # A seed of arbitrary bit patterns, negative values and -2^31 (R's NA)
    # included: words 9 to 12 take part in the put but not in the draws.
    seed <- c(-1, 0, 1, -2^31, 2^31 - 1, 123456789, -987654321, 42, -42,
              65536, -65536, 7)
    probe_seed_put(p, as_int32(seed))
    w <- seed_put_model(seed)
    expect_identical(probe_state(p), as_int32(w))
    m <- unif_model(w, 500)
    x <- probe_unif(p, 500)
    expect_identical(x, m$x)
    expect_identical(probe_state(p), as_int32(c(m$state[1:8], w[9:12])))
    expect_true(all(x >= 0 & x < 1 & x * 2^53 == floor(x * 2^53)))
  })
}

test_that("the clock seeding wraps to negative seed values and puts them as they are", {
  p <- load_probe("kestrel")
  on.exit(unload_probe(p))
  counts <- c(0, 1000, 2147483647 - 100, 2^31 - 37, 2147483647)
  for (c in counts) {
    seed <- clockseed(p, c)
    expect_identical(seed, as_int32(clock_seed_model(c)), label = paste("seed for c =", c))
    probe_seed_put(p, seed)
    expect_identical(probe_state(p), as_int32(seed_put_model(clock_seed_model(c))),
                     label = paste("state for c =", c))
  }
  # Near 2^31 the values pass 2147483647 and come back negative.
  seed <- clockseed(p, 2147483647 - 100)
  expect_identical(seed[1:3], 2147483547L + c(0L, 37L, 74L))
  expect_true(all(seed[4:12] < 0))
  expect_identical(seed[4], as.integer(2147483547 + 111 - 2^32))
  # One count gives a value of exactly -2^31, which R holds as NA.
  expect_true(is.na(clockseed(p, 2^31 - 37)[2]))
})

test_that("the clock count rounds the microseconds to the nearest millisecond", {
  p <- load_probe("kestrel")
  on.exit(unload_probe(p))
  count <- function(sec, usec)
    .C("clockcount_", as.double(sec), as.double(usec), count = integer(1),
       PACKAGE = p[["name"]])$count
  # Halves upward: 499 us is 0 ms, 500 us is 1 ms, 999500 us is 1000 ms.
  usec <- c(0, 1, 499, 500, 501, 1499, 1500, 999499, 999500, 999999)
  for (sec in c(0, 1766540000, 2^31 %/% 1000 - 1, 4294967295)) {
    ms <- (sec * 1000 + floor((usec * 1000 + 500000) / 1e6)) %% 2^31
    got <- vapply(usec, function(u) count(sec, u), 0L)
    expect_identical(got, as.integer(ms), label = paste("count at", sec, "s"))
  }
  expect_identical(count(1, 999999), 2000L)
})

test_that("init_random_seed_ reseeds from the millisecond clock", {
  p <- load_probe("kestrel")
  on.exit(unload_probe(p))
  ms <- function() floor(as.numeric(Sys.time()) * 1000 + 0.5)
  t0 <- ms()
  .C("init_random_seed_", PACKAGE = p[["name"]])
  t1 <- ms()
  state <- probe_state(p)
  expect_false(identical(state, as.integer(state_at_load)))
  # The new state is the seed put of the clock seed of a count read between
  # the two readings of R's clock (the same wall clock, modulo 2^31).
  cands <- seq(t0 - 2, t1 + 2) %% 2^31
  hits <- vapply(cands, function(c)
    identical(state, as_int32(seed_put_model(clock_seed_model(c)))), logical(1))
  expect_true(any(hits))
  expect_false(identical(probe_unif(p, 3), first_three))
  # A second call a few milliseconds later gives another stream.
  Sys.sleep(0.005)
  .C("init_random_seed_", PACKAGE = p[["name"]])
  expect_false(identical(probe_state(p), state))
})

test_that("kestrel and harrier keep separate streams", {
  k <- load_probe("kestrel")
  on.exit(unload_probe(k))
  h <- load_probe("harrier")
  on.exit(unload_probe(h), add = TRUE)
  expect_identical(probe_unif(k, 2), first_three[1:2])
  expect_identical(probe_unif(h, 3), first_three)
  expect_identical(probe_unif(k, 1), first_three[3])
  probe_seed_put(k, 1000 + 37 * (0:11))
  h_state <- probe_state(h)
  expect_identical(h_state, as_int32(c(unif_model(state_at_load, 3)$state[1:8],
                                       state_at_load[9:12])))
  # Two loaded copies of one library are separate too.
  k2 <- load_probe("kestrel")
  on.exit(unload_probe(k2), add = TRUE)
  expect_identical(probe_unif(k2, 3), first_three)
  expect_identical(sprintf("%.15g", probe_unif(k, 1)), "0.722536631276819")
})

test_that("unloading and reloading a library resets its generator", {
  for (lib in c("kestrel", "harrier")) {
    p <- load_probe(lib)
    path <- p[["path"]]
    probe_unif(p, 5)
    if (lib == "kestrel") .C("init_random_seed_", PACKAGE = p[["name"]])
    dyn.unload(path)
    p <- dyn.load(path)
    expect_identical(probe_unif(p, 3), first_three, label = lib)
    dyn.unload(path)
  }
})

test_that("draws from many threads at once never corrupt the state", {
  nthreads <- 8L
  ndraws <- 20000L
  p <- load_probe("kestrel")
  on.exit(unload_probe(p))
  x <- .C("unifthreads_", nthreads, ndraws, out = double(nthreads * ndraws),
          PACKAGE = p[["name"]])$out
  q <- load_probe("kestrel")
  on.exit(unload_probe(q), add = TRUE)
  y <- probe_unif(q, nthreads * ndraws)
  expect_identical(sort(x), sort(y))
  # Each thread's own draws come out in stream order.
  pos <- match(x, y)
  per_thread <- split(pos, rep(seq_len(nthreads), each = ndraws))
  expect_true(all(vapply(per_thread, function(v) !is.unsorted(v, strictly = TRUE),
                         logical(1))))
  # Both generators end in the same state.
  expect_identical(probe_state(p), probe_state(q))
})
