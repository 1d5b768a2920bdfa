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
