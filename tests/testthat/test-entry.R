# The front-end sampler entries (.Call): the same chains as the library
# routines (.C) with every option at its default, the inputs read in place,
# and the settings of the options list.

# The .C call with zeroed result arrays (each with one position more, which
# must stay 0), as the entry allocates them.
call_library <- function(sampler, args) {
  tab <- icfrail:::icf_sampler_args[[sampler]]
  outs <- tab$dir == "out"
  args[outs] <- lapply(args[outs], function(v) v * 0L)
  lib <- if (sampler == "mhfr_") "kestrel" else "harrier"
  utils::capture.output(
    res <- do.call(.C, c(list(sampler), unname(args), list(PACKAGE = lib))))
  names(res) <- tab$name
  res[outs]
}

test_that("with default options the entry's chains are the library routine's, bit for bit", {
  for (nm in names(entry_cases())) {
    cs <- entry_cases()[[nm]]
    lib <- if (cs$sampler == "mhfr_") "kestrel" else "harrier"
    entry_seed(lib, 17)
    want <- call_library(cs$sampler, cs$args)
    after_c <- .Random.seed
    entry_seed(lib, 17)
    got <- call_entry(cs$sampler, entry_inputs(cs$sampler, cs$args))
    expect_identical(.Random.seed, after_c, label = nm)
    for (out in names(want)) {
      v <- want[[out]]
      expect_identical(v[length(v)], v[1] * 0L, label = paste(nm, out, "pad"))
      expect_identical(got[[out]], v[-length(v)], label = paste(nm, out))
    }
    expect_identical(got$interrupted, 0L, label = nm)
  }
})

test_that("thinned step traces hold the steps at the saved iterations and at the end", {
  for (nm in c("grid_adapting", "lognormal_adapting")) {
    cs <- entry_cases()[[nm]]
    lib <- if (cs$sampler == "mhfr_") "kestrel" else "harrier"
    inputs <- entry_inputs(cs$sampler, cs$args)
    entry_seed(lib, 9)
    full <- call_library(cs$sampler, cs$args)
    entry_seed(lib, 9)
    thin <- call_entry(cs$sampler, inputs, list(thin_traces = TRUE))
    niter <- inputs$niter
    isave <- inputs$isave[seq_len(inputs$nsave)]
    for (out in names(full)) {
      v <- full[[out]][-length(full[[out]])]
      if (grepl("step$", out)) {
        p <- length(v) / niter
        expect_identical(matrix(thin[[out]], p), matrix(v, p)[, c(isave, niter), drop = FALSE],
                         label = paste(nm, out))
      } else {
        expect_identical(thin[[out]], v, label = paste(nm, out))
      }
    }
  }
})

test_that("with thinned traces the entry's memory follows the kept draws, not niter", {
  fx <- mhfr_fixture()
  size <- function(niter) {
    a <- mhfr_args(fx, niter, seq(niter / 10, niter, by = niter / 10))
    res <- call_entry("mhfr_", entry_inputs("mhfr_", a), list(thin_traces = TRUE))
    sum(lengths(res))
  }
  expect_identical(size(200L), size(4000L))
  fit <- icfrail(icf_formula, data = icf_sim(), chains = 1, iter = 400, thin = 4,
                 seed = 2, quiet = TRUE)
  ch <- fit$chains[[1]]
  expect_identical(nrow(ch$steps$beta), nrow(ch$beta))
  expect_length(ch$steps$sigma, length(ch$sigma))
  expect_length(ch$steps$frail, fit$nclus)
})

test_that("the entry returns the starting log posterior that the library prints", {
  fx <- mhfr_fixture()
  ref <- mhfr_reference(fx, 1L, integer(0), numeric(0))$logpost_start
  got <- call_entry("mhfr_", entry_inputs("mhfr_", mhfr_args(fx, 1L)))
  expect_equal(got$logpost_start, ref, tolerance = 1e-12)
  # harrier floors the log posterior of its start at -1e5 for the chain and
  # prints the value before and after; the entry returns the one before.
  fl <- mln_fixture(start = list(beta = 8))
  lines <- utils::capture.output(mln_run(fl))
  got <- call_entry("mhfrln_", entry_inputs("mhfrln_", fl$args))
  printed <- as.numeric(sub("^\\[1\\] *", "", lines[c(2L, 6L)]))
  expect_identical(printed[2], -1e5)
  expect_lt(got$logpost_start, -1e5)
  expect_equal(got$logpost_start, printed[1], tolerance = 1e-6)
})

