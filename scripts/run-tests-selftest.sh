#!/usr/bin/env bash
# run-tests-selftest.sh: runs scripts/run-tests.sh as it stands on a small
# throwaway tree in which everything heavy is a stub: the tree's scripts/
# holds a copy of the real run-tests.sh beside stand-ins for setup.sh,
# build.sh, build-arm.sh, main-job.sh and fuzz.sh, and a fake cmake and ctest
# come first on PATH. Each case sets what each stage does (tests pass or
# fail, ctest finds no tests, is killed, or exits non-zero after a clean run,
# the main job or a fuzz target fails, a build fails) and checks which stages
# ran, the list of what failed, the closing line and the exit status; three
# cases start it at a lowered priority and check the one the waiting
# background chain is lifted to; two more check that a process new in the
# chain is lifted within a second of the command's clock (its sleeps, which
# a stub logs) and that the chain is put back at idle after each wait; one
# more that a build's great-grandchild, which a single pass over the
# processes meets before its parent, is lifted and put back.
# The stubs' bodies are quoted here and expanded when they run.
# shellcheck disable=SC2016
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
t=$(mktemp -d); trap 'rm -rf "$t"' EXIT
tree=$t/tree
mkdir -p "$tree/scripts" "$tree/fuzz" "$tree/build/asan" "$tree/build/tsan" "$tree/build/arm64" "$t/bin" "$t/clock"
cp "$here/run-tests.sh" "$tree/scripts/"
touch "$tree/fuzz/a_fuzz.cpp" "$tree/fuzz/b_fuzz.cpp" "$tree/fuzz/c_fuzz.cpp" "$tree/build/tsan/build.ninja"

