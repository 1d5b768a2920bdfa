#!/usr/bin/env bash
# R CMD build, then R CMD check --as-cran on the tarball.  Fails on any
# ERROR or WARNING and lists the NOTEs.  Without pdflatex the PDF manual is
# not built (--no-manual); the remote CRAN queries of the incoming checks
# are off, so that the check does not depend on the network.
#
#   ICFRAIL_CHECK_DIR   working folder (default: a new temporary folder,
#                       removed at the end; the check folder is kept there)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ -n "${ICFRAIL_CHECK_DIR:-}" ]; then
  work="$ICFRAIL_CHECK_DIR"
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/icfrail-check.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
cd "$work"
rm -rf icfrail_*.tar.gz icfrail.Rcheck

R CMD build "$root"
tarball=$(ls icfrail_*.tar.gz)

opts=(--as-cran)
if ! command -v pdflatex > /dev/null 2>&1; then
  echo "rcheck: pdflatex not found, checking without the PDF manual"
  opts+=(--no-manual)
fi
set +e
MAKEFLAGS="-j$(nproc 2>/dev/null || echo 2)" \
_R_CHECK_FORCE_SUGGESTS_=false \
_R_CHECK_CRAN_INCOMING_REMOTE_=false \
  R CMD check "${opts[@]}" "$tarball"
status=$?
set -e

log=icfrail.Rcheck/00check.log
if [ ! -f "$log" ]; then
  echo "rcheck: R CMD check left no log (status $status)" >&2
  exit 1
fi
summary=$(grep -E '^Status:' "$log" || true)
echo "rcheck: ${summary:-no status line}"
if grep -Eq '\.\.\. *NOTE' "$log"; then
  echo "rcheck: NOTEs:"
  grep -E '\.\.\. *NOTE' "$log" | sed 's/^/  /'
fi
if [ "$status" -ne 0 ] || grep -Eq '\.\.\. *(ERROR|WARNING)' "$log" ||
   [ -z "$summary" ] || echo "$summary" | grep -Eq 'ERROR|WARNING'; then
  echo "rcheck: R CMD check found an ERROR or a WARNING:" >&2
  grep -E -A12 '\.\.\. *(ERROR|WARNING)' "$log" >&2 || true
  exit 1
fi