test_that("the entry reads the large inputs in place", {
  skip_if_not(capabilities("profmem"), "R without memory profiling")
  fx <- mhfr_fixture(clussize = rep(3L, 20))
  core <- c(fx, list(frailty = "grid", iter = 30L, isave = 2:30,
                     keep_frailties = TRUE))
  traced <- vapply(c("basleft", "basright", "xmat"),
                   function(nm) tracemem(core[[nm]]), "")
  on.exit(for (nm in names(traced)) untracemem(core[[nm]]))
  out <- utils::capture.output(res <- icfrail:::icf_call_entry(core))
  expect_false(any(grepl("tracemem", out)), label = paste(out, collapse = "\n"))
  expect_length(res$sigmachain, 29L)
})

test_that("the entry is registered for .Call and not exported", {
  for (lib in c("kestrel", "harrier")) {
    calls <- getDLLRegisteredRoutines(lib)$.Call
    name <- if (lib == "kestrel") "icf_mhfr_entry" else "icf_mhfrln_entry"
    # (harrier also registers the frailty model's cluster derivatives)
    expect_true(name %in% names(calls), label = lib)
    expect_identical(calls[[name]]$numParameters, 2L, label = lib)
  }
})

test_that("options of the wrong name or kind are errors naming them", {
  inputs <- entry_inputs("mhfrln_", mln_fixture()$args)
  cases <- list(
    list(list(prior_sigma_2 = c(1, 1)), "unknown option 'prior_sigma_2'"),
    list(list(prior_sigma = c(1, 1)), "options 'prior_sigma_family' and 'prior_sigma' go together"),
    list(list(prior_sigma_family = 1, prior_sigma = c(1, 1)), "option 'prior_sigma_family' must be one string"),
    list(list(prior_tau = 1), "'prior_tau' must be two numbers"),
    list(list(prior_sigma2 = c(1, -1)), "'prior_sigma2' must be two positive"),
    list(list(scale_move = NA), "'scale_move' must be TRUE or FALSE"),
    list(list(jump_move = 1L), "'jump_move' must be TRUE or FALSE"),
    list(list(threads = 0L), "'threads' must be a whole number of at least 1"),
    list(list(check_every = 1.5), "'check_every' must be a whole number"),
    list(list(progress = "yes"), "'progress' must be a function"),
    list(list(beta_prior_mean = 0, beta_prior_sd = c(1, 2)), "same length"),
    list(list(beta_prior_mean = c(0, 0), beta_prior_sd = c(1, 2)),
         "one value per covariate"),
    list(list(beta_prior_mean = 0, beta_prior_sd = 0), "'beta_prior_sd' must be positive"))
  for (cs in cases)
    expect_error(call_entry("mhfrln_", inputs, cs[[1]]), cs[[2]], fixed = TRUE)
  bad <- inputs
  bad$xmat <- as.integer(bad$xmat)
  expect_error(call_entry("mhfrln_", bad), "sampler input 'xmat' must be double")
  expect_error(call_entry("mhfrln_", inputs[-1]), "sampler input 'niter' is missing")
})

test_that("the argument tables give each sampler's arity and result arrays", {
  tabs <- icfrail:::icf_sampler_args
  expect_identical(nrow(tabs$mhfr_), 52L)
  expect_identical(nrow(tabs$mhfrln_), 39L)
  fx <- mhfr_fixture()
  a <- mhfr_args(fx, 12L, c(3L, 7L))
  names(a) <- tabs$mhfr_$name
  a$isave <- c(3L, 7L)  # no trailing sentinel
  got <- icfrail:::icf_c_args("mhfr_", a[tabs$mhfr_$dir == "in"])
  # The helper's arrays carry one extra position; the table's none.
  for (k in which(tabs$mhfr_$dir == "out"))
    expect_identical(length(got[[k]]), max(length(a[[k]]) - 1L, 1L),
                     label = tabs$mhfr_$name[k])
  expect_error(icfrail:::icf_sampler_inputs("mhfr_", replace(a, "frail", list(1))),
               "sampler input 'frail' has length 1, not 3", fixed = TRUE)
})

