#!/usr/bin/env bash
# Encoding of a 64 MiB media_read_file_range answer: the bridge renders the
# bytes straight to JSON text; the peer is the naive way, a JSON array node per
# byte dumped to text (nlohmann::json), in the same process on the same bytes.
# Also the whole command through zorv-bridge-cli (read, encode, write the line).
#
# Usage: bench/encode.sh   (RUNS=5 by default; ZORV_BUILD to pick the build folder)
# Writes the section "media_read_file_range answer encoding (64 MiB)" of bench/RESULTS.md.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZORV_BUILD:-$root/build}
cli=$build/bin/zorv-bridge-cli
encoder=$build/bin/bench_encode
runs=${RUNS:-5}
for program in "$cli" "$encoder"; do
  [ -x "$program" ] || { echo "encode.sh: $program not built (bench/run builds it)" >&2; exit 1; }
done
source "$root/bench/lib.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/zorv-bench-encode.XXXXXX")
trap 'rm -rf "$work"' EXIT

read -r ours naive ours_peak naive_peak _ < <("$encoder" "$runs" 3)

bytes=67108864
head -c "$bytes" /dev/urandom > "$work/range.bin"
printf '{"id":1,"cmd":"media_read_file_range","args":{"path":"%s","offset":0,"length":%d}}\n' "$work/range.bin" "$bytes" > "$work/read.jsonl"
read_range() { "$cli" < "$work/read.jsonl" > /dev/null; }
read_range # warm-up, and the file in the page cache
: > "$work/read.txt"
for ((i = 0; i < runs; i++)); do timed read_range >> "$work/read.txt"; done
read -r read_mean read_median read_sd < <(stats "$work/read.txt")
read_rss=$(peak_rss_kib "$cli" "$work/read.jsonl")

mib_per_s() { awk -v s="$1" 'BEGIN { printf "%.0f", 64 / s }'; }
ms() { awk -v s="$1" 'BEGIN { printf "%.0f", s * 1000 }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }
speedup=$(awk -v a="$ours" -v b="$naive" 'BEGIN { printf "%.1f", b / a }')

heading="## media_read_file_range answer encoding (64 MiB)"
write_section "$heading" "$(cat <<SECTION
$heading

Command: \`RUNS=$runs bench/encode.sh\` ($(date -u +%Y-%m-%d), $(nproc) cores)

64 MiB of random bytes rendered as a JSON array of numbers (bench/encode.cpp; median of $runs runs, the naive peer median of 3):

| encoder | time | input rate | peak RSS growth |
|---|---|---|---|
| the bridge's byte-array text | $(ms "$ours") ms | $(mib_per_s "$ours") MiB/s | $(mib "$ours_peak") MiB |
| a JSON node per byte, then dump | $(ms "$naive") ms | $(mib_per_s "$naive") MiB/s | $(mib "$naive_peak") MiB |

The bridge's encoding is **$speedup×** as fast as the naive one.
The whole command through zorv-bridge-cli (read 64 MiB, encode, write the answer line to /dev/null): mean $(ms "$read_mean") ms, median $(ms "$read_median") ms, σ $(ms "$read_sd") ms over $runs runs; peak RSS $(mib "$read_rss") MiB.
Load average when the section was written: $(cut -d' ' -f1-3 /proc/loadavg).
SECTION
)"
echo "encode.sh: $(mib_per_s "$ours") MiB/s, $speedup× the naive encoding"
