#!/bin/sh
# Reliability checks of the two libraries: fuzzing under AddressSanitizer and
# UndefinedBehaviorSanitizer, a growth check over consecutive calls and a
# leak check under valgrind.  Everything is built in a temporary folder from
# the package sources; nothing is written to the source tree.
#
#   tests/fuzz/run.sh
#
# Stages, in order (FUZZ_STAGES picks some of them):
#   build     two sanitizer builds of kestrel.so and harrier.so: "asan", the
#             libraries as shipped, and "split", the same code with every
#             array of the samplers' run state in an allocation of its own
#             (split/common/storage.h), so that an index past one working
#             array is caught too; the driver; a check that the driver knows
#             every exported routine of both libraries
#   fuzz      the regression cases of tests/fuzz/seeds, then random cases for
#             FUZZ_SECONDS in all: the model and bridge routines and both
#             samplers on the asan build, the samplers on the split build;
#             leaks of the libraries are reported at exit
#   growth    the package installed into a private library, and 200
#             consecutive calls of each sampler and of each routine with
#             working storage in one R process (growth.R)
#   valgrind  a few calls under valgrind --leak-check=full (leaks.R), and the
#             plain driver under valgrind for FUZZ_VALGRIND_SECONDS, which
#             also sees reads of uninitialised memory; skipped with a message
#             when valgrind is not installed
#
# Environment:
#   FUZZ_SECONDS           total fuzzing time (default 90)
#   FUZZ_SEED              base seed of the random cases (default: the clock;
#                          the seed is printed, and every finding prints the
#                          line that replays it)
#   FUZZ_STAGES            stages to run (default "build fuzz growth valgrind")
#   FUZZ_VALGRIND_SECONDS  time of the driver under valgrind (default 20)
#   FUZZ_MODES             driver modes: 0 exact allocations, 1 guard bytes
#                          (default 01, the two in turn)
#   FUZZ_TIMEOUT           seconds a single call may take (default 60)
#   FUZZ_JOBS              parallel compile jobs (default: the processor count)
#   FUZZ_WORKDIR           build folder (default: a new temporary folder,
#                          removed at the end unless something was found or
#                          FUZZ_KEEP=1)
#   FUZZ_SOURCE            package source folder (default: two levels above
#                          this script)
#   R_HOME                 the R to use (default: `R RHOME`)
#
# Exit status: 0 when every stage that ran found nothing, 1 otherwise.  Cases
# that found something are listed at the end, ready to be added to
# tests/fuzz/seeds.

set -u

here=$(cd "$(dirname "$0")" && pwd)
src=${FUZZ_SOURCE:-$(cd "$here/../.." && pwd)}
fuzz=$src/tests/fuzz
seconds=${FUZZ_SECONDS:-90}
stages=${FUZZ_STAGES:-build fuzz growth valgrind}
vg_seconds=${FUZZ_VALGRIND_SECONDS:-20}
modes=${FUZZ_MODES:-01}
timeout=${FUZZ_TIMEOUT:-60}
jobs=${FUZZ_JOBS:-$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)}

if [ ! -f "$src/src/Makevars.in" ] || [ ! -f "$fuzz/driver.cpp" ]; then
  echo "run.sh: no package sources in $src" >&2
  exit 1
fi
if [ -z "${R_HOME:-}" ]; then
  R_HOME=$(R RHOME 2>/dev/null) || { echo "run.sh: R not found" >&2; exit 1; }
fi
export R_HOME
rbin=$R_HOME/bin/R
command -v g++ >/dev/null 2>&1 || { echo "run.sh: g++ not found" >&2; exit 1; }

if [ -n "${FUZZ_WORKDIR:-}" ]; then
  work=$FUZZ_WORKDIR
  mkdir -p "$work"
  keep=1
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/icfrail-fuzz.XXXXXX") || exit 1
  keep=${FUZZ_KEEP:-0}
fi

failed=""
found=$work/found-seeds
: > "$found"