# Every stub logs its call to $STUB_CALLS and does what $STUB_CASE/<what>
# says (default: pass).
common='echo "${0##*/} $*" >> "$STUB_CALLS"
mode() { if [ -f "$STUB_CASE/$1" ]; then echo "$(< "$STUB_CASE/$1")"; else echo pass; fi; }'
stub() {
  printf '#!/usr/bin/env bash\n%s\n%s\n' "$common" "$2" > "$1"
  chmod +x "$1"
}
# deep-chain, started in the background by a build stub, makes that stub's
# great-grandchild (this script, a subshell, a long sleep) and logs it
# ("deep PID"): one that a single pass over a map of every process, made as
# the command makes its map, meets before its parent (that pass would leave
# it out; the command's passes go on until the chain stops growing). It
# tries new sleeps until one is met first, up to 200 ("deep none").
cat > "$t/bin/deep-chain" << 'DEEP'
#!/usr/bin/env bash
met_first() {
  local d p
  local -A probe=()
  for d in /proc/[0-9]*; do probe[${d#/proc/}]=1; done
  for p in "${!probe[@]}"; do
    [ "$p" = "$1" ] && return 0
    [ "$p" = "$2" ] && return 1
  done
  return 1
}
(
  for _ in $(seq 200); do
    "$REAL_SLEEP" 60 < /dev/null > /dev/null 2>&1 &
    if met_first "$!" "$BASHPID"; then
      echo "deep $!" >> "$STUB_CALLS"
      wait
      exit 0
    fi
    kill "$!"
    wait "$!" 2> /dev/null
  done
  echo "deep none" >> "$STUB_CALLS"
) &
wait
DEEP
chmod +x "$t/bin/deep-chain"
# deep_until N PATTERN (in a stub): starts deep-chain, waits (10 s at most)
# for the Nth "deep" line and then for a call naming that process (PATTERN,
# where @ stands for its pid), then ends the process and its chain.
deep_until='
deep_until() {
  local c=none
  deep-chain &
  for _ in $(seq 1000); do
    if [ "$(grep -c "^deep " "$STUB_CALLS")" -ge "$1" ]; then
      c=$(sed -n "s/^deep //p" "$STUB_CALLS" | tail -n 1)
      break
    fi
    "$REAL_SLEEP" 0.01
  done
  for _ in $(seq 1000); do
    if [ "$c" = none ] || grep -qE "^${2//@/$c}\$" "$STUB_CALLS"; then break; fi
    "$REAL_SLEEP" 0.01
  done
  [ "$c" = none ] || kill "$c"
  wait
}'
stub "$tree/scripts/setup.sh" 'echo "setup: all packages present"'
stub "$tree/scripts/build.sh" '[ "$(mode build)" = pass ] || { echo "ninja: build stopped: subcommand failed."; exit 1; }'
# With prebuild=until-lifted, the fuzz and ARM background builds last until
# the chain has been lifted once the stage before theirs has run (each stage
# then waits for its tree).
stub "$tree/scripts/build-arm.sh" '
if [ "$(mode prebuild)" = until-lifted ]; then
  until sed -n "/^fuzz\.sh [0-9]/,\$p" "$STUB_CALLS" | grep -q "^renice "; do "$REAL_SLEEP" 0.005; done
fi
[ "$(mode build-arm)" = pass ] || { echo "ninja: build stopped: subcommand failed."; exit 1; }'
stub "$tree/scripts/main-job.sh" '[ "$(mode main)" = pass ] || { echo "avmhost views: cam1_undist1.bmp missing"; exit 3; }'
stub "$tree/scripts/fuzz.sh" "$deep_until"'
if [ "$1" = --build ] && [ "$(mode prebuild)" = deep ]; then deep_until 2 "chrt --idle -p 0 @"; fi
if [ "$1" = --build ] && [ "$(mode prebuild)" = until-lifted ]; then
  until sed -n "/^ctest-in tsan /,\$p" "$STUB_CALLS" | grep -q "^renice "; do "$REAL_SLEEP" 0.005; done
fi
if [ "$(mode fuzz)" = build-fails ]; then echo "ninja: build stopped: subcommand failed."; exit 1; fi
[ "$1" = --build ] && exit 0
echo "fuzz: a_fuzz ok, runs/peak-MB: 900 40, cov: 10 ft: 20"
if [ "$(mode fuzz)" = b-fails ]; then
  echo "fuzz: b_fuzz FAILED (exit 1), see /f/b_fuzz/log.txt"
  echo "  ==1==ERROR: AddressSanitizer: heap-buffer-overflow"
else
  echo "fuzz: b_fuzz ok, runs/peak-MB: 900 40, cov: 10 ft: 20"
fi
echo "fuzz: c_fuzz ok, runs/peak-MB: 900 40, cov: 10 ft: 20"
[ "$(mode fuzz)" = pass ] || { echo "fuzz: findings (reproducers under /f)"; exit 1; }
echo "fuzz: all 3 targets clean for ${1}s each"'
# cmake builds only the ThreadSanitizer tree here (the background build and
# the stage's own): "build-tsan" fails both, or ("until-lifted") lasts until
# the chain has been lifted while the stage waits, making and ending short
# processes meanwhile, which come and go while the lift looks through /proc;
# or ("new-process"), once a lift is over and the command sleeps, starts a
# process ("new PID") and lasts until that one is lifted, or until the
# command has slept 3 s of its clock without lifting it; or ("deep"), the
# first time, makes a great-grandchild (deep-chain) and lasts until that one
# is lifted.
stub "$t/bin/cmake" "$deep_until"'
case " $* " in
  *" --build "*/build/tsan" "*)
    case $(mode build-tsan) in
      pass) ;;
      until-lifted)
        until grep -q "^renice " "$STUB_CALLS"; do "$REAL_SLEEP" 0.002 & "$REAL_SLEEP" 0.001; done
        wait ;;
      deep) grep -q "^deep " "$STUB_CALLS" || deep_until 1 "renice .* -p @" ;;
      new-process)
        grep -q "^new " "$STUB_CALLS" && exit 0
        until sed -n "/^renice /,\$p" "$STUB_CALLS" | grep -q "^sleep "; do "$REAL_SLEEP" 0.005; done
        "$REAL_SLEEP" 60 < /dev/null > /dev/null 2>&1 &
        echo "new $!" >> "$STUB_CALLS"
        until grep -qE "^renice .* -p $!\$" "$STUB_CALLS" ||
              [ "$(sed -n "/^new /,\$p" "$STUB_CALLS" | grep -c "^sleep ")" -ge 15 ]; do
          "$REAL_SLEEP" 0.005
        done
        kill $!; wait ;;
      *) echo "ninja: build stopped: subcommand failed."; exit 1 ;;
    esac ;;
