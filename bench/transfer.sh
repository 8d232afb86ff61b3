#!/usr/bin/env bash
# The transfer commands against curl, both talking to the same loopback server
# (bench_http_server): media_put_file_range_to_presigned_url of a 64 MiB range
# against `curl -T` of the same bytes, and media_download_url_to_path of 2 GiB
# against `curl -o`. Our side is driven through zorv-bridge-cli, one process
# per run, as curl is. Runs alternate between the two (and which goes first),
# so that the load of the shared machine weighs on both alike.
#
# Usage: bench/transfer.sh   (RUNS=10 by default; ZORV_BUILD to pick the build folder)
# Writes the sections "media_put_file_range_to_presigned_url vs curl -T" and
# "media_download_url_to_path vs curl -o" of bench/RESULTS.md.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZORV_BUILD:-$root/build}
cli=$build/bin/zorv-bridge-cli
server=$build/bin/bench_http_server
runs=${RUNS:-10}
for tool in curl /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "transfer.sh: $tool is missing" >&2; exit 1; }
done
for program in "$cli" "$server"; do
  [ -x "$program" ] || { echo "transfer.sh: $program not built (bench/run builds it)" >&2; exit 1; }
done
source "$root/bench/lib.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/zorv-bench-transfer.XXXXXX")
coproc SERVER { "$server"; }
trap 'exec {SERVER[1]}>&-; wait "$SERVER_PID" 2>/dev/null || true; rm -rf "$work"' EXIT
read -r port <&"${SERVER[0]}"
base=http://127.0.0.1:$port

# ----- PUT of a 64 MiB range -----
part_bytes=67108864
head -c "$part_bytes" /dev/urandom > "$work/part.bin"
printf '{"id":1,"cmd":"media_put_file_range_to_presigned_url","args":{"path":"%s","offset":0,"length":%d,"uploadUrl":"%s/part"}}\n' \
  "$work/part.bin" "$part_bytes" "$base" > "$work/put.jsonl"
answer=$("$cli" < "$work/put.jsonl")
[ "$answer" = "{\"id\":1,\"ok\":\"$part_bytes\"}" ] || { echo "transfer.sh: unexpected PUT answer: $answer" >&2; exit 1; }

put_ours() { "$cli" < "$work/put.jsonl" > /dev/null; }
# "Expect:" keeps curl from waiting for 100-continue, as our client does.
put_curl() { curl -sS -o /dev/null -H "Expect:" -T "$work/part.bin" "$base/part"; }
# The same design as ours for a second peer: curl reads the whole file into
# memory first (--data-binary @file), then sends it; "Content-Type:" keeps it
# from adding a form type.
put_curl_memory() { curl -sS -o /dev/null -H "Expect:" -H "Content-Type:" -X PUT --data-binary "@$work/part.bin" "$base/part"; }
put_ours; put_curl; put_curl_memory # warm-up, and the file in the page cache
alternate "$runs" put_ours "$work/put-ours.txt" put_curl "$work/put-curl.txt"
alternate "$runs" put_ours "$work/put-ours-2.txt" put_curl_memory "$work/put-curl-memory.txt"
cat "$work/put-ours-2.txt" >> "$work/put-ours.txt"
read -r put_ours_mean put_ours_median put_ours_sd < <(stats "$work/put-ours.txt")
read -r put_curl_mean put_curl_median put_curl_sd < <(stats "$work/put-curl.txt")
read -r put_memory_mean put_memory_median put_memory_sd < <(stats "$work/put-curl-memory.txt")
put_ours_rss=$(peak_rss_kib "$cli" "$work/put.jsonl")
put_curl_rss=$(/usr/bin/time -f %M curl -sS -o /dev/null -H "Expect:" -T "$work/part.bin" "$base/part" 2>&1 >/dev/null | tail -1)
put_memory_rss=$(/usr/bin/time -f %M curl -sS -o /dev/null -H "Expect:" -H "Content-Type:" -X PUT --data-binary "@$work/part.bin" "$base/part" 2>&1 >/dev/null | tail -1)
rm -f "$work/part.bin"

# ----- download of 2 GiB -----
# The body goes to /dev/null on both sides, so the figure is the client's own
# cost and not the disk's.
download_bytes=2147483648
small_bytes=67108864
printf '{"id":1,"cmd":"media_download_url_to_path","args":{"url":"%s/bytes/%d","destPath":"/dev/null"}}\n' \
  "$base" "$download_bytes" > "$work/download.jsonl"
printf '{"id":1,"cmd":"media_download_url_to_path","args":{"url":"%s/bytes/%d","destPath":"/dev/null"}}\n' \
  "$base" "$small_bytes" > "$work/download-small.jsonl"
answer=$("$cli" < "$work/download-small.jsonl")
[ "$answer" = '{"id":1,"ok":null}' ] || { echo "transfer.sh: unexpected download answer: $answer" >&2; exit 1; }