finish() {
  echo
  if [ -s "$found" ]; then
    echo "Cases that found something (add them to tests/fuzz/seeds):"
    sed 's/^/  /' "$found"
  fi
  if [ -n "$failed" ]; then
    echo "FAILED:$failed"
    echo "logs and builds kept in $work"
    exit 1
  fi
  echo "all stages passed"
  [ "$keep" = 1 ] || rm -rf "$work"
  exit 0
}

wants() { case " $stages " in *" $1 "*) return 0 ;; *) return 1 ;; esac; }
now() { date +%s; }
stage_start() { t0=$(now); echo; echo "== $1"; }
stage_end() { echo "-- $1: $(( $(now) - t0 )) s"; }
fail() { failed="$failed $1"; }

san="-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all"
san_cxx="-g -O2 -fno-omit-frame-pointer -ffp-contract=off $san"

# Copies the library sources to $1 and builds them there; extra make
# arguments follow.
build_libs() {
  dest=$1
  shift
  rm -rf "$dest"
  mkdir -p "$dest"
  cp -R "$src/configure" "$src/src" "$dest/" || return 1
  rm -f "$dest"/src/*.o "$dest"/src/*/*.o "$dest"/src/*.so "$dest"/src/*/*.so \
        "$dest"/src/*/*.d "$dest"/src/Makevars
  (cd "$dest" && sh ./configure > configure.log 2>&1) || {
    cat "$dest/configure.log"; return 1; }
  (cd "$dest/src" && "$rbin" CMD make -j"$jobs" -f Makevars \
      -f "$R_HOME/etc/Makeconf" "$@" > ../make.log 2>&1) || {
    tail -40 "$dest/make.log"; return 1; }
  # The flags configure chose must survive the extra ones (make's own
  # variables among them are expanded in the log, so they are left out).
  pkgflags=$(sed -n 's/^PKG_CXXFLAGS *= *//p' "$dest/src/Makevars" |
             sed 's/ *\$([A-Za-z_]*)//g')
  grep -q -F -- "$pkgflags" "$dest/make.log" || {
    echo "build in $dest lost the package's flags ($pkgflags)"; return 1; }
}

r_cppflags=$("$rbin" CMD config --cppflags)
r_ldflags=$("$rbin" CMD config --ldflags 2>/dev/null) || r_ldflags=""

build_driver() {
  # $1 output, then compiler flags
  out=$1
  shift
  if [ -z "$r_ldflags" ]; then
    echo "R was built without its shared library; the driver cannot embed it"
    return 1
  fi
  g++ -std=gnu++17 "$@" -Wall -Wextra $r_cppflags "$fuzz/driver.cpp" -o "$out" \
      $r_ldflags -Wl,-rpath,"$R_HOME/lib" -ldl
}

# The exports of a library, R's registration hook aside.
exports_of() {
  nm -D --defined-only "$1" | awk '$2 ~ /^[TtWw]$/ { print $3 }' |
    grep -v '^R_init_' | sort
}

asan_env() {
  ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:allocator_may_return_null=0" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:abort_on_error=1" \
  LSAN_OPTIONS="suppressions=$fuzz/lsan.supp:print_suppressions=0" \
  "$@"
}

echo "icfrail reliability checks: sources $src, work folder $work"
echo "R_HOME $R_HOME; stages: $stages"

