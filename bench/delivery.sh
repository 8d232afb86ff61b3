#!/usr/bin/env bash
# The whole delivery of a 2 GiB H.264/AAC film (stream copy) through the UI's
# pipeline to the development portal's object storage, against doing the same
# by hand with the peers: ffmpeg stream copy, then `aws s3 cp` (multipart,
# 10 concurrent 8 MiB parts) to the same endpoint. RUNS runs of each,
# alternating which goes first. The film is made here, in a folder under
# TMPDIR, and removed afterwards with everything else the runs wrote.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/lib.sh"
runs=${RUNS:-3}
# FILM_MIB makes a smaller film for a quick try; the section is then left alone.
film_bytes=$((${FILM_MIB:-2048} * 1024 * 1024))

work=$(mktemp -d "${TMPDIR:-/tmp}/delivery-XXXXXX")
portal_pid=""
cleanup() {
  if [ -n "$portal_pid" ]; then kill "$portal_pid" 2> /dev/null || true; wait "$portal_pid" 2> /dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Source, master, the peer's output and both stored copies (with their parts
# while a multipart upload completes) are on this disk at once.
free_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if ((free_kib < 14 * 1024 * 1024)); then
  echo "bench/delivery.sh: needs 14 GiB free under $work, has $((free_kib / 1024 / 1024)) GiB" >&2
  exit 1
fi

# An 8-second lossless 720p clip, repeated by stream copy until the film holds 2 GiB.
ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25:duration=8 -f lavfi -i sine=frequency=440:duration=8 \
  -c:v libx264 -preset ultrafast -qp 0 -pix_fmt yuv420p -c:a aac -shortest "$work/clip.mp4"
clip_bytes=$(stat -c %s "$work/clip.mp4")
copies=$(((film_bytes + clip_bytes - 1) / clip_bytes))
for ((i = 0; i < copies; i++)); do echo "file 'clip.mp4'"; done > "$work/list.txt"
ffmpeg -v error -y -f concat -safe 0 -i "$work/list.txt" -c copy "$work/film.mp4"
rm -f "$work/clip.mp4"
source_bytes=$(stat -c %s "$work/film.mp4")

# The development portal with its own data folder, on free ports.
(cd "$root/devportal" && DEVPORTAL_READY_FILE="$work/ready.json" PORT=0 S3_PORT=0 HOST=127.0.0.1 \
  DEVPORTAL_DATA_DIR="$work/portal" exec node --import tsx src/main.ts) > "$work/portal.log" 2>&1 &
portal_pid=$!
for ((i = 0; i < 300; i++)); do [ -s "$work/ready.json" ] && break; sleep 0.2; done
api_url=$(node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1])).apiUrl)' "$work/ready.json")
s3_url=$(node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1])).s3Url)' "$work/ready.json")

# The peers' settings: ten parts in flight, the portal's part size, and no
# checksum trailers (the development storage takes plain signed payloads).
cat > "$work/aws-config" << CONFIG
[default]
region = us-east-1
request_checksum_calculation = when_required
response_checksum_validation = when_required
s3 =
  max_concurrent_requests = 10
  multipart_threshold = 8MB
  multipart_chunksize = 8MB
CONFIG
export AWS_CONFIG_FILE="$work/aws-config" AWS_SHARED_CREDENTIALS_FILE=/dev/null
export AWS_ACCESS_KEY_ID=ZORVDEVACCESSKEY AWS_SECRET_ACCESS_KEY=zorv-dev-secret-access-key

ours_out="$work/ours.jsonl"
peers_out="$work/peers.txt"
: > "$ours_out"; : > "$peers_out"

ours() {
  # TMPDIR puts the encode folder, and so the master, into the work folder.
  (cd "$root/ui" && TMPDIR="$work" DELIVERY_API_URL="$api_url" DELIVERY_SOURCE="$work/film.mp4" \
    DELIVERY_OUT="$ours_out" VITE_CONFIG_NATIVE_IGNORE_WARNING=true \
    npx vitest run --config ../bench/delivery.config.mts > "$work/ours.log" 2>&1) || {
    cat "$work/ours.log" >&2; return 1; }
  rm -rf "$work/zorvupload-encode"
}

peers() {
  local t0 t1 t2
  t0=$(date +%s%N)
  ffmpeg -v error -y -i "$work/film.mp4" -c copy -movflags +faststart "$work/peer.mp4"
  t1=$(date +%s%N)
  aws --endpoint-url "$s3_url" s3 cp --only-show-errors "$work/peer.mp4" s3://zorv-dev/bench/peer.mp4
  t2=$(date +%s%N)
  echo "$(((t1 - t0) / 1000000)) $(((t2 - t1) / 1000000))" >> "$peers_out"
  aws --endpoint-url "$s3_url" s3 rm --only-show-errors s3://zorv-dev/bench/peer.mp4
  rm -f "$work/peer.mp4"
}

for ((i = 0; i < runs; i++)); do
  if ((i % 2 == 0)); then ours; peers; else peers; ours; fi
done

load=$(cut -d' ' -f1-3 /proc/loadavg)
summary=$(node "$root/bench/delivery.summary.mjs" "$ours_out" "$peers_out")
echo "$summary"
if [ -n "${FILM_MIB:-}" ]; then exit 0; fi
write_section "## The whole delivery vs ffmpeg + aws s3 cp (2 GiB)" "## The whole delivery vs ffmpeg + aws s3 cp (2 GiB)

Command: \`RUNS=$runs bench/delivery.sh\` ($(date -u +%F), $(nproc) cores, $(ffmpeg -version | head -1 | cut -d' ' -f1-3), $(aws --version 2>&1 | cut -d' ' -f1))

Source: $source_bytes bytes of H.264 720p + AAC (an 8-second lossless clip repeated $copies times by stream copy), on
the same disk as the development portal's object storage, both on loopback. Ours: the worker's whole run of a
queued job (probe, compression by stream copy with \`-movflags +faststart\`, probe, poster, analysis, the multipart
upload with one 8 MiB part in flight at a time, each registered with the portal, verifying, completed), timed
from the tick's start to its end. Peers: \`ffmpeg -c copy -movflags +faststart\`, then \`aws s3 cp\` of the
result (10 concurrent requests, 8 MiB parts) to the same storage. $runs runs of each, alternating.
The portal's answer to the complete call includes the development storage joining the parts into one object;
\`aws s3 cp\` waits for the same work in its CompleteMultipartUpload, so both sides pay it.

$summary

Load average when the section was written: $load."