esac'
# The background builds keep the priority of the test: at idle priority they
# would wait for every other process of a busy machine. Their calls are
# logged, and change nothing; asked for a process's class, chrt answers that
# process's own, as the kernel holds it (the policy, field 41 of its stat).
stub "$t/bin/chrt" '
if [ "$1" = -p ]; then
  read -r stat < "/proc/$2/stat" || exit 1
  read -r -a fields <<< "${stat##*) }"
  case ${fields[38]} in
    0) policy=SCHED_OTHER ;; 1) policy=SCHED_FIFO ;; 2) policy=SCHED_RR ;;
    3) policy=SCHED_BATCH ;; 5) policy=SCHED_IDLE ;; *) policy=SCHED_DEADLINE ;;
  esac
  echo "pid $2'"'"'s current scheduling policy: $policy"
  echo "pid $2'"'"'s current scheduling priority: 0"
fi'
stub "$t/bin/renice" ':'
# The command's clock, on PATH for the case that counts it: each sleep it
# asks for is logged ("sleep 0.2"). With
# build-tsan=new-process, the first sleep after a lift lasts until the chain
# has made its new process: the process comes at a known point of the
# command's wait, just after a lift. With build-tsan=deep, the sleep after
# the lift of the first deep process lasts until the next build (the fuzz
# tree's) has made its own: the put-back at the wait's end meets it.
stub "$t/clock/sleep" '
if [ "$(mode build-tsan)" = new-process ] && grep -q "^renice " "$STUB_CALLS"; then
  for _ in $(seq 6000); do grep -q "^new " "$STUB_CALLS" && break; "$REAL_SLEEP" 0.01; done
fi
if [ "$(mode build-tsan)" = deep ] && [ "$(grep -c "^deep " "$STUB_CALLS")" = 1 ] &&
   grep -qE "^renice .* -p $(sed -n "s/^deep //p" "$STUB_CALLS")\$" "$STUB_CALLS"; then
  for _ in $(seq 1000); do [ "$(grep -c "^deep " "$STUB_CALLS")" -ge 2 ] && break; "$REAL_SLEEP" 0.01; done
fi
exec "$REAL_SLEEP" "$@"'
# ctest's mode, per build dir: "pass N", "fail F N" (the first F of N fail),
# "none", "killed", "exit-after-pass N".
stub "$t/bin/ctest" '
where=${PWD##*/}
echo "ctest-in $where $*" >> "$STUB_CALLS"
read -r how a b < <(mode "ctest-$where")
echo "Test project $PWD"
case $how in
  pass | exit-after-pass)
    printf "\n100%% tests passed, 0 tests failed out of %d\n\nTotal Test time (real) =   0.01 sec\n" "${a:-1}"
    [ "$how" = pass ] || exit 1 ;;
  fail)
    printf "\n%d%% tests passed, %d tests failed out of %d\n\n" $(( (b - a) * 100 / b )) "$a" "$b"
    printf "Total Test time (real) =   0.01 sec\n\nThe following tests FAILED:\n"
    for i in $(seq "$a"); do printf "\t%3d - %s_test%d (Failed)\n" "$i" "$where" "$i"; done
    echo "Errors while running CTest"
    exit 8 ;;
  none) echo "No tests were found!!!" ;;
  killed) echo "    Start 1: ${where}_test1"; kill -KILL $$ ;;
esac'