# ---------------------------------------------------------------------------
if wants build; then
  stage_start build
  ok=1
  build_libs "$work/asan" CXXFLAGS="$san_cxx" LDFLAGS="$san" || ok=0
  if [ $ok = 1 ]; then
    # The split build finds the stand-in storage header first.
    pkg_cpp=$(sed -n 's/^PKG_CPPFLAGS *= *//p' "$src/src/Makevars.in")
    build_libs "$work/split" CXXFLAGS="$san_cxx" LDFLAGS="$san" \
      PKG_CPPFLAGS="-I$fuzz/split $pkg_cpp -DICF_REAL_STORAGE_H=\"\\\"$work/split/src/common/storage.h\\\"\"" ||
      ok=0
  fi
  if [ $ok = 1 ]; then
    # The stand-in replaces the header only where it is named common/storage.h.
    if grep -rn '#include *"storage.h"' "$src/src" > /dev/null 2>&1; then
      echo "a source includes storage.h by another name; the split build would mix two Arenas"
      ok=0
    fi
    grep -q "fuzz/split" "$work/split/make.log" || { echo "split build without its header"; ok=0; }
  fi
  if [ $ok = 1 ]; then
    build_driver "$work/driver-asan" -g -O1 -fno-omit-frame-pointer $san || ok=0
  fi
  if [ $ok = 1 ] && wants valgrind; then
    build_driver "$work/driver-plain" -g -O1 || ok=0
  fi
  if [ $ok = 1 ]; then
    for lib in kestrel harrier; do
      exports_of "$work/asan/src/$lib.so" > "$work/exports-$lib"
      "$work/driver-asan" --list | awk -v l=$lib '$1 == l { print $2 }' | sort \
        > "$work/driven-$lib"
      if ! cmp -s "$work/exports-$lib" "$work/driven-$lib"; then
        echo "the driver and $lib.so disagree on the exports (< library, > driver):"
        diff "$work/exports-$lib" "$work/driven-$lib"
        ok=0
      else
        echo "$lib: driver covers all $(wc -l < "$work/exports-$lib") exports"
      fi
    done
  fi
  [ $ok = 1 ] || fail build
  stage_end build
fi

# ---------------------------------------------------------------------------
# One driver run: label, library folder, driver arguments.
drive() {
  label=$1
  libs=$2
  shift 2
  log=$work/fuzz-$label.log
  asan_env "$work/driver-asan" --kestrel "$libs/kestrel.so" --harrier "$libs/harrier.so" \
    --found "$found" --modes "$modes" --timeout "$timeout" "$@" > "$log" 2>&1
  rc=$?
  grep -E "^(replayed|fuzzing|ran|sampler cases|save lists|[0-9]+ findings)" "$log" |
    sed "s/^/  [$label] /"
  if [ $rc -ne 0 ]; then
    echo "  [$label] exit status $rc; the report:"
    grep -v -E "^(replayed|fuzzing|ran |sampler cases|save lists)" "$log" | head -60 |
      sed "s/^/    /"
    fail "fuzz-$label"
  fi
}

if wants fuzz; then
  stage_start fuzz
  if [ ! -x "$work/driver-asan" ]; then
    echo "no driver: the build stage did not run or failed"
    fail fuzz
  else
    seed=${FUZZ_SEED:-$(od -An -N8 -tx8 /dev/urandom 2>/dev/null | tr -d ' ')}
    [ -n "$seed" ] || seed=$(now)
    case $seed in 0x*|0X*) ;; *[!0-9]*) seed=0x$seed ;; esac
    echo "base seed $seed (FUZZ_SEED=$seed repeats this run)"
    s_routines=$(( seconds * 2 / 10 ))
    s_samplers=$(( seconds * 4 / 10 ))
    s_split=$(( seconds - s_routines - s_samplers ))
    drive routines "$work/asan/src" --seeds "$fuzz/seeds" --set routines \
      --seconds "$s_routines" --seed "$seed"
    drive samplers "$work/asan/src" --set samplers --seconds "$s_samplers" \
      --seed "$seed" --stream 1
    drive split "$work/split/src" --seeds "$fuzz/seeds" --set samplers \
      --seconds "$s_split" --seed "$seed" --stream 2
  fi
  stage_end fuzz
fi

