#!/usr/bin/env bash
# Start-up benchmark: time from launch to the page's first command, brisal-desktop against a bare WebKitGTK
# window loading one page (bench/bare_window.c). Reports the medians and their ratio (budget: <= 1.15).
#   bench/startup.sh [runs]          (default 7; the first run of each is a warm-up and is not counted)
# Needs a built tree (scripts/build); runs under xvfb-run when there is no display.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BRISAL_BUILD_DIR:-$here/build}
app=${BRISAL_DESKTOP:-$build/src/platform/gtk/brisal-desktop}
runs=${1:-7}

# shellcheck source=bench/window_bench_setup.sh
source "$here/bench/window_bench_setup.sh"

# One launch: prints the milliseconds from launch to the first command, then ends the program.
measure() {
  local tag=$1
  shift
  local log="$work/log"
  : >"$log"
  local start
  start=$(date +%s%6N)
  env HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
    XDG_CACHE_HOME="$work/home/.cache" BRISAL_STARTUP_TRACE=1 "$@" 2>"$log" >/dev/null &
  local pid=$!
  local seen=""
  for _ in $(seq 1 600); do
    seen=$(sed -n "s/^$tag: first-command \([0-9]*\)$/\1/p" "$log" | head -n1)
    [ -n "$seen" ] && break
    sleep 0.05
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [ -n "$seen" ] || { echo "startup.sh: no first command from $*" >&2; cat "$log" >&2; exit 1; }
  echo $(((seen - start) / 1000))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

mkdir -p "$work/home"
app_times=()
bare_times=()
for i in $(seq 0 "$runs"); do
  a=$(measure brisal-startup "$work/brisal-desktop")
  b=$(measure bare-startup "$bare")
  if [ "$i" -gt 0 ]; then
    app_times+=("$a")
    bare_times+=("$b")
  fi
done

app_median=$(printf '%s\n' "${app_times[@]}" | median)
bare_median=$(printf '%s\n' "${bare_times[@]}" | median)
echo "brisal-desktop, launch to first command: ${app_times[*]} ms (median $app_median ms)"
echo "bare WebKitGTK window, launch to first message: ${bare_times[*]} ms (median $bare_median ms)"
awk -v a="$app_median" -v b="$bare_median" 'BEGIN { r = a / b; printf "ratio %.2f (budget 1.15): %s\n", r, (r <= 1.15 ? "within" : "OVER") }'
