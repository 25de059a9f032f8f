#!/usr/bin/env bash
# Installs what the tests need, builds Velm and runs every test: a plain build,
# an AddressSanitizer+UndefinedBehaviorSanitizer build, a ThreadSanitizer build
# of the threaded tests, and the fuzz targets for a bounded time.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/install-deps.sh test

jobs=$(nproc)
fixtures="$here/build/fixtures"
mkdir -p "$fixtures"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Qt is not built with the thread sanitizer: its own threads (the raster
# painter fills large areas on a thread pool) synchronise in ways the sanitizer
# cannot see, so only accesses from our instrumented code are checked.
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1
fuzz_seconds=${VELM_FUZZ_SECONDS:-12}

configure() { # build-dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$here" -B "$here/$dir" -G Ninja -DVELM_FIXTURE_CACHE="$fixtures" "$@" >/dev/null
}

# The targets of the tests of a build folder (ctest arguments select them): a
# test may run a program of another name (a second run of it with other
# settings), and only names that are targets are kept. The bitmaps come too.
test_targets() { # build-dir, ctest args...
  local dir=$1; shift
  ctest --test-dir "$here/$dir" -N "$@" | awk '/Test +#[0-9]+:/ {print $3}' | { cat; echo velm_resources; } | sort -u |
    comm -12 - <(ninja -C "$here/$dir" -t targets all | sed 's/:.*//' | sort -u)
}

# Builds are what a run spends most on (CI may have two cores): the plain build
# carries no debug information and the sanitizer builds only line tables,
# which is all their reports need. The plain build is the program as
# scripts/run.sh builds it (the system's compiler); the sanitizer builds use
# clang, whose sanitizers are the reference ones and which compiles the test
# programs in about half the time.
sanitized=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1")
echo "== plain build ($(date +%T))"
configure build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"

echo "== sanitizer build (address, undefined) ($(date +%T))"
configure build-asan "${sanitized[@]}" -DVELM_SANITIZE=ON -DVELM_BUILD_BENCH=OFF
# Only what a test runs is built here (no program, tool or screenshot maker).
cmake --build build-asan -j "$jobs" --target $(test_targets build-asan)

echo "== thread sanitizer build ($(date +%T))"
configure build-tsan "${sanitized[@]}" -DVELM_TSAN=ON -DVELM_BUILD_BENCH=OFF
# Only the tests labelled "threads" run under this sanitizer: build just them.
tsan_targets=$(test_targets build-tsan -L threads | grep -vx velm_resources || true)
[ -n "$tsan_targets" ] && cmake --build build-tsan -j "$jobs" --target $tsan_targets

echo "== fuzz build ($(date +%T))"
configure build-fuzz "${sanitized[@]}" -DVELM_SANITIZE=ON -DVELM_FUZZ=ON -DVELM_BUILD_GUI=OFF -DVELM_BUILD_TESTS=OFF -DVELM_BUILD_BENCH=OFF
# The fuzz targets and the libraries they test, no tool.
cmake --build build-fuzz -j "$jobs" --target $(ninja -C build-fuzz -t targets all | sed -n 's/^\(fuzz_[a-z0-9_]*\):.*/\1/p' | sort -u)

echo "== tests under the thread sanitizer ($(date +%T))"
[ -n "$tsan_targets" ] && ctest --test-dir build-tsan -L threads -j "$jobs" --output-on-failure --timeout 900

if [ -d build-fuzz/tests/fuzz ]; then
  echo "== fuzzing, ${fuzz_seconds}s a target ($(date +%T))"
  # One fuzzer a processor at a time (each runs on one thread for its time);
  # a target that fails leaves its name in failed/, and its log is shown.
  failed="$here/build-fuzz/failed"
  rm -rf "$failed" && mkdir -p "$failed"
  fuzz() { # target
    local f=$1 name log
    name=$(basename "$f")
    log="$here/build-fuzz/$name.log"
    mkdir -p "$here/build-fuzz/corpus/$name"
    # No input may make one allocation of more than 256 MB (a table sized by
    # a header's word); the resident limit stays higher, as a long sanitized
    # run's resident size creeps past 256 MB with little memory live.
    "$f" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 -malloc_limit_mb=256 -print_final_stats=0 \
      "$here/build-fuzz/corpus/$name" > "$log" 2>&1 || touch "$failed/$name"
  }
  for f in build-fuzz/tests/fuzz/fuzz_*; do
    [ -f "$f" ] && [ -x "$f" ] || continue
    echo "-- $(basename "$f")"
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    fuzz "$f" &
  done
  wait
  for name in $(ls "$failed"); do
    echo "-- $name failed:"
    tail -50 "$here/build-fuzz/$name.log"
  done
  [ -z "$(ls "$failed")" ] || exit 1
fi

echo "== tests under the address and undefined-behaviour sanitizers ($(date +%T))"
ctest --test-dir build-asan -j "$jobs" --output-on-failure --timeout 900

echo "== tests ($(date +%T))"
ctest --test-dir build -j "$jobs" --output-on-failure --timeout 900
