#!/usr/bin/env bash
# The test suite once more with both libraries (and the test probes) built
# with AddressSanitizer and UndefinedBehaviorSanitizer.  R itself is not
# instrumented: the sanitizer runtimes are preloaded into it, with leak
# detection off (R does not free everything at exit).  Any sanitizer report
# fails the run: UBSan halts on its first error, ASan always does, and the
# log is searched for reports from child processes as well.
#
#   ICFRAIL_SAN_DIR   working folder (default: a new temporary folder,
#                     removed at the end)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flags="-fsanitize=address,undefined -fno-omit-frame-pointer"

if [ -n "${ICFRAIL_SAN_DIR:-}" ]; then
  work="$ICFRAIL_SAN_DIR"
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/icfrail-san.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi

# The runtimes of the compiler that R builds packages with.
cxx=$(R CMD config CXX | awk '{print $1}')
asan=$("$cxx" -print-file-name=libasan.so)
ubsan=$("$cxx" -print-file-name=libubsan.so)
for f in "$asan" "$ubsan"; do
  if [ ! -e "$f" ]; then
    echo "sanitize: $cxx has no runtime $f" >&2
    exit 1
  fi
done

# A private copy of the sources, so that the build leaves nothing in the
# checkout, and a private library to install into.
rm -rf "$work/pkg" "$work/lib"
mkdir -p "$work/pkg" "$work/lib"
tar -C "$root" --exclude=.git --exclude='*.Rcheck' -cf - . | tar -C "$work/pkg" -xf -
(cd "$work/pkg" && sh ./cleanup)
cat > "$work/Makevars" <<MK
CXXFLAGS += $flags
LDFLAGS += $flags
MK
echo "sanitize: building with $flags"
if ! MAKEFLAGS="-j$(nproc 2>/dev/null || echo 2)" \
     R_MAKEVARS_USER="$work/Makevars" R CMD INSTALL --no-test-load \
     -l "$work/lib" "$work/pkg" > "$work/install.log" 2>&1; then
  cat "$work/install.log"
  exit 1
fi
tail -n 1 "$work/install.log"
# grep reads the whole list (no -q): a grep that stopped at the first match
# could end nm with SIGPIPE, which pipefail would report as no match.
for lib in kestrel harrier; do
  so="$work/lib/icfrail/libs/$lib.so"
  if ! nm -D --undefined-only "$so" | grep __asan_ > /dev/null; then
    echo "sanitize: $so is not instrumented" >&2
    exit 1
  fi
done

log="$work/tests.log"
set +e
LD_PRELOAD="$asan $ubsan" \
ASAN_OPTIONS=detect_leaks=0 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
ICFRAIL_PROBE_FLAGS="$flags" \
ICFRAIL_SANITIZED=true \
ICFRAIL_LIB="$work/lib" \
ICFRAIL_SUMMARY="" \
  bash "$root/tests/run-suite.sh" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e

if grep -En 'ERROR: AddressSanitizer|runtime error:|SUMMARY: (Address|UndefinedBehavior)Sanitizer' "$log" > "$work/reports"; then
  echo "sanitize: sanitizer reports found:" >&2
  cat "$work/reports" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "sanitize: the test suite failed under the sanitizers (status $status)" >&2
  exit "$status"
fi
echo "sanitize: no sanitizer report"