test_that("the samplers read isave no further than nsave entries; a trailing sentinel changes nothing", {
  # An entry beyond nsave that would match an iteration: reading it would
  # save a third column into arrays of two.
  fx <- mhfr_fixture()
  entry_seed("kestrel", 12)
  withsentinel <- run_mhfr(fx, 10L, c(3L, 5L))
  entry_seed("kestrel", 12)
  beyond <- run_mhfr(fx, 10L, c(3L, 5L, 7L), nsave = 2L)
  expect_true(beyond$pads_intact)
  for (nm in names(mhfr_results))
    expect_identical(beyond[[nm]], withsentinel[[nm]], label = nm)
  fl <- mln_with_save(mln_fixture(niter = 12L), c(3L, 5L))
  entry_seed("harrier", 12)
  # (the library's console lines are captured, not shown)
  utils::capture.output(want <- mln_run(fl, shape = FALSE))
  fl$args$isave <- c(3L, 5L, 7L)
  entry_seed("harrier", 12)
  utils::capture.output(got <- mln_run(fl, shape = FALSE))
  expect_identical(got, replace(want, "isave", list(c(3L, 5L, 7L))))
  # Without any sentinel (a read past the list would be caught by the
  # sanitizer runs), through the entry and through .C.
  for (sampler in c("mhfr_", "mhfrln_")) {
    args <- if (sampler == "mhfr_") mhfr_args(fx, 10L, c(3L, 5L)) else {
      a <- mln_with_save(mln_fixture(niter = 10L), c(3L, 5L))$args
      a[icfrail:::icf_sampler_args$mhfrln_$dir == "out"] <-
        lapply(a[icfrail:::icf_sampler_args$mhfrln_$dir == "out"],
               function(v) c(v, vector(typeof(v), 1L)))
      a
    }
    lib <- if (sampler == "mhfr_") "kestrel" else "harrier"
    entry_seed(lib, 3)
    want <- call_library(sampler, args)
    args[[2]] <- c(3L, 5L)
    entry_seed(lib, 3)
    bare <- call_library(sampler, args)
    expect_identical(bare, want, label = sampler)
    inputs <- entry_inputs(sampler, args)
    entry_seed(lib, 3)
    got <- call_entry(sampler, inputs)
    for (out in names(want))
      expect_identical(got[[out]], want[[out]][-length(want[[out]])],
                       label = paste(sampler, out))
  }
})

test_that("lengths and draw counts past 2^31 are formed without integer overflow", {
  # 50,000 clusters and 50,000 iterations: the full frailty trace would
  # hold 2.5e9 values, which an integer product turns into NA with a
  # warning.  Only the table's lengths are formed here, no chain is run.
  fx <- mln_fixture()
  inputs <- entry_inputs("mhfrln_", fx$args)
  nclus <- 50000L
  big <- replace(inputs, c("niter", "nclus", "frail", "clussize", "nobs", "basleft",
                           "basright", "xmat"),
                 list(50000L, nclus, numeric(nclus), rep(1L, nclus), nclus,
                      numeric(nclus * inputs$ncomp), numeric(nclus * inputs$ncomp),
                      numeric(nclus * inputs$ncov)))
  tab <- icfrail:::icf_sampler_args$mhfrln_
  expect_no_warning(len <- icfrail:::icf_arg_lengths(tab, big))
  expect_identical(len[tab$name == "frailstep"], 2.5e9)
  expect_no_warning(icfrail:::icf_sampler_inputs("mhfrln_", big))
  # A fit whose chains * iter passes 2^31, stopped by a time limit (while
  # sampling, or on a busy machine before).
  d <- icf_sim()
  started <- proc.time()[["elapsed"]]
  setTimeLimit(elapsed = 2, transient = TRUE)
  on.exit(setTimeLimit())
  w <- character(0)
  r <- withCallingHandlers(
    tryCatch(icfrail(icf_formula, data = d, chains = 2, iter = 1.5e9, seed = 1, quiet = TRUE),
             error = identity),
    warning = function(c) { w <<- c(w, conditionMessage(c)); invokeRestart("muffleWarning") })
  setTimeLimit()
  expect_match(conditionMessage(r), "reached elapsed time limit")
  expect_false(any(grepl("integer overflow", w)), label = paste(w, collapse = "; "))
})
