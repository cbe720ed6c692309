#!/usr/bin/env bash
# Idle memory benchmark: the proportional set size (PSS) summed over the process tree of brisal-desktop (the
# application, its web and network processes) once it has settled, against a bare WebKitGTK window loading one
# page (bench/bare_window.c). Reports the medians and their ratio (budget: <= 1.15).
#   bench/idle_memory.sh [runs] [settle seconds]     (default 3 runs, 15 s after the page's first command)
# Needs a built tree (scripts/build); runs under xvfb-run when there is no display.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BRISAL_BUILD_DIR:-$here/build}
app=${BRISAL_DESKTOP:-$build/src/platform/gtk/brisal-desktop}
runs=${1:-3}
settle=${2:-15}
budget=1.15

# shellcheck source=bench/window_bench_setup.sh
source "$here/bench/window_bench_setup.sh"

# The process and all its descendants, one pid a line.
tree() {
  ps -e -o pid=,ppid= | awk -v root="$1" '
    { parent[$1] = $2 }
    END {
      keep[root] = 1
      do {
        grew = 0
        for (pid in parent) if (!(pid in keep) && (parent[pid] in keep)) { keep[pid] = 1; grew = 1 }
      } while (grew)
      for (pid in keep) print pid
    }'
}

# PSS in KiB of one process (0 when it is gone).
pss() { awk '/^Pss:/ { print $2; found = 1 } END { if (!found) print 0 }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }

# One launch: waits for the page's first command, then `settle` seconds, then prints
# "<total KiB> <largest web process KiB>" and ends the program.
measure() {
  local tag=$1
  shift
  local log="$work/log" home="$work/home-$tag"
  rm -rf "$home"
  mkdir -p "$home"
  : >"$log"
  env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" BRISAL_STARTUP_TRACE=1 "$@" 2>"$log" >/dev/null &
  local pid=$!
  local seen=""
  for _ in $(seq 1 600); do
    seen=$(sed -n "s/^$tag: first-command \([0-9]*\)$/\1/p" "$log" | head -n1)
    [ -n "$seen" ] && break
    sleep 0.05
  done
  [ -n "$seen" ] || { kill "$pid" 2>/dev/null; echo "idle_memory.sh: no first command from $*" >&2; cat "$log" >&2; exit 1; }
  sleep "$settle"
  local total=0 web=0 kib name
  for p in $(tree "$pid"); do
    kib=$(pss "$p")
    total=$((total + kib))
    name=$(cat "/proc/$p/comm" 2>/dev/null || true)
    if [ "$name" = WebKitWebProces ] && [ "$kib" -gt "$web" ]; then web=$kib; fi
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$total $web"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }

app_totals=() app_webs=() bare_totals=() bare_webs=()
for _ in $(seq 1 "$runs"); do
  read -r total web < <(measure brisal-startup "$work/brisal-desktop")
  app_totals+=("$(mib "$total")") app_webs+=("$(mib "$web")")
  read -r total web < <(measure bare-startup "$bare")
  bare_totals+=("$(mib "$total")") bare_webs+=("$(mib "$web")")
done

app_median=$(printf '%s\n' "${app_totals[@]}" | median)
bare_median=$(printf '%s\n' "${bare_totals[@]}" | median)
echo "brisal-desktop, PSS ${settle} s after the first command: ${app_totals[*]} MiB (median $app_median MiB;" \
  "web process ${app_webs[*]} MiB)"
echo "bare WebKitGTK window, PSS ${settle} s after the first message: ${bare_totals[*]} MiB (median $bare_median MiB;" \
  "web process ${bare_webs[*]} MiB)"
awk -v a="$app_median" -v b="$bare_median" -v budget="$budget" \
  'BEGIN { r = a / b; printf "ratio %.2f (budget %.2f): %s\n", r, budget, (r <= budget ? "within" : "OVER") }'
