#!/bin/sh
# Shows that each check of run.sh can fail: plants one known fault at a time
# in a copy of the package sources, runs the stages that should see it, and
# expects run.sh to fail with the expected report.  Takes a few minutes; it is
# not part of the regular run.
#
#   tests/fuzz/selftest.sh [name ...]     (default: every fault below)
#
# Environment: FUZZ_SOURCE, R_HOME and FUZZ_JOBS as for run.sh; the copies
# live in a temporary folder that is removed at the end unless FUZZ_KEEP=1.

set -u

here=$(cd "$(dirname "$0")" && pwd)
src=${FUZZ_SOURCE:-$(cd "$here/../.." && pwd)}
work=$(mktemp -d "${TMPDIR:-/tmp}/icfrail-selftest.XXXXXX") || exit 1
failures=0

# name | file | sed program (GNU sed) | stages | seconds | expected output
# (an extended regular expression; the rest of the line)
faults() {
  cat <<'LIST'
write-past-output|src/common/baseline.cpp|s/for (long i = 0; i < nw; ++i) theta\[i\] = theta\[i\] \/ s;/for (long i = 0; i <= nw; ++i) theta[i] = theta[i] \/ s;/|build fuzz|6|heap-buffer-overflow
guard-past-output|src/common/baseline.cpp|s/for (long i = 0; i < nw; ++i) theta\[i\] = theta\[i\] \/ s;/for (long i = 0; i <= nw; ++i) theta[i] = theta[i] \/ s;/|build fuzz|6|guard after 'theta'
input-written|src/common/baseline_steps.h|s/^  copy_doubles(phiraw, nc, b.phiraw);/&\n  if (nc > 0) const_cast<double *>(phiraw)[0] = 0.125;/|build fuzz|10|input 'phiraw' changed
read-past-isave|src/harrier/mhfrln.cpp|s/itn.save = d.isave\[savecount\] == it;/itn.save = d.isave[savecount] == it \&\& d.isave[savecount + 1] != -424242;/|build fuzz|10|heap-buffer-overflow
past-run-state|src/harrier/frail_block.cpp|s/scur += s.loglik\[pos + k\];/scur += s.loglik[pos + k + 1];/|build fuzz|10|FAILED:.*fuzz-split
step-column-one|src/common/baseline_steps.h|s/o.ksistep\[itn.it - 1\]/o.ksistep[itn.it - 2]/|build fuzz|10|ksistep: element \(1, 1\) written
save-beyond-saves|src/common/baseline_steps.h|s/if (itn.save) o.tauchain\[itn.col\] = b.tau;/if (itn.save) o.tauchain[itn.col] = b.tau; else o.tauchain[itn.col + 1] = b.tau;/|build fuzz|10|tauchain|heap-buffer-overflow
no-return|src/common/priors.cpp|s/^double lpksiupdate(double ksi) {/double lpksiupdate(double ksi) {\n  if (ksi == 0.5) pause();/;s/^#include <cmath>/&\n#include <unistd.h>/|build fuzz|6|did not return within the time limit
undefined-conversion|src/kestrel/grid.cpp|/if (!(k >= -2147483648.0 && k <= 2147483647.0)) return 1;/d|build fuzz|6|runtime error
uninitialised-read|src/common/baseline_steps.h|s/^  b.tau = tau;$//|build valgrind|8|valgrind reports against the libraries
leak|src/common/storage.cpp|s/void give_back(void \*p) { std::free(p); }/void give_back(void *p) { (void)p; }/|build fuzz|6|LeakSanitizer: detected memory leaks
leak-valgrind|src/common/storage.cpp|s/void give_back(void \*p) { std::free(p); }/void give_back(void *p) { (void)p; }/|build valgrind|6|valgrind reports against the libraries
leak-growth|src/common/storage.cpp|s/void give_back(void \*p) { std::free(p); }/void give_back(void *p) { (void)p; }/|build growth|6|growth check FAILED
unknown-export|src/kestrel/kestrel.map|s/ standbasex_;//|build|6|disagree on the exports
LIST
}

# want NAME [SELECTED...]: true when nothing is selected or NAME is.
want() {
  n=$1
  shift
  [ $# -eq 0 ] && return 0
  for w in "$@"; do [ "$w" = "$n" ] && return 0; done
  return 1
}

faults | while IFS='|' read -r name file prog stages secs expect; do
  want "$name" "$@" || continue
  echo "$name" >> "$work/ran"
  copy=$work/$name
  mkdir -p "$copy"
  (cd "$src" && tar cf - --exclude=./.git --exclude='*.o' --exclude='*.so' \
      --exclude=./src/Makevars .) | (cd "$copy" && tar xf -)
  if [ ! -f "$copy/$file" ]; then
    echo "$name: the fault could not be planted: no $file (the code changed?)"
    echo 1 >> "$work/failures"
    continue
  fi
  cp "$copy/$file" "$copy/$file.orig"
  sed -e "$prog" "$copy/$file.orig" > "$copy/$file"
  if cmp -s "$copy/$file" "$copy/$file.orig"; then
    echo "$name: the fault could not be planted in $file (the code changed?)"
    echo 1 >> "$work/failures"
    continue
  fi
  rm "$copy/$file.orig"
  start=$(date +%s)
  FUZZ_SOURCE=$copy FUZZ_WORKDIR=$work/$name.work FUZZ_STAGES=$stages FUZZ_SECONDS=$secs \
    FUZZ_SEED=0x5e1f7e57 FUZZ_TIMEOUT=3 FUZZ_VALGRIND_SECONDS=$secs \
    FUZZ_MODES=$(case $name in guard-*) echo 1 ;; *) echo 01 ;; esac) \
    sh "$copy/tests/fuzz/run.sh" > "$copy/run.out" 2>&1
  rc=$?
  took=$(( $(date +%s) - start ))
  if [ $rc -ne 0 ] && grep -q -E "$expect" "$copy/run.out"; then
    case_line=$(sed -n '/^Cases that found something/{n;p;q;}' "$copy/run.out" | sed 's/^ *//')
    echo "$name: caught (${took} s)${case_line:+ by: $case_line}"
    [ "${FUZZ_KEEP:-0}" = 1 ] || rm -rf "$copy" "$work/$name.work"
  else
    echo "$name: NOT caught (exit $rc, ${took} s); see $copy/run.out"
    echo 1 >> "$work/failures"
  fi
done

if [ ! -s "$work/ran" ]; then
  echo "self-test FAILED: no fault was planted (unknown names: $*)"
  rm -rf "$work"
  exit 1
fi
if [ -s "$work/failures" ]; then
  echo "self-test FAILED: $(wc -l < "$work/failures") planted faults not caught"
  echo "copies kept in $work"
  exit 1
fi
echo "self-test passed: all $(wc -l < "$work/ran") planted faults were caught"
[ "${FUZZ_KEEP:-0}" = 1 ] || rm -rf "$work"
exit 0
