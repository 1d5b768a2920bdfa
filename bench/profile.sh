#!/bin/sh
# Instruction profile of a sampler against its floor (valgrind's callgrind
# counts instructions; it needs no hardware counters):
#   sh bench/profile.sh [kestrel|harrier] [NITER] [OUTDIR]
# Runs NITER - 1 iterations (default 31) of the sampler and of the floor on
# the 2,000-observation data, collecting only inside the sampler's entry
# point and the floor's, and prints each one's instruction count per
# iteration and its costliest functions.  The callgrind files stay in OUTDIR
# (default: a new temporary folder) for callgrind_annotate.
set -e
here=`cd "\`dirname "$0"\`" && pwd`
sampler=${1:-kestrel}
niter=${2:-31}
out=${3:-`mktemp -d`}
mkdir -p "${out}"
case "${sampler}" in
  kestrel) entry=mhfr_; floorentry=floor_kestrel_ ;;
  harrier) entry=mhfrln_; floorentry=floor_harrier_ ;;
  *) echo "sampler: kestrel or harrier" >&2; exit 1 ;;
esac
lib=`Rscript -e "source('${here}/common.R'); cat(build_bench_lib('${here}', '${out}/build'))" | tail -1`
for what in sampler floor; do
  if [ "${what}" = sampler ]; then toggle=${entry}; else toggle=${floorentry}; fi
  R -d "valgrind --tool=callgrind --toggle-collect=${toggle} --callgrind-out-file=${out}/${sampler}-${what}.out" \
    --vanilla --slave -f "${here}/profile.R" --args "${here}" "${lib}" "${sampler}" "${what}" "${niter}" \
    > "${out}/${sampler}-${what}.log" 2>&1
done
iters=`expr ${niter} - 1`
for what in sampler floor; do
  f="${out}/${sampler}-${what}.out"
  total=`callgrind_annotate "${f}" | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}'`
  echo "${sampler} ${what}: `expr ${total} / ${iters}` instructions per iteration"
  callgrind_annotate --auto=no --threshold=99 "${f}" | sed -n '/file:function/,$p' | sed -n '3,22p' |
    sed -e 's/([^()]*)//g' -e 's/ \[[^]]*\]//'
  echo
done
echo "callgrind files: ${out}"
