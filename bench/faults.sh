#!/usr/bin/env bash
# Every fault a delivery must survive, against the development portal's fault
# switches and the real zorv-bridge-cli, run by bench/faults.run.ts; the table
# it prints becomes a section of bench/RESULTS.md. Takes a few minutes (one
# row waits out the download's 30-second bound). FAULTS_ONLY=<regex> runs the
# matching rows only and leaves RESULTS.md alone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/lib.sh"

table=$(mktemp)
trap 'rm -f "$table"' EXIT
status=0
(cd "$root/ui" && FAULTS_TABLE="$table" VITE_CONFIG_NATIVE_IGNORE_WARNING=true \
  npx vitest run --config ../bench/faults.config.mts) || status=$?
cat "$table"
if [ "$status" -ne 0 ] || [ ! -s "$table" ]; then
  echo "bench/faults.sh: the fault run failed" >&2
  exit 1
fi
if [ -n "${FAULTS_ONLY:-}" ]; then exit 0; fi

rows=$(grep -c '^| ' "$table" || true)
wrong=$(grep -c '| NO: ' "$table" || true)
write_section "## Faults survived, nothing lost" "## Faults survived, nothing lost

Command: \`bench/faults.sh\` ($(date -u +%F), $(nproc) cores, $(ffmpeg -version | head -1 | cut -d' ' -f1-3))

Each row is one fault, run against the development portal (its part-PUT, delay and admin switches; a loopback proxy
between the UI and the portal answers the chosen request of a step itself with 500, 404 or 409 and passes
everything else through) with the UI's own pipeline modules and the real zorv-bridge-cli, ffmpeg and ffprobe.
Every film belongs to its own producer. \"What the producer sees\" is the job's record on the portal, which the
uploads page shows: stage, progress, label and error message (and the last compression error that a requeue
keeps in the job's metadata). \"As the app must behave?\" compares stage, local queue file entry, encoded master
and delivery with the worker's failure rules; \"at the next start\" runs what the application runs at its next
start with a stored session (the sweep and one worker tick) with every fault switched off.

$(cat "$table")

$((rows - 1)) rows, $wrong of them not as the app must behave."
# A row that is not as the app must behave fails the run, so bench/run shows it.
if [ "$wrong" -ne 0 ]; then
  echo "bench/faults.sh: $wrong rows not as the app must behave" >&2
  exit 1
fi