fail=0
name=
# The command's priority as its caller set it (a case may lower it): set on
# the command's own process, its parent (timeout) keeping the test's.
launch=()
real_chrt=$(command -v chrt)
REAL_SLEEP=$(command -v sleep)
export REAL_SLEEP
# This test's own class (it may itself run lowered), as the chrt stub says.
own_class=$(STUB_CALLS=/dev/null "$t/bin/chrt" -p "$$" | sed -n '1s/.*: SCHED_//p' | tr '[:upper:]' '[:lower:]')
# run_case NAME WHAT=MODE...: runs the command with each stub WHAT (a
# script, or ctest-<build dir>) in MODE and the rest passing.
run_case() {
  name=$1; shift
  rm -rf "$t/case"; mkdir "$t/case"; : > "$t/calls"
  local kv
  for kv in "$@"; do echo "${kv#*=}" > "$t/case/${kv%%=*}"; done
  rc=0
  (cd "$t" && PATH="${clock:-}$t/bin:$PATH" STUB_CASE="$t/case" STUB_CALLS="$t/calls" \
     timeout 60 "${launch[@]}" bash "$tree/scripts/run-tests.sh") < /dev/null > "$t/out" 2>&1 || rc=$?
}
bad() {
  echo "$name: $1"
  sed 's/^/    | /' "$t/out"
  fail=1
}
# ends FAILED-LIST CLOSING-LINE: the command's last lines are "failed:" and
# the list (none when the list is empty), then the closing line; it exits 0
# exactly when nothing failed.
ends() {
  local want_list=$1 want_line=$2 list
  [ "$(tail -n 1 "$t/out")" = "$want_line" ] || bad "closing line is not \"$want_line\""
  list=$(sed -n '/^failed:$/,$p' "$t/out" | sed '$d')
  if [ -n "$want_list" ]; then want_list=$(printf 'failed:\n%s' "$want_list"); fi
  [ "$list" = "$want_list" ] || bad "failed list is not: $want_list"
  if [[ $want_line == *" 0 failed" ]]; then
    [ "$rc" -eq 0 ] || bad "exit $rc with nothing failed"
  else
    [ "$rc" -ne 0 ] || bad "exit 0 with failures"
  fi
}
# ran PATTERN / not_ran PATTERN: a stub call (extended regex) was / was not made.
ran() { grep -qE "^$1" "$t/calls" || bad "no call \"$1\""; }
not_ran() { if grep -qE "^$1" "$t/calls"; then bad "call \"$1\" after a failed build"; fi; }
every_stage_ran() {
  ran 'build.sh .*/build/asan'; ran 'ctest-in asan '; ran 'ctest-in tsan .*-L concurrency'
  ran 'main-job.sh .*/build/asan'; ran 'fuzz.sh [0-9]+$'; ran 'ctest-in arm64 .*-L arm_quick'
}

run_case "all passing" ctest-asan="pass 5" ctest-tsan="pass 2" ctest-arm64="pass 4"
every_stage_ran
ends "" "all stages: 15 passed, 0 failed"

# One failure in every stage; each stage's entries follow the earlier ones.
run_case "a failure in each stage" ctest-asan="fail 1 3" ctest-tsan=killed main=fails fuzz=b-fails ctest-arm64=none
every_stage_ran
ends "  build/asan: 1 - asan_test1 (Failed)
  build/tsan: ctest ended without its closing line (exit 137)
  main job: scripts/main-job.sh failed (exit 3)
  fuzz: b_fuzz FAILED (exit 1), see /f/b_fuzz/log.txt
  build/arm64: ctest found no tests" "all stages: 4 passed, 5 failed"

run_case "failed tests in two stages" ctest-asan="fail 2 6" ctest-tsan="pass 2" ctest-arm64="fail 1 4"
every_stage_ran
ends "  build/asan: 1 - asan_test1 (Failed)
  build/asan: 2 - asan_test2 (Failed)
  build/arm64: 1 - arm64_test1 (Failed)" "all stages: 13 passed, 3 failed"

# No tests is a failure, except in the ThreadSanitizer stage.
run_case "a stage without tests" ctest-asan=none ctest-tsan=none ctest-arm64="pass 4"
every_stage_ran
ends "  build/asan: ctest found no tests" "all stages: 8 passed, 1 failed"

