# Sourced by .ci/run (after steps.sh): what measures its stages and the build
# ahead of them. The run's closing summary (ci_report) gives the compiler
# cache's hits, the tests that passed only on their retry, and each stage's
# wall and CPU time.

# ci_begin: stops when a script is not executable, prints the machine, and
# makes the run's scratch folder, which the closing summary on exit removes.
ci_begin() {
  local f not_runnable=()
  for f in scripts/*; do
    if [ -f "$f" ] && [ ! -x "$f" ]; then
      not_runnable+=("$f")
    fi
  done
  if [ ${#not_runnable[@]} -gt 0 ]; then
    echo "ci: not executable: ${not_runnable[*]} (git update-index --chmod=+x)" >&2
    exit 1
  fi
  echo "ci: $(nproc) cores ($(grep -c ^processor /proc/cpuinfo) on the machine), $(free -g | awk '/^Mem:/ { print $2 }') GB of memory"
  ci_tmp=$(mktemp -d)
  export KORVA_RETRY_LIST=$ci_tmp/retried
  : >"$KORVA_RETRY_LIST"
  stage_times=()
  SECONDS=0
  trap ci_report EXIT
}

# stage <command...>: runs it and notes its wall time and the CPU seconds of
# the finished child processes: on a shared machine the wall time says little
# about what a 2-core runner would take.
stage() {
  local t0=$SECONDS c0 cpu
  children_cpu c0
  "$@"
  children_cpu cpu
  stage_times+=("$(printf '%-32s %6ss wall %6ss cpu' "$*" "$((SECONDS - t0))" "$((cpu - c0))")")
  echo "ci: $* done in $((SECONDS - t0))s (cpu $((cpu - c0))s), ${SECONDS}s in all"
}

# ccache_count <key...>: the sum of those counters of the compiler cache.
ccache_count() {
  ccache --print-stats 2>/dev/null | awk -v keys=" $* " 'index(keys, " " $1 " ") { s += $2 } END { printf "%d", s }'
}

# ccache_mark: the compiler cache's counters now, which ccache_report counts from.
ccache_mark() {
  hits0=0 misses0=0
  if command -v ccache >/dev/null; then
    hits0=$(ccache_count direct_cache_hit preprocessed_cache_hit)
    misses0=$(ccache_count cache_miss)
  fi
}

ccache_report() {
  command -v ccache >/dev/null || return 0
  local hits misses dir
  hits=$(($(ccache_count direct_cache_hit preprocessed_cache_hit) - ${hits0:-0}))
  misses=$(($(ccache_count cache_miss) - ${misses0:-0}))
  dir=$(ccache --show-config 2>/dev/null | awk '$2 == "cache_dir" { print $4 }')
  echo "ci: compiler cache: $hits hits, $misses misses ($((100 * hits / (hits + misses > 0 ? hits + misses : 1)))% hit);" \
    "$dir holds $(du -sh "$dir" 2>/dev/null | cut -f1)"
}

# build_ahead_start: the later stages' trees build meanwhile at idle priority
# (see scripts/build-ahead). Not a child of this shell, so that its CPU time
# does not land in the stage it ends in; a process group of its own, so that
# a failed run can stop it. Not a session of its own: that is a scheduling
# group of its own, which gets an even share of the cores whatever the
# priority of its processes.
build_ahead_start() {
  ahead=$ci_tmp/ahead
  mkdir "$ahead"
  (
    set -m
    scripts/build-ahead "$ahead" >"$ahead/log" 2>&1 </dev/null &
  )
}

# build_ahead_stop: notes its CPU time in the stage table once it has ended,
# or stops it and prints its output.
build_ahead_stop() {
  [ -n "${ahead:-}" ] || return 0
  if [ -f "$ahead/cpu" ]; then
    stage_times+=("$(printf '%-32s %6s       %6ss cpu' "scripts/build-ahead" "" "$(cat "$ahead/cpu")")")
  else
    [ ! -f "$ahead/pid" ] || kill -- -"$(cat "$ahead/pid")" 2>/dev/null || true
    echo "ci: scripts/build-ahead was stopped; its output:"
    sed 's/^/  /' "$ahead/log"
  fi
}

# ci_report: the closing summary, on every exit path.
ci_report() {
  local rc=$? retried
  build_ahead_stop
  ccache_report
  echo "ci: stage times (${SECONDS}s in all, $(nproc) cores):"
  printf '  %s\n' "${stage_times[@]}"
  retried=$(cat "$KORVA_RETRY_LIST")
  sed 's/^/  /' "$KORVA_RETRY_LIST"
  echo "ci: $(retried_line "$retried")"
  rm -rf "$ci_tmp"
  [ "$rc" -eq 0 ] || echo "ci: FAILED (exit $rc)"
}
