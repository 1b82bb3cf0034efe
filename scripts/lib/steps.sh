# Sourced by the scripts: one short line per step, the step's own output kept
# in a log that is printed only when the step fails.

jobs=${KORVA_JOBS:-$(nproc)}

# children_cpu <var>: sets <var> to the CPU seconds (user and system) of this
# shell's finished children. times must run in this shell itself: in a pipe or
# a command substitution it sees none of them.
children_cpu() {
  local f
  f=$(mktemp)
  times >"$f"
  printf -v "$1" '%s' "$(tail -n 1 "$f" | awk '{ s = 0; for (i = 1; i <= 2; i++) { split($i, a, "m"); s += a[1] * 60 + a[2] } printf "%d", s }')"
  rm -f "$f"
}

# step <title> <command...>
step() {
  local title=$1
  shift
  local log t0=$SECONDS rc=0
  log=$(mktemp /tmp/korva-step.XXXXXX)
  printf '%s ... ' "$title"
  "$@" >"$log" 2>&1 || rc=$?
  if [ "$rc" -eq 0 ]; then
    echo "ok ($((SECONDS - t0))s)"
    # CMake's warnings show also when the step passes: a tree with the development keys says so.
    sed -n '/^CMake Warning/,/^$/p' "$log"
    rm -f "$log"
    return 0
  fi
  echo "FAILED ($((SECONDS - t0))s), its output:"
  # The build's per-file progress lines say nothing about the failure.
  grep -Ev '^\[ *[0-9]+%\] (Building|Linking|Built target)' "$log" || true
  rm -f "$log"
  return "$rc"
}

# configure_tree <dir> <cmake configure arguments...>
# Every tree builds with Ninja and line tables only (KORVA_DEBUG_INFO=lines):
# the same flags in every clone, so the compiler cache serves them all. A tree
# made by another generator is configured afresh.
configure_tree() {
  local dir=$1
  shift
  if [ -f "$dir/CMakeCache.txt" ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$dir/CMakeCache.txt"; then
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
  fi
  step "configure $dir" cmake -S . -B "$dir" -G Ninja -DKORVA_DEBUG_INFO=lines "$@"
}

# build_tree <dir> <targets, space-separated, or ""> <cmake configure arguments...>
# The tree's lock makes a second build of it wait for the one under way (CI
# builds its later stages' trees ahead, scripts/build-ahead).
build_tree() {
  local dir=$1 target=$2 lock
  shift 2
  mkdir -p "$dir"
  exec {lock}>"$dir/.build-lock"
  flock "$lock"
  configure_tree "$dir" "$@"
  if [ -n "$target" ]; then
    # shellcheck disable=SC2086 # the targets split at the spaces
    step "build $dir ($target; $jobs jobs)" cmake --build "$dir" -j "$jobs" --target $target
  else
    step "build $dir ($jobs jobs)" cmake --build "$dir" -j "$jobs"
  fi
  exec {lock}>&-
}

# The suite's tree (scripts/test, scripts/flaky), and the Release tree that
# scripts/run and scripts/bench share (one configuration, so that neither
# rebuilds what the other built).
main_tree() {
  build_tree "$1" "" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVA_WINDOWS_BUILD_DIR=
}
# release_tree <targets, space-separated, or "">
release_tree() {
  build_tree build-release "$1" -DCMAKE_BUILD_TYPE=Release -DKORVA_BUILD_TESTS=OFF
}

# The sanitizer and fuzz trees: one definition for their stages and for the
# builds ahead of them. The sanitizer runs leave the slow tests out, so their
# trees do not build them.
asan_tree() {
  build_tree build-asan "" -DCMAKE_BUILD_TYPE=Debug -DKORVA_SANITIZE=address -DKORVA_BUILD_BENCH=OFF \
    -DKORVA_SLOW_TESTS=OFF
}
tsan_tree() {
  build_tree build-tsan korva_threaded_tests -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVA_SANITIZE=thread \
    -DKORVA_BUILD_BENCH=OFF -DKORVA_SLOW_TESTS=OFF
}
fuzz_tree() {
  CC=clang CXX=clang++ build_tree build-fuzz korva_fuzzers -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVA_FUZZ=ON \
    -DKORVA_BUILD_TESTS=OFF -DKORVA_BUILD_BENCH=OFF
}

# failures <retried|runs> <LastTest.log...>: the tests that failed in some
# attempt, each with the last lines of its first failure (scripts/lib/failures.awk).
failures() {
  local mode=$1
  shift
  awk -v mode="$mode" -f "$(dirname "${BASH_SOURCE[0]}")/failures.awk" "$@"
}

# suite_ctest <build dir> <slots> <ctest arguments...>: ctest as the scripts run
# the suite. Its status is ctest's own: beside a failed test, a test whose
# program is missing ("Not Run", which LastTest.log records as passed) and a
# filter that matches no test fail it.
suite_ctest() {
  local dir=$1 slots=$2
  shift 2
  (cd "$dir" && ctest --output-on-failure --no-tests=error -j "$slots" "$@")
}

# ctest_faults <ctest output>: what failed a ctest run beside its tests' own
# failures, in one line (empty when nothing did).
ctest_faults() {
  local not_run
  not_run=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Not Run)$/\1/p' "$1" | tr '\n' ' ')
  [ -z "$not_run" ] || printf 'not run (no program): %s' "${not_run% }"
  ! grep -q '^No tests were found' "$1" || printf 'no test matched'
}

