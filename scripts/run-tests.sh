#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: every test
# under AddressSanitizer and UndefinedBehaviorSanitizer (that build, with
# warnings as errors, also runs the main job once), then the concurrency
# tests again under ThreadSanitizer, then every fuzz target (Clang build, one
# target a core at a time; see fuzz_seconds), then the ARM stage.
# A failed test, main job or fuzz target does not stop the command: the later
# stages still run, and the end lists what failed above one closing line over
# all stages. A failed build (sanitizer, ThreadSanitizer, ARM) ends it there.
# The benchmarks are not built here: the main command's release build
# (scripts/run-main.sh) compiles them, where they are meant to run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
bash "$root/scripts/setup.sh"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
# The compilers and linkers of every build here on huge pages where the
# kernel gives them on request: on a virtual machine each first touch of a
# 4 KiB page is a costly fault, and a compiler touches hundreds of
# megabytes (about half a large object's faults and a third of its system
# time go). Set for the builds only, not for the programs the tests run.
build_tunables=${GLIBC_TUNABLES:+$GLIBC_TUNABLES:}glibc.malloc.hugetlb=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
summary=$(mktemp)
failures=$(mktemp)
# Seconds since the previous call, for each stage's closing line.
stage_start=$SECONDS
took() { echo "-- $1: $((SECONDS - stage_start)) s"; stage_start=$SECONDS; }

# Runs ctest in a build dir, keeping its closing line for the summary and the
# names of its failed entries for the list at the end. Returns 0 when tests
# fail: the closing line counts them and the later stages still run.
# One entry more than there are cores: some entries mostly wait (forty
# daemon restarts, child processes, timers), and on two cores a waiting
# entry would otherwise hold half the machine (about 40 s less there).
run_ctest() {
  local dir=$1; shift
  local log line rc=0 where=${dir#"$root"/}
  log=$(mktemp)
  (cd "$dir" && ctest --output-on-failure -j "$((jobs + 1))" "$@") 2>&1 | tee "$log" || rc=$?
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+$' "$log" | tail -n 1 || true)
  if [ -n "$line" ]; then
    echo "$line" >> "$summary"
    # The failed entries' names, repeated at the end where a log's tail shows them.
    sed -n '/The following tests FAILED:/,$p' "$log" | grep -E '^[[:space:]]+[0-9]+ - ' |
      sed -E "s|^[[:space:]]+|  $where: |" >> "$failures" || true
  fi
  # A run that dies before its closing line (ctest itself crashed or was
  # killed) has no count to add: it counts as one failed entry, as does a
  # non-zero exit after every test passed, and a run that found no tests
  # (a label or a registration lost) unless the stage allows it.
  if [ -z "$line" ] && [ "$rc" -ne 0 ]; then
    echo "0 tests passed, 1 tests failed out of 1 ($where: ctest without its closing line)" >> "$summary"
    echo "  $where: ctest ended without its closing line (exit $rc)" >> "$failures"
  elif [ -z "$line" ] && [[ " $* " != *" --no-tests=ignore "* ]]; then
    echo "0 tests passed, 1 tests failed out of 1 ($where: no tests)" >> "$summary"
    echo "  $where: ctest found no tests" >> "$failures"
  elif [ -n "$line" ] && [ "$rc" -ne 0 ] && [[ $line == *" 0 tests failed "* ]]; then
    echo "0 tests passed, 1 tests failed out of 1 ($where: ctest exit $rc)" >> "$summary"
    echo "  $where: ctest exited $rc with no failed test" >> "$failures"
  fi
  rm -f "$log"
}

# The later stages' trees (ThreadSanitizer, fuzz, ARM) are configured and
# built one after the other in the background at idle priority: they get
# only the time the foreground leaves (a configure step's one busy core, a
# link, a test entry that waits), and each stage first waits for its tree.
# A background build's output is shown when its stage comes.
prebuilt=$(mktemp -d)
tsan="$root/build/tsan"
prebuild() {
  local name=$1; shift
  local rc=0
  "$@" > "$prebuilt/$name.log" 2>&1 || rc=$?
  echo "$rc" > "$prebuilt/$name.rc"
}
# While a stage waits on it, the chain is lifted back to the command's own
# priority, never above it: a caller who lowered the command's (nice, an
# idle class) keeps the builds there. A real-time class is not handed on.
own_nice=$(nice)
case $(chrt -p "$$" 2> /dev/null || true) in
  *SCHED_IDLE*) own_class=--idle ;;
  *SCHED_BATCH*) own_class=--batch ;;
  *) own_class=--other ;;
