# Shared by the bench scripts (sourced, not run).

# Runs two commands N times each, alternating which goes first, and appends
# "wall user system" seconds of every run to the given files.
#   alternate N ours ours.txt theirs theirs.txt
alternate() {
  local runs=$1 first=$2 first_out=$3 second=$4 second_out=$5 i
  : > "$first_out"; : > "$second_out"
  for ((i = 0; i < runs; i++)); do
    if ((i % 2 == 0)); then
      timed "$first" >> "$first_out"; timed "$second" >> "$second_out"
    else
      timed "$second" >> "$second_out"; timed "$first" >> "$first_out"
    fi
  done
}

timed() {
  local TIMEFORMAT='%R %U %S'
  { time "$1" 2> /dev/null; } 2>&1
}

# Mean, median and standard deviation of the wall-clock seconds (column 1)
# of a file written by alternate, or of the CPU seconds (user + system) with
# "cpu" as the second argument.
stats() {
  awk -v cpu="${2:-}" '{ print cpu ? $2 + $3 : $1 }' "$1" | sort -n | awk '{ v[NR] = $1; sum += v[NR] } END {
    mean = sum / NR; for (i = 1; i <= NR; i++) sq += (v[i] - mean) ^ 2
    median = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    print mean, median, sqrt(sq / (NR > 1 ? NR - 1 : 1)) }'
}

# Peak resident set size in KiB of one run of a program fed a file on stdin.
peak_rss_kib() {
  /usr/bin/time -f %M "$1" < "$2" 2>&1 > /dev/null | tail -1
}

# Replaces one section of bench/RESULTS.md (from its heading to the next
# heading) where it stands, or appends it; every other section stays as it was.
#   write_section "## heading" "text of the section, heading included"
write_section() {
  local results=$root/bench/RESULTS.md scratch section
  scratch=$(mktemp)
  section=$(mktemp)
  [ -f "$results" ] || printf '# Benchmark results\n' > "$results"
  printf '%s\n' "$2" > "$section"
  awk -v title="$1" -v section="$section" '
    function put_section(  line) { while ((getline line < section) > 0) lines[++n] = line; lines[++n] = ""; done = 1 }
    $0 == title { skip = 1; put_section(); next }
    skip && /^## / { skip = 0 }
    !skip { lines[++n] = $0 }
    END {
      if (!done) { while (n > 0 && lines[n] == "") n--; lines[++n] = ""; put_section() }
      while (n > 0 && lines[n] == "") n--
      for (i = 1; i <= n; i++) print lines[i]
    }
  ' "$results" > "$scratch"
  cat "$scratch" > "$results"
  rm -f "$scratch" "$section"
}