# A killed ctest is a failure even where an empty run is allowed.
run_case "a killed ctest" ctest-asan="pass 5" ctest-tsan=killed ctest-arm64="pass 4"
every_stage_ran
ends "  build/tsan: ctest ended without its closing line (exit 137)" "all stages: 13 passed, 1 failed"

# A failed fuzz build counts every target failed, and the ARM stage still runs.
run_case "the fuzz build fails" ctest-asan="pass 5" ctest-tsan="pass 2" main=fails fuzz=build-fails \
  ctest-arm64="exit-after-pass 4"
every_stage_ran
ends "  main job: scripts/main-job.sh failed (exit 3)
  fuzz: scripts/fuzz.sh failed (exit 1) before any target's result: all 3 counted failed
  build/arm64: ctest exited 1 with no failed test" "all stages: 11 passed, 5 failed"

# A failed sanitizer, ThreadSanitizer or ARM build ends the command there,
# failing.
run_case "the sanitizer build fails" build=fails
[ "$rc" -ne 0 ] || bad "exit 0 after a failed build"
not_ran 'ctest'; not_ran 'main-job.sh'
if grep -q '^all stages:' "$t/out"; then bad "closing line after a failed build"; fi

run_case "the ThreadSanitizer build fails" build-tsan=fails ctest-asan="pass 5"
[ "$rc" -ne 0 ] || bad "exit 0 after a failed build"
ran 'ctest-in asan '; ran 'cmake --build .*/build/tsan .*--target concurrency_tests'
not_ran 'ctest-in tsan'; not_ran 'main-job.sh'; not_ran 'fuzz.sh [0-9]+$'; not_ran 'ctest-in arm64'
if grep -q '^all stages:' "$t/out"; then bad "closing line after a failed build"; fi
grep -q '^ninja: build stopped' "$t/out" || bad "the build's error not shown"

run_case "the ARM build fails" build-arm=fails ctest-asan="pass 5" ctest-tsan="pass 2"
[ "$rc" -ne 0 ] || bad "exit 0 after a failed build"
ran 'fuzz.sh [0-9]+$'; not_ran 'ctest-in arm64'
if grep -q '^all stages:' "$t/out"; then bad "closing line after a failed build"; fi

# While a stage waits, the chain is lifted back to the command's own nice
# value and class, never above them; a process that ends while the lift looks
# through /proc leaves no line.
own_nice=$(nice)
launch=(nice -n 10)
lowered=$("${launch[@]}" nice)
run_case "the chain lifted while the command runs at nice +10" build-tsan=until-lifted \
  ctest-asan="pass 5" ctest-tsan="pass 2" ctest-arm64="pass 4"
launch=()
ends "" "all stages: 15 passed, 0 failed"
ran "chrt --$own_class -p 0 "; ran "renice -n $lowered -p "
if grep -E '^renice ' "$t/calls" | grep -vqE "^renice -n $lowered -p [0-9]+$"; then
  bad "the chain lifted to another nice value than $lowered: $(grep -E '^renice ' "$t/calls" | sort -u | head -n 3)"
fi
if grep -q '/proc/' "$t/out"; then bad "a line about /proc"; fi

# A class the caller lowered the command to is the chain's when lifted:
# read from the command's own process (not its caller's), idle or batch kept.
for class in idle batch; do
  if ! "$real_chrt" "--$class" 0 true 2> /dev/null; then
    echo "the $class class: not taken here (a caller that may not leave its own), not checked"
    continue
  fi
  launch=("$real_chrt" "--$class" 0)
  run_case "the chain lifted while the command runs at $class class" build-tsan=until-lifted \
    ctest-asan="pass 5" ctest-tsan="pass 2" ctest-arm64="pass 4"
  launch=()
  ends "" "all stages: 15 passed, 0 failed"
  ran "chrt --$class -p 0 "; ran "renice -n $own_nice -p "
  if grep -E '^chrt --[a-z]+ -p ' "$t/calls" | grep -vqE "^chrt --(idle|$class) -p 0 [0-9]+$"; then
    bad "the chain lifted out of the $class class: $(grep -E '^chrt --' "$t/calls" | sort -u | head -n 3)"
  fi
  if grep -q '/proc/' "$t/out"; then bad "a line about /proc"; fi
