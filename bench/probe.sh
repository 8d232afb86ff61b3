#!/usr/bin/env bash
# media_probe through zorv-bridge-cli against ffprobe run directly with the
# same arguments. In the application the command runs inside a long-lived
# process, so one CLI process answers a batch of probes (its own start-up is
# spread over the batch) while the peer is the shell starting ffprobe once per
# probe. The figure is the ratio of the two batch times.
#
# Usage: bench/probe.sh   (RUNS=15 batches of BATCH=20 probes by default;
#                          ZORV_BUILD or ZORV_BRIDGE_CLI to pick the binary)
# Writes the section "media_probe vs ffprobe" of bench/RESULTS.md.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
. "$root/bench/lib.sh"
cli=${ZORV_BRIDGE_CLI:-${ZORV_BUILD:-$root/build}/bin/zorv-bridge-cli}
runs=${RUNS:-15}
batch=${BATCH:-20}
for tool in ffmpeg ffprobe; do
  command -v "$tool" >/dev/null || { echo "probe.sh: $tool is missing" >&2; exit 1; }
done
[ -x "$cli" ] || { echo "probe.sh: $cli not built (make build)" >&2; exit 1; }

# TMPDIR picks the file system the files live on (TMPDIR=/dev/shm takes the
# disk, which other work on the machine shares, out of the figure).
work=$(mktemp -d "${TMPDIR:-/tmp}/zorv-bench-probe.XXXXXX")
trap 'rm -rf "$work"' EXIT
source_file=$work/source.mp4

# A typical upload: a minute of 720p H.264 with AAC.
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=1280x720:rate=30:duration=60" \
  -f lavfi -i "sine=duration=60" -c:v libx264 -preset ultrafast -c:a aac -shortest "$source_file"

for ((i = 1; i <= batch; i++)); do
  printf '{"id":%d,"cmd":"media_probe","args":{"path":"%s"}}\n' "$i" "$source_file"
done > "$work/requests.jsonl"

# Every answer of the batch must be a probe record, not a failure.
answers=$("$cli" < "$work/requests.jsonl")
[ "$(grep -c '"videoCodec":"h264"' <<<"$answers")" -eq "$batch" ] || { echo "probe.sh: unexpected answers: $answers" >&2; exit 1; }

run_ours() { "$cli" < "$work/requests.jsonl" > /dev/null; }
run_theirs() {
  for ((j = 0; j < batch; j++)); do
    ffprobe -v error -print_format json -show_format -show_streams "$source_file" > /dev/null
  done
}

# Alternating runs, so that the load of the machine weighs on both alike.
run_ours; run_theirs # warm-up
: > "$work/ours.txt"; : > "$work/theirs.txt"
for ((i = 0; i < runs; i++)); do
  if ((i % 2 == 0)); then
    timed run_ours >> "$work/ours.txt"; timed run_theirs >> "$work/theirs.txt"
  else
    timed run_theirs >> "$work/theirs.txt"; timed run_ours >> "$work/ours.txt"
  fi
done

read -r ours ours_median ours_sd < <(stats "$work/ours.txt")
read -r theirs theirs_median theirs_sd < <(stats "$work/theirs.txt")
read -r ours_cpu _ _ < <(stats "$work/ours.txt" cpu)
read -r theirs_cpu _ _ < <(stats "$work/theirs.txt" cpu)
overhead_cpu=$(awk -v a="$ours_cpu" -v b="$theirs_cpu" 'BEGIN { printf "%+.2f", (a / b - 1) * 100 }')
overhead=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%+.2f", (a / b - 1) * 100 }')
overhead_median=$(awk -v a="$ours_median" -v b="$theirs_median" 'BEGIN { printf "%+.2f", (a / b - 1) * 100 }')
ms() { awk -v s="$1" -v n="${2:-1}" 'BEGIN { printf "%.1f", s * 1000 / n }'; }


heading="## media_probe vs ffprobe"
section=$(cat <<SECTION
$heading

Command: \`${TMPDIR:+TMPDIR=$TMPDIR }RUNS=$runs BATCH=$batch bench/probe.sh\` ($(date -u +%Y-%m-%d), $(nproc) cores, $(ffmpeg -version | head -1 | cut -d' ' -f1-3))

Source: a 60-second 720p H.264 + AAC MP4 of $(stat -c %s "$source_file") bytes. $runs batches of $batch probes each, alternating:

| run | wall mean per batch | wall median | wall σ | wall mean per probe | CPU mean per batch (user + system, with children) |
|---|---|---|---|---|---|
| media_probe, one zorv-bridge-cli process per batch | $(ms "$ours") ms | $(ms "$ours_median") ms | $(ms "$ours_sd") ms | $(ms "$ours" "$batch") ms | $(ms "$ours_cpu") ms |
| ffprobe with the same arguments, one per probe | $(ms "$theirs") ms | $(ms "$theirs_median") ms | $(ms "$theirs_sd") ms | $(ms "$theirs" "$batch") ms | $(ms "$theirs_cpu") ms |

Overhead: **$overhead %** of the wall mean, $overhead_median % of the wall median, $overhead_cpu % of the CPU time (target ≤ 5 %).
Load average when the section was written: $(cut -d' ' -f1-3 /proc/loadavg).
SECTION
)
write_section "$heading" "$section"
echo "probe.sh: overhead $overhead % wall mean, $overhead_median % wall median, $overhead_cpu % CPU"
