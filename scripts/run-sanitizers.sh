#!/usr/bin/env bash
# The checks again under the sanitizers, each in a build tree of its own:
#   asan  build-asan: AddressSanitizer + UndefinedBehaviorSanitizer, leak
#         checking on; every test except the real-window (e2e) ones and the
#         Debian package, which builds an uninstrumented tree of its own
#   tsan  build-tsan: ThreadSanitizer; the thread checks (beeper, release
#         during a tone, wake-up storms)
#   fuzz  build-fuzz: the libFuzzer harness of the indicator (clang) for
#         FUZZ_SECONDS (60), then one for each parser of tolvar-view's input
#         (lines, MQTT payloads, panel files, source locators) for
#         FUZZ_PARSER_SECONDS (20) each
# With no argument: all three. Any finding fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
supp=$root/tests/sanitizers
jobs=${JOBS:-2}

export QT_QPA_PLATFORM=offscreen TOLVAR_MUTE=1
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$supp/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp

configure() {
  local dir=$1
  shift
  cmake -S "$root" -B "$root/$dir" -G Ninja "$@" >/dev/null
}

run_asan() {
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer (build-asan)"
  configure build-asan -DTOLVAR_SANITIZE=address
  cmake --build "$root/build-asan" -j"$jobs"
  (cd "$root/build-asan" && ctest --output-on-failure -j"$jobs" --timeout 900 -LE 'e2e|bench|package')
}

run_tsan() {
  echo "== ThreadSanitizer (build-tsan)"
  configure build-tsan -DTOLVAR_SANITIZE=thread
  local targets=(tolvar-reliability-tests tolvar-soak)
  # The unit checks of the beeper, when the configured tree has that program.
  if cmake --build "$root/build-tsan" --target help | grep -q '^beeper_tests:'; then targets+=(beeper_tests); fi
  cmake --build "$root/build-tsan" -j"$jobs" --target "${targets[@]}"
  (cd "$root/build-tsan" && ctest --output-on-failure --timeout 900 -L threads)
  if [[ " ${targets[*]} " == *" beeper_tests "* ]]; then
    (cd "$root/build-tsan" && ctest --output-on-failure --timeout 900 -R '^(Beeper|BeepOrNot)')
  fi
}

# One fuzzer for `seconds`, from its committed seeds; new inputs go to the
# build tree, failing ones to build-fuzz/artifacts/NAME/.
fuzz_one() {
  local name=$1 seeds=$2 seconds=$3
  shift 3
  local work=$root/build-fuzz/corpus-$name artifacts=$root/build-fuzz/artifacts/$name/
  mkdir -p "$work" "$artifacts"
  local log=$root/build-fuzz/fuzz-$name.log status=0
  echo "-- $name: $seconds s from fuzz/$seeds"
  "$root/build-fuzz/fuzz/$name" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts" \
    "$@" "$work" "$root/fuzz/$seeds" >"$log" 2>&1 || status=$?
  # The progress lines stay in the log; the rest is shown.
  grep -v 'propagateSizeHints' "$log" | grep -E -v '^#[0-9]+\s+(NEW|REDUCE|pulse)' || true
  if ((status != 0)); then
    echo "fuzz: $name FAILED (status $status), inputs kept in $artifacts"
    return 1
  fi
}

run_fuzz() {
  local seconds=${FUZZ_SECONDS:-60} parser_seconds=${FUZZ_PARSER_SECONDS:-20}
  local parsers=(lines payload panel locator)
  echo "== libFuzzer: the indicator $seconds s, each parser of tolvar-view $parser_seconds s (build-fuzz)"
  CXX=${FUZZ_CXX:-clang++} configure build-fuzz -DTOLVAR_FUZZ=ON -DBUILD_TESTING=OFF
  cmake --build "$root/build-fuzz" -j"$jobs" --target tolvar-fuzz "${parsers[@]/#/tolvar-fuzz-}"
  local failed=0
  # -len_control=0: inputs may grow to -max_len at once instead of a few
  # bytes at a time, so long sequences of operations are tried from the start.
  fuzz_one tolvar-fuzz corpus "$seconds" -timeout=20 -rss_limit_mb=4096 -max_len=4096 -len_control=0 || failed=1
  # The parsers: lines, payloads, panel files and locators of up to 16 KiB; a
  # few seconds on one of them is a hang.
  for p in "${parsers[@]}"; do
    fuzz_one "tolvar-fuzz-$p" "corpus-$p" "$parser_seconds" -timeout=5 -rss_limit_mb=2048 -max_len=16384 || failed=1
  done
  if ((failed)); then return 1; fi
  echo "fuzz: passed"
}

case ${1:-all} in
  asan) run_asan ;;
  tsan) run_tsan ;;
  fuzz) run_fuzz ;;
  all)
    start=$SECONDS
    run_asan
    run_tsan
    run_fuzz
    echo "sanitizer runs: $((SECONDS - start)) s"
    ;;
  *) echo "usage: $0 [asan|tsan|fuzz|all]" >&2; exit 2 ;;
esac
