#!/usr/bin/env bash
# Seals and opens one file with the backup container (bench/seal_container.cpp)
# side by side with age encrypting to a recipient and openssl enc -aes-256-ctr
# (the cipher's floor: no authentication, no key derivation). Prints time, MB/s,
# the ratio to openssl and the peak resident memory of each run; the
# container's peak is also shown for a file 16 times smaller, to show that it
# does not grow with the file.
#
#   bench/seal_compare.sh [SIZE_MB]          (default 256)
#
# Environment: BUILD_DIR (default build/sealing-release, configured and built here
# when seal_container is missing), WORK_DIR (default /dev/shm when present, so
# the disk does not decide; sealing outputs are synced to storage for every
# tool alike), RUNS (best of, default 3).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
size_mb=${1:-256}
runs=${RUNS:-3}
build=${BUILD_DIR:-$here/build/sealing-release}

# The tools to compare against, installed only for this comparison.
need=()
command -v age >/dev/null 2>&1 || need+=(age)
command -v openssl >/dev/null 2>&1 || need+=(openssl)
[[ -x /usr/bin/time ]] || need+=(time)
((${#need[@]})) && "$here/scripts/install-deps.sh" "${need[@]}"

bin=$build/seal_container
if [[ ! -x $bin ]]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMOR_BUILD_HOST=OFF \
    -DVELMOR_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target seal_container >/dev/null
fi

work_root=${WORK_DIR:-}
if [[ -z $work_root ]]; then
  if [[ -d /dev/shm ]]; then work_root=/dev/shm; else work_root=${TMPDIR:-/tmp}; fi
fi
work=$(mktemp -d "$work_root/velmor-seal-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

head -c "$((size_mb * 1048576))" /dev/urandom >"$work/plain"
head -c "$((size_mb * 1048576 / 16))" /dev/urandom >"$work/plain-small"
age-keygen -o "$work/age.key" 2>/dev/null
recipient=$(age-keygen -y "$work/age.key")
key=$(openssl rand -hex 32)
iv=$(openssl rand -hex 16)

# best SECONDS and its PEAK_KIB over $runs runs of the command.
measure() {
  best=""
  peak=0
  for ((i = 0; i < runs; i++)); do
    local t0 t1
    t0=$EPOCHREALTIME
    /usr/bin/time -f "%M" -o "$work/rss" "$@" >/dev/null
    t1=$EPOCHREALTIME
    local s
    s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')
    if [[ -z $best ]] || awk -v x="$s" -v y="$best" 'BEGIN { exit !(x < y) }'; then best=$s; fi
    local r
    r=$(tail -n 1 "$work/rss")
    if ((r > peak)); then peak=$r; fi
  done
}

declare -A secs rss
record() { secs[$1]=$best; rss[$1]=$peak; }

measure "$bin" seal "$work/plain" "$work/plain.velmor"; record "velmor seal"
measure "$bin" open "$work/plain.velmor" "$work/plain.opened"; record "velmor open"
cmp -s "$work/plain" "$work/plain.opened" || { echo "velmor round trip differs" >&2; exit 1; }
measure sh -c 'age -r "$1" -o "$2" "$3" && sync "$2"' sh "$recipient" "$work/plain.age" "$work/plain"; record "age seal"
measure age -d -i "$work/age.key" -o "$work/plain.age-opened" "$work/plain.age"; record "age open"
cmp -s "$work/plain" "$work/plain.age-opened" || { echo "age round trip differs" >&2; exit 1; }
measure sh -c 'openssl enc -aes-256-ctr -K "$1" -iv "$2" -in "$3" -out "$4" && sync "$4"' sh "$key" "$iv" \
  "$work/plain" "$work/plain.ctr"; record "openssl seal"
measure openssl enc -d -aes-256-ctr -K "$key" -iv "$iv" -in "$work/plain.ctr" -out "$work/plain.ctr-opened"
record "openssl open"
cmp -s "$work/plain" "$work/plain.ctr-opened" || { echo "openssl round trip differs" >&2; exit 1; }
measure "$bin" seal "$work/plain-small" "$work/small.velmor"; record "velmor seal small"
measure "$bin" open "$work/small.velmor" "$work/small.opened"; record "velmor open small"
measure "$bin" seal "$work/plain-small" "$work/small-kdf.velmor" 600000; record "velmor seal small 600k"

echo "file: $size_mb MB in $work_root, best of $runs"
printf '%-8s %-5s %9s %9s %12s %10s\n' tool op seconds MB/s "x openssl" "peak MiB"
for tool in velmor age openssl; do
  for op in seal open; do
    s=${secs["$tool $op"]}
    f=${secs["openssl $op"]}
    awk -v t="$tool" -v o="$op" -v s="$s" -v f="$f" -v m="$size_mb" -v r="${rss["$tool $op"]}" \
      'BEGIN { printf "%-8s %-5s %9.3f %9.0f %12.2f %10.1f\n", t, o, s, m / s, s / f, r / 1024 }'
  done
done
awk -v a="${rss["velmor seal small"]}" -v b="${rss["velmor seal"]}" -v c="${rss["velmor open small"]}" \
  -v d="${rss["velmor open"]}" -v m="$size_mb" \
  'BEGIN { printf "velmor peak memory, %d MB vs %d MB file: seal %.1f vs %.1f MiB, open %.1f vs %.1f MiB\n",
           m / 16, m, a / 1024, b / 1024, c / 1024, d / 1024 }'
awk -v k="${secs["velmor seal small 600k"]}" -v s="${secs["velmor seal small"]}" \
  'BEGIN { printf "key derivation, 600000 rounds: about %.3f s per sealed file\n", k - s }'