esac
set -m  # the chain gets a process group of its own, which an early exit stops
(
  # SCHED_IDLE where the kernel offers it, the lowest nice value otherwise.
  chrt --idle -p 0 "$BASHPID" > /dev/null 2>&1 || renice -n 19 -p "$BASHPID" > /dev/null 2>&1 || true
  export GLIBC_TUNABLES=$build_tunables
  prebuild tsan bash -c "[ -f '$tsan/build.ninja' ] ||
      cmake -S '$root' -B '$tsan' -G Ninja -DAVM_SANITIZE=thread -DAVM_BUILD_BENCH=OFF -DAVM_WERROR=ON
    cmake --build '$tsan' -j $jobs --target concurrency_tests"
  prebuild fuzz env BUILD_JOBS="$jobs" bash "$root/scripts/fuzz.sh" --build
  prebuild arm env JOBS="$jobs" bash "$root/scripts/build-arm.sh"
) < /dev/null &
prebuild_pid=$!
set +m
trap 'kill -- -"$prebuild_pid" 2> /dev/null || true; rm -f "$summary" "$failures"; rm -rf "$prebuilt"' EXIT
# Puts every process of the background chain (its first process and all
# that descend from it: ninja gives each compiler a process group of its
# own) at idle priority, or (normal) at the command's own. A process forked
# meanwhile takes its parent's, so the caller repeats it while it matters.
chain_priority() {
  local d p stat fields grew
  local -A parent=() in_chain=(["$prebuild_pid"]=1)
  for d in /proc/[0-9]*; do
    # The parent is the fourth field of /proc/PID/stat (the second after
    # the command's closing parenthesis).
    # A process may end after the listing. Braced: the shell reports a
    # failed open before the command's later redirections apply.
    { read -r stat < "$d/stat"; } 2> /dev/null || continue
    read -r -a fields <<< "${stat##*) }"
    parent[${d#/proc/}]=${fields[1]:-0}
  done
  grew=1
  while [ "$grew" = 1 ]; do
    grew=0
    for p in "${!parent[@]}"; do
      if [ -z "${in_chain[$p]:-}" ] && [ -n "${in_chain[${parent[$p]}]:-}" ]; then
        in_chain[$p]=1
        grew=1
      fi
    done
  done
  for p in "${!in_chain[@]}"; do
    if [ "$1" = idle ]; then
      chrt --idle -p 0 "$p" || renice -n 19 -p "$p"
    else
      chrt "$own_class" -p 0 "$p" && renice -n "$own_nice" -p "$p"
    fi
  done > /dev/null 2>&1 || true
}
# Waits for a background build and shows its output. While a stage waits on
# its tree, the chain runs at the command's priority: at idle priority on a busy
# machine (other work on the same cores) it would get no time at all, and
# the stage would wait on it for as long as that work runs. Once the tree
# is there, the rest of the chain goes back to idle priority. The stage
# then runs its build command again: nothing to do when the background
# build succeeded, and the error shown again in the stage when it failed.
await() {
  local n=0
  while [ ! -f "$prebuilt/$1.rc" ]; do
    if [ $((n % 5)) -eq 0 ]; then chain_priority normal; fi
    n=$((n + 1))
    sleep 0.2
  done
  if [ "$n" -gt 0 ]; then chain_priority idle; fi
  cat "$prebuilt/$1.log"
}

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
GLIBC_TUNABLES=$build_tunables \
  bash "$root/scripts/build.sh" "$root/build/asan" "address,undefined" -DAVM_WERROR=ON -DAVM_BUILD_BENCH=OFF
took "sanitizer build"
run_ctest "$root/build/asan"
took "sanitizer tests"

echo "== ThreadSanitizer (concurrency tests)"
await tsan
cmake --build "$tsan" -j "$jobs" --target concurrency_tests
took "thread sanitizer build"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest "$tsan" -L concurrency --no-tests=ignore
took "thread sanitizer tests"

echo "== Main job on the sanitizer build"
# One entry in the closing line; a failed main job lets the later stages run.
main_rc=0
bash "$root/scripts/main-job.sh" "$root/build/asan" || main_rc=$?
if [ "$main_rc" -eq 0 ]; then
  echo "1 tests passed, 0 tests failed out of 1 (main job)" >> "$summary"
else
  echo "0 tests passed, 1 tests failed out of 1 (main job)" >> "$summary"
  echo "  main job: scripts/main-job.sh failed (exit $main_rc)" >> "$failures"
fi
took "main job"

# Each fuzz target runs alone on a core: 20 s on 8 cores, 8 on 4 and 3 on
# two, never under 3 s. The inputs go through a memory file system
# (scripts/fuzz.sh), where a target runs more inputs in that time than on a
# disk (1.3 to 33 times as many, by target and run).
fuzz_seconds=$(( 20 * (jobs - 1) / 7 ))
[ "$fuzz_seconds" -lt 3 ] && fuzz_seconds=3
[ "$fuzz_seconds" -gt 20 ] && fuzz_seconds=20
echo "== Fuzz targets ($fuzz_seconds s each, $jobs at a time)"
await fuzz
fuzz_rc=0
fuzz_log=$(mktemp)
FUZZ_JOBS=$jobs bash "$root/scripts/fuzz.sh" "$fuzz_seconds" 2>&1 | tee "$fuzz_log" || fuzz_rc=$?
fuzz_sources=("$root"/fuzz/*_fuzz.cpp)
targets=${#fuzz_sources[@]}
fuzz_failed=$(grep -c '^fuzz: .* FAILED ' "$fuzz_log" || true)
grep '^fuzz: .* FAILED ' "$fuzz_log" | sed 's/^/  /' >> "$failures" || true
if [ "$fuzz_rc" -ne 0 ] && [ "$fuzz_failed" -eq 0 ]; then  # the build failed
  fuzz_failed=$targets
  echo "  fuzz: scripts/fuzz.sh failed (exit $fuzz_rc) before any target's result: all $targets counted failed" >> "$failures"
fi
echo "$((targets - fuzz_failed)) tests passed, $fuzz_failed tests failed out of $targets (fuzz targets)" >> "$summary"
rm -f "$fuzz_log"
took "fuzz build and runs"

echo "== ARM (aarch64 cross build, tests under qemu user-mode emulation)"
# The quick set; scripts/test-arm.sh --all runs every non-Qt test.
await arm
bash "$root/scripts/build-arm.sh"
took "arm64 cross build"
run_ctest "$root/build/arm64" -L arm_quick -LE slow
took "arm64 tests under emulation"

# One closing line over all stages (every test, fuzz target and the main job
# one entry), after the names of what failed; it comes last, and the command
# fails if any stage failed.
if [ -s "$failures" ]; then
  echo "failed:"
  cat "$failures"
fi
awk '{ for (i = 1; i <= NF; i++) { if ($i == "failed" && $(i+1) == "out") { f += $(i-2); t += $(i+3) } } }
     END { printf "all stages: %d passed, %d failed\n", t - f, f; exit f > 0 }' "$summary"