# ---------------------------------------------------------------------------
# The package, built as R builds it, in a private library.
install_package() {
  [ -d "$work/lib/icfrail" ] && return 0
  rm -rf "$work/pkg" "$work/lib"
  mkdir -p "$work/pkg" "$work/lib"
  # The work folder may lie inside the sources; it is not copied.
  inner=""
  case $work/ in "$src"/*) inner="--exclude=./${work#"$src"/}" ;; esac
  (cd "$src" && tar cf - --exclude=./.git --exclude='*.o' --exclude='*.so' \
      --exclude=./src/Makevars $inner .) | (cd "$work/pkg" && tar xf -) || return 1
  MAKEFLAGS="-j$jobs" "$rbin" CMD INSTALL --no-test-load --library="$work/lib" \
    "$work/pkg" > "$work/install.log" 2>&1 || { tail -40 "$work/install.log"; return 1; }
}

if wants growth; then
  stage_start growth
  if install_package; then
    R_LIBS="$work/lib" FUZZ_DIR="$fuzz" "$R_HOME/bin/Rscript" "$fuzz/growth.R" || fail growth
  else
    echo "the package did not install"
    fail growth
  fi
  stage_end growth
fi

# ---------------------------------------------------------------------------
# Reads valgrind logs and prints the first errors or definite leaks whose
# stack passes through the libraries (their file names or their source
# files); exits 1 when there is one.
our_frames=$(cd "$src/src" && ls */*.cpp 2>/dev/null | sed 's|.*/||' | tr '\n' '|')
valgrind_verdict() {
  awk -v ours="(kestrel\\.so|harrier\\.so|${our_frames%|})" '
    function flush() {
      if (rec != "" && rec ~ ours && (rec ~ /definitely lost/ || rec !~ /lost in loss record/)) {
        if (++bad <= 5) print rec
        else if (bad == 6) print "(more reports in the log)"
      }
      rec = ""
    }
    /^==[0-9]+== *$/ { flush(); next }
    /^==[0-9]+== (HEAP SUMMARY|LEAK SUMMARY|ERROR SUMMARY|Memcheck|Copyright|Using|Command|Parent)/ { flush(); next }
    /^==[0-9]+== / { rec = rec $0 "\n" }
    END { flush(); exit bad > 0 }
  ' "$@"
}

if wants valgrind; then
  stage_start valgrind
  if ! command -v valgrind >/dev/null 2>&1; then
    echo "valgrind is not installed: leak check under valgrind skipped"
  elif ! install_package; then
    echo "the package did not install"
    fail valgrind
  else
    rm -f "$work"/valgrind-*.log
    R_LIBS="$work/lib" FUZZ_DIR="$fuzz" "$rbin" \
      -d "valgrind --leak-check=full --num-callers=40 --log-file=$work/valgrind-R.%p.log" \
      --vanilla -f "$fuzz/leaks.R" > "$work/valgrind-R.out" 2>&1 || {
        tail -20 "$work/valgrind-R.out"; fail valgrind; }
    grep -h "definitely lost:" "$work"/valgrind-R.*.log | head -1 | sed 's/^==[0-9]*== */  R process: /'
    valgrind_verdict "$work"/valgrind-R.*.log || {
      echo "valgrind reports against the libraries (R script)"; fail valgrind; }
    if [ -x "$work/driver-plain" ]; then
      valgrind --leak-check=full --num-callers=40 --log-file="$work/valgrind-driver.log" \
        "$work/driver-plain" --kestrel "$work/lib/icfrail/libs/kestrel.so" \
        --harrier "$work/lib/icfrail/libs/harrier.so" --seeds "$fuzz/seeds" \
        --found "$found" --timeout "$(( timeout * 20 ))" --seconds "$vg_seconds" > "$work/valgrind-driver.out" 2>&1 || {
          tail -20 "$work/valgrind-driver.out"; fail valgrind-driver; }
      grep -E "^(ran|[0-9]+ findings)" "$work/valgrind-driver.out" | cut -c1-100 | sed 's/^/  [driver] /'
      valgrind_verdict "$work/valgrind-driver.log" || {
        echo "valgrind reports against the libraries (driver)"; fail valgrind-driver; }
    fi
  fi
  stage_end valgrind
fi

finish