# run_tests [-j <slots>] <build dir> <ctest arguments...>
# A failing test runs once more before the run fails: a loaded shared runner
# can miss one deadline. Such a pass is still a defect to mend: the tests that
# passed only on their retry are listed at the end with the last lines of
# their first failure, and added to the file KORVA_RETRY_LIST names, if any
# (.ci/run lists them again at its end).
# No matching test is an error. A skipped test is listed with its reason; under
# CI (CI=true) it fails the run, since CI's machine (root, network namespaces,
# IPv6 loopback) can run every test, unless its name is in KORVA_CI_ALLOW_SKIP.
# Each entry takes two slots of -j, one if it mostly waits (korva_waits): as
# many busy entries as cores run at once, or twice as many waiting ones; -j
# gives another number of slots.
run_tests() {
  local slots=$((jobs * 2))
  if [ "$1" = "-j" ]; then
    slots=$2
    shift 2
  fi
  local dir=$1
  shift
  local out rc log=$dir/Testing/Temporary/LastTest.log
  out=$(mktemp /tmp/korva-ctest.XXXXXX)
  # An earlier run's log must not speak for this one.
  rm -f "$log"
  {
    suite_ctest "$dir" "$slots" --repeat until-pass:2 "$@" 2>&1 && echo 0 >"$out.rc" || echo $? >"$out.rc"
  } | tee "$out"
  rc=$(cat "$out.rc")
  local skipped retried
  skipped=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$out")
  rm -f "$out" "$out.rc"
  retried=$(failures retried "$log" 2>/dev/null || true)
  if [ -n "$retried" ]; then
    echo "$retried"
    [ -z "${KORVA_RETRY_LIST:-}" ] || printf '%s\n' "$retried" | sed "/^[^ ]/s|^\([^ ]*\)|\1 (in $dir)|" >>"$KORVA_RETRY_LIST"
  fi
  echo "$dir: $(retried_line "$retried")"
  [ "$rc" -eq 0 ] || return "$rc"
  [ -n "$skipped" ] || return 0
  echo "skipped cases and their reasons:"
  grep -A1 ': Skipped$' "$log" | grep -v -- '^--$' | sed 's/^/  /' || true
  if [ "${CI:-}" = "true" ]; then
    local t bad=()
    for t in $skipped; do
      case " ${KORVA_CI_ALLOW_SKIP:-} " in
        *" $t "*) ;;
        *) bad+=("$t") ;;
      esac
    done
    if [ ${#bad[@]} -gt 0 ]; then
      echo "CI: these tests skipped but this machine should run them: ${bad[*]}" \
        "(KORVA_CI_ALLOW_SKIP lists the ones a machine may skip)"
      return 1
    fi
  fi
}

# retried_line <output of failures retried>: the line that counts its tests.
retried_line() {
  local n
  n=$(grep -c '^[^ ]' <<<"$1" || true)
  if [ "$n" -eq 1 ]; then
    echo "1 test passed only on its retry"
  else
    echo "$n tests passed only on their retry"
  fi
}