download_ours() { "$cli" < "$work/download.jsonl" > /dev/null; }
download_curl() { curl -sS -o /dev/null "$base/bytes/$download_bytes"; }
download_runs=$(( (runs + 1) / 2 ))
alternate "$download_runs" download_ours "$work/download-ours.txt" download_curl "$work/download-curl.txt"
read -r download_ours_mean download_ours_median download_ours_sd < <(stats "$work/download-ours.txt")
read -r download_curl_mean download_curl_median download_curl_sd < <(stats "$work/download-curl.txt")
download_ours_rss=$(peak_rss_kib "$cli" "$work/download.jsonl")
download_small_rss=$(peak_rss_kib "$cli" "$work/download-small.jsonl")
download_curl_rss=$(/usr/bin/time -f %M curl -sS -o /dev/null "$base/bytes/$download_bytes" 2>&1 >/dev/null | tail -1)

mib_per_s() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.0f", b / 1048576 / s }'; }
ratio() { awk -v ours="$1" -v theirs="$2" 'BEGIN { printf "%.3f", theirs / ours }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
ms() { awk -v s="$1" 'BEGIN { printf "%.0f", s * 1000 }'; }
today="$(date -u +%Y-%m-%d), $(nproc) cores, $(curl --version | head -1 | cut -d' ' -f1-2)"

heading="## media_put_file_range_to_presigned_url vs curl -T (64 MiB)"
write_section "$heading" "$(cat <<SECTION
$heading

Command: \`RUNS=$runs bench/transfer.sh\` ($today)

One 64 MiB range PUT to a loopback server (bench/http_server.cpp, body read and discarded), through zorv-bridge-cli, against \`curl -sS -o /dev/null -H "Expect:" -T part.bin\` of the same bytes, which streams the file in 64 KiB reads, and against \`curl ... -X PUT --data-binary @part.bin\`, which like the command holds the whole part in memory before sending; $runs runs against each peer, alternating, each a fresh process.

| run | wall mean | wall median | wall σ | throughput (mean) | peak RSS |
|---|---|---|---|---|---|
| zorv-bridge-cli | $(ms "$put_ours_mean") ms | $(ms "$put_ours_median") ms | $(ms "$put_ours_sd") ms | $(mib_per_s "$part_bytes" "$put_ours_mean") MiB/s | $(mib "$put_ours_rss") MiB |
| curl -T | $(ms "$put_curl_mean") ms | $(ms "$put_curl_median") ms | $(ms "$put_curl_sd") ms | $(mib_per_s "$part_bytes" "$put_curl_mean") MiB/s | $(mib "$put_curl_rss") MiB |
| curl --data-binary @file | $(ms "$put_memory_mean") ms | $(ms "$put_memory_median") ms | $(ms "$put_memory_sd") ms | $(mib_per_s "$part_bytes" "$put_memory_mean") MiB/s | $(mib "$put_memory_rss") MiB |

Throughput against \`curl -T\`: **$(ratio "$put_ours_mean" "$put_curl_mean")×** of the mean, $(ratio "$put_ours_median" "$put_curl_median")× of the median (goal ≥ 0.95×).
Throughput against curl holding the part in memory: **$(ratio "$put_ours_mean" "$put_memory_mean")×** of the mean, $(ratio "$put_ours_median" "$put_memory_median")× of the median.
Peak RSS $(mib "$put_ours_rss") MiB (goal ≤ 88 MiB: the 64 MiB range held in memory + 24 MiB).
Load average when the section was written: $(cut -d' ' -f1-3 /proc/loadavg).
SECTION
)"

heading="## media_download_url_to_path vs curl -o (2 GiB)"
write_section "$heading" "$(cat <<SECTION
$heading

Command: \`RUNS=$runs bench/transfer.sh\` ($today)

One GET of 2 GiB from the loopback server into /dev/null, streamed in 8192-byte pieces, through zorv-bridge-cli, against \`curl -sS -o /dev/null\`; $download_runs runs of each, alternating, each a fresh process.

| run | wall mean | wall median | wall σ | throughput (mean) | peak RSS |
|---|---|---|---|---|---|
| zorv-bridge-cli | $(ms "$download_ours_mean") ms | $(ms "$download_ours_median") ms | $(ms "$download_ours_sd") ms | $(mib_per_s "$download_bytes" "$download_ours_mean") MiB/s | $(mib "$download_ours_rss") MiB |
| curl -o | $(ms "$download_curl_mean") ms | $(ms "$download_curl_median") ms | $(ms "$download_curl_sd") ms | $(mib_per_s "$download_bytes" "$download_curl_mean") MiB/s | $(mib "$download_curl_rss") MiB |

Throughput against curl: **$(ratio "$download_ours_mean" "$download_curl_mean")×** of the mean, $(ratio "$download_ours_median" "$download_curl_median")× of the median (goal ≥ 0.95×).
Memory stays flat: peak RSS $(mib "$download_small_rss") MiB for 64 MiB, $(mib "$download_ours_rss") MiB for 2 GiB.
Load average when the section was written: $(cut -d' ' -f1-3 /proc/loadavg).
SECTION
)"
echo "transfer.sh: PUT $(ratio "$put_ours_mean" "$put_curl_mean")× curl -T, $(ratio "$put_ours_mean" "$put_memory_mean")× curl from memory, download $(ratio "$download_ours_mean" "$download_curl_mean")× curl"
