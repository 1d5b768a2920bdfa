# The help page of the samplers' calling conventions lists every argument
# of each sampler as the front end's argument table has it, so that the two
# cannot drift apart.

rd_argument_rows <- function(subsection) {
  db <- tools::Rd_db("icfrail")
  text <- paste(as.character(db[["icfrail-libraries.Rd"]]), collapse = "")
  text <- gsub("\\s+", " ", text)
  part <- regmatches(text, regexpr(paste0("Arguments of ", subsection,
                                          " .*?\\\\tabular\\{.*?\\n?\\} \\}"), text))
  rows <- regmatches(part, gregexpr(
    "(\\d+) \\\\tab \\\\code\\{(\\w+)\\} \\\\tab (integer|double) \\\\tab (.*?) \\\\tab (in|out) \\\\tab",
    part))[[1]]
  m <- regmatches(rows, regexec(
    "(\\d+) \\\\tab \\\\code\\{(\\w+)\\} \\\\tab (integer|double) \\\\tab (.*?) \\\\tab (in|out) \\\\tab",
    rows))
  length_expr <- function(s) {
    s <- gsub("\\\\code\\{(\\w+)\\}", "\\1", s)
    s <- trimws(gsub(" x ", " * ", s))
    if (s == "scalar") "1" else s
  }
  data.frame(pos = as.integer(vapply(m, `[`, "", 2)), name = vapply(m, `[`, "", 3),
             type = vapply(m, `[`, "", 4),
             length = vapply(m, function(r) length_expr(r[5]), ""),
             dir = vapply(m, `[`, "", 6), stringsAsFactors = FALSE)
}

test_that("the help page's argument tables are the samplers' argument tables", {
  for (s in c("mhfr_", "mhfrln_")) {
    page <- rd_argument_rows(s)
    code <- icf_sampler_args[[s]]
    expect_identical(page$pos, seq_len(nrow(code)), label = s)
    expect_identical(page$name, code$name, label = s)
    expect_identical(page$type, code$type, label = s)
    expect_identical(page$dir, code$dir, label = s)
    expect_identical(page$length, code$length, label = s)
  }
})

# The compiled side's one list of each sampler's arguments
# (src/<library>/<sampler>_args.h), from which its declaration, definition,
# registered arity and the fuzz driver's call type are built: each entry
# X(dir, type, name) or Y(dir, type, name), in position order, or a run
# shared by both samplers, ICF_<NAME>(X, Y), expanded in place from its
# definition in src/common/arglist.h.
c_argument_list <- function(src, file) {
  entry <- "^\\s*[XY]\\((in|out), (int32|double), (\\w+)\\)"
  run <- "^\\s*(ICF_\\w+)\\([XY], Y\\)"
  shared <- readLines(file.path(src, "src", "common", "arglist.h"))
  expand <- function(name) {
    from <- grep(paste0("^#define ", name, "\\(X, Y\\)"), shared)
    if (length(from) != 1L) stop("no run ", name, " in common/arglist.h")
    to <- from
    while (grepl("\\\\$", shared[to])) to <- to + 1L
    grep(entry, shared[(from + 1L):to], value = TRUE)
  }
  text <- readLines(file.path(src, "src", file))
  text <- unlist(lapply(text, function(l)
    if (grepl(run, l)) expand(sub(paste0(run, ".*"), "\\1", l)) else l))
  m <- regmatches(text, regexec(entry, text))
  m <- m[lengths(m) > 0]
  data.frame(name = vapply(m, `[`, "", 4),
             type = ifelse(vapply(m, `[`, "", 3) == "int32", "integer", "double"),
             dir = vapply(m, `[`, "", 2), stringsAsFactors = FALSE)
}

test_that("the compiled argument lists are the samplers' argument tables", {
  src <- icf_source_dir()
  skip_if(!nzchar(src), "package sources not found")
  files <- c(mhfr_ = "kestrel/mhfr_args.h", mhfrln_ = "harrier/mhfrln_args.h")
  for (s in names(files)) {
    lst <- c_argument_list(src, files[[s]])
    code <- icf_sampler_args[[s]]
    expect_identical(lst$name, code$name, label = s)
    expect_identical(lst$type, code$type, label = s)
    expect_identical(lst$dir, code$dir, label = s)
  }
  # The routines' registered arities are the lists' lengths (52 and 39).
  expect_identical(nrow(icf_sampler_args$mhfr_), 52L)
  expect_identical(nrow(icf_sampler_args$mhfrln_), 39L)
})
