#!/bin/sh
# Builds an earlier revision of this repository into a temporary library and
# runs bench/speed.R against it with the icfrail on the library path:
#   sh bench/speed.sh REV [speed.R options]
# REV defaults to 7908ec7, the last revision before the current kernels.
set -e
here=`cd "\`dirname "$0"\`" && pwd`
rev=${1:-7908ec7}
[ $# -gt 0 ] && shift
work=`mktemp -d`
trap 'rm -rf "${work}"' EXIT
mkdir -p "${work}/src" "${work}/lib"
(cd "${here}/.." && git archive "${rev}") | tar -x -C "${work}/src"
(cd "${work}/src" && R CMD INSTALL --no-multiarch -l "${work}/lib" . > "${work}/install.log" 2>&1) ||
  { cat "${work}/install.log"; exit 1; }
Rscript "${here}/speed.R" --base="${work}/lib" "$@"
