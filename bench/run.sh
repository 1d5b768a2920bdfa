#!/bin/sh
# Runs the sampler benchmarks (bench/run.R) with the R on the path; options
# are passed on, for example: sh bench/run.sh --quick
here=`dirname "$0"`
exec Rscript "${here}/run.R" "$@"
