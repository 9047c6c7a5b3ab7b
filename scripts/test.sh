#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the C++ suites
# (ctest), the front-end suites (Vitest) and the end-to-end flows in the real
# window under a virtual display, in an order drawn from a printed seed
# (E2E_SEED=... repeats it). Each phase's time is printed at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

timings=()
began=$SECONDS
print_timings() {
  ((${#timings[@]})) || return 0
  echo "== Time by phase (load average at the end: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores)"
  printf '  %s\n' "${timings[@]}"
  printf '  %-8s %3d:%02d\n' total $(((SECONDS - began) / 60)) $(((SECONDS - began) % 60))
}
trap 'print_timings; rm -f "$times_file" "$times_file".*' EXIT

# The processor time (user and system) of every process this script has
# waited for so far, in whole seconds. `times` speaks of the shell it runs
# in, so not in a command substitution.
times_file="$(mktemp)"
cpu_seconds() {
  times >"$times_file"
  awk 'NR == 2 { t = 0; for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] } printf "%d", t }' "$times_file"
}

# Runs one phase and notes its time, and the processor time it took (which a
# busy machine does not stretch), also when it fails.
phase() {
  local name="$1" start=$SECONDS cpu_start cpu_end status=0
  cpu_seconds >"$times_file.start"
  shift
  echo "== $name"
  "$@" || status=$?
  cpu_seconds >"$times_file.end"
  cpu_start=$(<"$times_file.start") cpu_end=$(<"$times_file.end")
  local took=$((SECONDS - start)) cpu=$((cpu_end - cpu_start))
  timings+=("$(printf '%-8s %3d:%02d  (processor %3d:%02d)%s' "$name" $((took / 60)) $((took % 60)) $((cpu / 60)) $((cpu % 60)) "$( ((status)) && echo "  failed: $status")")")
  return "$status"
}

# Called where a failure does not stop the script by itself, so each step
# stops the phase explicitly.
install() {
  "$root/scripts/install-deps.sh" && "$root/scripts/npm-ci.sh" "$root/web" && "$root/scripts/npm-ci.sh" "$root/e2e"
}

phase install install
phase build "$root/scripts/build.sh" debug
phase ctest bash -c 'cd "$1/target/debug" && ctest --output-on-failure -j "$(nproc)"' ctest "$root"
# Vitest leaves one processor to itself by default: one worker on a
# two-core machine, where the main process mostly waits.
phase vitest bash -c 'cd "$1/web" && npx vitest run --maxWorkers="$(nproc)"' vitest "$root"
phase flows env E2E_SHUFFLE=1 "$root/e2e/run.sh"
