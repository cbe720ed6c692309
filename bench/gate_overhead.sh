#!/usr/bin/env bash
# Time the command gate against running the runtime stand-in directly: `brisal-agent --json whoami` versus
# `brisal-runtime --json whoami`. The start of a bare program (/bin/true) is timed too, as the machine's floor:
# the gate cannot add less than one process start. Usage: bench/gate_overhead.sh [build directory] [runs]
# The build directory must hold src/gate/brisal-agent and tests/fakes/brisal-fake (built targets).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
runs=${2:-1000}

gate_program="$build/src/gate/brisal-agent"
fake_program="$build/tests/fakes/brisal-fake"
for program in "$gate_program" "$fake_program"; do
  [ -x "$program" ] || { echo "missing $program (build brisal-agent and brisal-fake first)" >&2; exit 1; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The gate runs only the runtime tool shipped beside it.
mkdir -p "$scratch/app" "$scratch/home" "$scratch/ws"
cp "$gate_program" "$scratch/app/brisal-agent"
cp "$fake_program" "$scratch/app/brisal-runtime"

export HOME="$scratch/home"
export BRISAL_AGENT_WORKSPACE="$scratch/ws"
export BRISAL_AGENT_CLI="$scratch/app/brisal-runtime"
# The gate serves a running application: this script stands in for it.
export BRISAL_AGENT_APP="$$:$(cut -d' ' -f22 /proc/$$/stat)"
cd "$scratch/ws"
gate=("$scratch/app/brisal-agent" --json whoami)
direct=("$scratch/app/brisal-runtime" --json whoami)

# The floor of any gate: a minimal static program that only spawns the runtime tool and waits for it.
cat >"$scratch/spawn.c" <<'C'
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
int main(int argc, char** argv) {
    pid_t pid;
    int status;
    if (argc < 2 || posix_spawn(&pid, argv[1], 0, 0, argv + 1, environ) != 0 || waitpid(pid, &status, 0) < 0)
        return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
C
floor=()
if cc -O2 -static -o "$scratch/spawn" "$scratch/spawn.c" 2>/dev/null; then
  floor=("$scratch/spawn" "${direct[@]}")
fi

if command -v hyperfine >/dev/null; then
  floor_args=()
  ((${#floor[@]})) && floor_args=(-n floor "${floor[*]}")
  hyperfine -N --warmup 50 --runs "$runs" --export-json "$scratch/result.json" \
    -n true /bin/true -n direct "${direct[*]}" -n gate "${gate[*]}" "${floor_args[@]}" >&2
  jq -r '.results | map({(.command): (.median * 1e6 | floor)}) | add |
    "direct \(.direct) us, gate \(.gate) us, added \(.gate - .direct) us, a bare process start \(.true) us;" +
    " ratio added / bare start: \(((.gate - .direct) / .true * 100 | round) / 100) (budget 1.5)" +
    (if .floor then "; a bare spawn-and-wait adds \(.floor - .direct) us (ratio" +
       " \(((.floor - .direct) / .true * 100 | round) / 100)), the gate \(.gate - .floor) us more" else "" end)' \
    "$scratch/result.json"
else
  mean_us() {
    local start end
    for _ in $(seq 50); do "$@" >/dev/null; done
    start=$(date +%s%N)
    for _ in $(seq "$runs"); do "$@" >/dev/null; done
    end=$(date +%s%N)
    echo $(((end - start) / runs / 1000))
  }
  t=$(mean_us /bin/true)
  d=$(mean_us "${direct[@]}")
  g=$(mean_us "${gate[@]}")
  echo "direct $d us, gate $g us, added $((g - d)) us, a bare process start $t us;" \
    "ratio added / bare start: $(awk -v a=$((g - d)) -v t="$t" 'BEGIN { printf "%.2f", a / t }') (budget 1.5)"
fi
