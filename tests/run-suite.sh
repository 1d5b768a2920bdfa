#!/usr/bin/env bash
# Runs the whole testthat suite against the installed package and prints a
# closing line "N passed, N failed, N skipped" (counted by test block).
# Exits non-zero when any test fails or errors.
#
#   ICFRAIL_LIB          library to take icfrail from (default: R's own)
#   ICFRAIL_SUMMARY      file to which the closing line is also written
#
# The probes are built from this checkout (ICFRAIL_SOURCE_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export ICFRAIL_SOURCE_DIR="$root"
# The whole suite, skip_on_cran() tests included.
export NOT_CRAN=true
if [ -n "${ICFRAIL_LIB:-}" ]; then
  export R_LIBS="${ICFRAIL_LIB}${R_LIBS:+:$R_LIBS}"
fi
export ICFRAIL_TEST_DIR="$root/tests/testthat"
exec Rscript --no-save --no-restore -e '
options(testthat.progress.max_fails = 1e6, warn = 1)
res <- testthat::test_dir(Sys.getenv("ICFRAIL_TEST_DIR"), package = "icfrail",
                          load_package = "installed",
                          reporter = testthat::ProgressReporter$new(show_praise = FALSE, update_interval = 30),
                          stop_on_failure = FALSE, stop_on_warning = FALSE)
df <- as.data.frame(res)
failed <- df$failed > 0 | df$error
skipped <- df$skipped & !failed
line <- sprintf("%d passed, %d failed, %d skipped",
                sum(!failed & !skipped), sum(failed), sum(skipped))
if (any(failed)) {
  cat("\nFailed tests:\n")
  cat(sprintf("  %s: %s\n", df$file[failed], df$test[failed]), sep = "")
}
cat("\n", line, "\n", sep = "")
out <- Sys.getenv("ICFRAIL_SUMMARY")
if (nzchar(out)) writeLines(line, out)
quit(status = if (any(failed) || nrow(df) == 0) 1 else 0)
'