done

# A process that appears in the chain while a stage waits is lifted within
# about a second of the command's clock: the product's next lift, not only
# the one at the start of the wait. The process comes just after a lift; the
# command's sleeps (each logged as asked for) are counted until the lift
# that names it.
clock="$t/clock:"
run_case "a new process in the chain lifted while a stage waits" build-tsan=new-process \
  ctest-asan="pass 5" ctest-tsan="pass 2" ctest-arm64="pass 4"
clock=
ends "" "all stages: 15 passed, 0 failed"
new_pid=$(sed -n 's/^new //p' "$t/calls")
if [ -z "$new_pid" ]; then
  bad "the chain made no new process while the stage waited"
elif ! grep -qE "^renice .* -p $new_pid\$" "$t/calls"; then
  bad "the new process $new_pid was never lifted"
else
  slept=$(sed -n "/^new /,/^renice .* -p $new_pid\$/p" "$t/calls" | awk '$1 == "sleep" { s += $2 } END { print s + 0 }')
  awk -v s="$slept" 'BEGIN { exit !(s <= 1.0) }' || bad "the new process lifted after $slept s of waiting"
fi

# After every wait the chain is put back at idle, before the stage goes on:
# the ThreadSanitizer, fuzz and ARM stages each wait here (each background
# build lasts until the chain is lifted once its stage has come), and in
# each wait's part of the log an idle call naming the chain's first process
# comes after the wait's last lift.
run_case "the chain put back at idle after each wait" build-tsan=until-lifted prebuild=until-lifted \
  ctest-asan="pass 5" ctest-tsan="pass 2" ctest-arm64="pass 4"
ends "" "all stages: 15 passed, 0 failed"
# The chain's first process: the one every lift names.
chain=$(awk '$1 == "renice" { n[$NF]++ } END { for (p in n) if (n[p] > m) { m = n[p]; q = p } print q }' "$t/calls")
awk -v chain="$chain" '
  /^ctest-in tsan / || /^fuzz\.sh [0-9]+$/ || /^ctest-in arm64 / {
    stage = ++waits
    if (!lifted) { print "stage " stage ": no lift while it waited"; bad = 1 }
    else if (!back) { print "stage " stage ": the chain not put back at idle after its wait"; bad = 1 }
    lifted = back = 0; next
  }
  $1 == "renice" { lifted = 1; back = 0; next }
  $0 ~ "^chrt --idle -p 0 " chain "$" && lifted { back = 1 }
  END { if (waits != 3) { print waits + 0 " stages seen, not 3"; bad = 1 } exit bad }' "$t/calls" > "$t/waits" ||
  bad "$(cat "$t/waits")"

# The deepest processes of a waiting stage's build are lifted and put back:
# the ThreadSanitizer build's great-grandchild, met before its parent in a
# pass over the processes, is lifted while the stage waits; the fuzz build's
# one, made just before that wait ends, is put back at idle when it ends.
clock="$t/clock:"
run_case "a build's great-grandchildren lifted and put back" build-tsan=deep prebuild=deep \
  ctest-asan="pass 5" ctest-tsan="pass 2" ctest-arm64="pass 4"
clock=
ends "" "all stages: 15 passed, 0 failed"
mapfile -t deep < <(sed -n 's/^deep //p' "$t/calls")
if [ "${#deep[@]}" -ne 2 ] || [[ " ${deep[*]} " == *" none "* ]]; then
  bad "the builds made no great-grandchild met before its parent (deep: ${deep[*]:-})"
else
  grep -qE "^renice .* -p ${deep[0]}\$" "$t/calls" ||
    bad "the waiting build's great-grandchild ${deep[0]} was never lifted"
  grep -qE "^chrt --idle -p 0 ${deep[1]}\$" "$t/calls" ||
    bad "the build's great-grandchild ${deep[1]} was not put back at idle when the wait ended"
fi

[ "$fail" -eq 0 ] && echo "run-tests.sh: every case as expected"
exit "$fail"
