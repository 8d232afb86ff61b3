#!/usr/bin/env bash
# The desktop host: cold start to first painted page, executable size, idle
# memory. The peer is a bare WebKitGTK view (no embedded pages, no bridge, no
# local-file server) that shows the same pages from a loopback HTTP server:
# what WebKitGTK costs by itself, against which the host's own cost shows.
#
#   RUNS=5 bench/host.sh        (the build folder: $BUILD or $ZORV_BUILD, else build)
#
# Start-up is measured from just before the process starts to the page's
# first contentful paint (the page's own paint timing, read as wall-clock
# time), under Xvfb; the host's test flavour reports it and ends, and so does
# the peer. Runs alternate between the two, each going first in turn.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD:-${ZORV_BUILD:-build}}
runs=${RUNS:-5}
app="$build/bin/zorv-upload-portal"
probe_app="$build/bin/zorv-upload-portal-test"
for binary in "$app" "$probe_app"; do
  [ -x "$binary" ] || { echo "host.sh: $binary is missing; run make build" >&2; exit 1; }
done
pages=ui/dist
[ -f "$pages/index.html" ] || pages=tests/host/page

work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The peer, built here so nothing of it ships.
cat > "$work/peer.c" <<'PEER'
#include <stdio.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

static const char *probe =
    "return await new Promise((resolve) => {"
    "  const report = (entry) => resolve([performance.timeOrigin, performance.timeOrigin + entry.startTime]);"
    "  const painted = performance.getEntriesByName('first-contentful-paint')[0];"
    "  if (painted) return report(painted);"
    "  new PerformanceObserver((list) => {"
    "    const entry = list.getEntriesByName('first-contentful-paint')[0];"
    "    if (entry) report(entry);"
    "  }).observe({ type: 'paint', buffered: true });"
    "});";

static void printed(GObject *view, GAsyncResult *result, gpointer data) {
  JSCValue *value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, NULL);
  if (value)
    printf("navigation-start-epoch-ms %.3f\nfirst-contentful-paint-epoch-ms %.3f\n",
           jsc_value_to_double(jsc_value_object_get_property_at_index(value, 0)),
           jsc_value_to_double(jsc_value_object_get_property_at_index(value, 1)));
  fflush(stdout);
  gtk_main_quit();
}

static void loaded(WebKitWebView *view, WebKitLoadEvent event, gpointer measure) {
  if (event == WEBKIT_LOAD_FINISHED && measure)
    webkit_web_view_call_async_javascript_function(view, probe, -1, NULL, NULL, NULL, NULL, printed, NULL);
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_window_set_title(GTK_WINDOW(window), "peer");
  WebKitWebView *view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  g_signal_connect(view, "load-changed", G_CALLBACK(loaded), getenv("PEER_FIRST_PAINT") ? view : NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
PEER
# shellcheck disable=SC2046
gcc -O2 -o "$work/peer" "$work/peer.c" $(pkg-config --cflags --libs webkit2gtk-4.1)

# The same pages for the peer over loopback HTTP.
node -e '
  const http = require("node:http"), fs = require("node:fs"), path = require("node:path");
  const root = path.resolve(process.argv[1]);
  const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml",
    ".webp": "image/webp", ".png": "image/png", ".woff2": "font/woff2", ".json": "application/json" };
  http.createServer((req, res) => {
    let file = path.join(root, decodeURIComponent(new URL(req.url, "http://x").pathname));
    if (!file.startsWith(root) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) file = path.join(root, "index.html");
    res.writeHead(200, { "content-type": types[path.extname(file)] || "application/octet-stream" });
    fs.createReadStream(file).pipe(res);
  }).listen(0, "127.0.0.1", function () { console.log(this.address().port); });
' "$pages" > "$work/port" &
server_pid=$!
for _ in $(seq 1 50); do [ -s "$work/port" ] && break; sleep 0.1; done
peer_url="http://127.0.0.1:$(cat "$work/port")/"

export ZORV_BENCH_WORK="$work" ZORV_BENCH_RUNS="$runs" ZORV_BENCH_APP="$app" ZORV_BENCH_PROBE_APP="$probe_app" \
  ZORV_BENCH_PEER_URL="$peer_url" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"

# Everything graphical runs on one virtual display.
xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- bash -c '
  set -euo pipefail
  w=$ZORV_BENCH_WORK
  # command... -> "first-paint navigation-start" in milliseconds from the
  # process start
  paint_ms() {
    local start out
    start=$(date +%s%3N)
    out=$("$@" 2>/dev/null || true)
    echo "$out" | awk -v s="$start" "
      /navigation-start-epoch-ms/ { n = \$2 }
      /first-contentful-paint-epoch-ms/ { p = \$2 }
      END { if (p == \"\") print \"NaN NaN\"; else printf \"%.0f %.0f\n\", p - s, n - s }"
  }
  # Which of the two goes first alternates, so neither always starts on a
  # machine still busy with the other.
  for i in $(seq 1 "$ZORV_BENCH_RUNS"); do
    if ((i % 2)); then
      ZORV_TEST_FIRST_PAINT=1 paint_ms "$ZORV_BENCH_PROBE_APP" >> "$w/host-start"
      PEER_FIRST_PAINT=1 paint_ms "$w/peer" "$ZORV_BENCH_PEER_URL" >> "$w/peer-start"
    else
      PEER_FIRST_PAINT=1 paint_ms "$w/peer" "$ZORV_BENCH_PEER_URL" >> "$w/peer-start"
      ZORV_TEST_FIRST_PAINT=1 paint_ms "$ZORV_BENCH_PROBE_APP" >> "$w/host-start"
    fi
  done

  # Idle memory: the main process (RSS, and USS: the pages only it holds;
  # most of its RSS is shared library pages such as Mesa'"'"'s LLVM), and the
  # whole tree with the WebKit helper processes (PSS, so shared pages are
  # counted once).
  idle_memory() {  # name command...
    local name=$1; shift
    "$@" >/dev/null 2>&1 &
    local pid=$!
    sleep 10
    local rss uss pss=0 p
    rss=$(awk "/^VmRSS/ { print \$2 }" /proc/$pid/status)
    uss=$(awk "/^Private_(Clean|Dirty):/ { total += \$2 } END { print total }" /proc/$pid/smaps_rollup)
    for p in $pid $(pgrep -P $pid || true); do
      pss=$((pss + $(awk "/^Pss:/ { print \$2 }" /proc/$p/smaps_rollup)))
    done
    echo "$name $rss $uss $pss" >> "$w/memory"
    kill $pid; wait $pid 2>/dev/null || true
  }
  idle_memory host "$ZORV_BENCH_APP"
  idle_memory peer "$w/peer" "$ZORV_BENCH_PEER_URL"
' >/dev/null 2>&1

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
host_start=$(cut -d' ' -f1 "$work/host-start" | median)
peer_start=$(cut -d' ' -f1 "$work/peer-start" | median)
host_navigation=$(cut -d' ' -f2 "$work/host-start" | median)
peer_navigation=$(cut -d' ' -f2 "$work/peer-start" | median)

strip -o "$work/stripped" "$app"
stripped=$(stat -c %s "$work/stripped")
ui_bytes=0
for size in $(nm -S "$app" | awk '/zorv_ui_assets_data_/ { print $2 }'); do
  ui_bytes=$((ui_bytes + 16#$size))
done
strip -o "$work/peer-stripped" "$work/peer"

read -r _ host_rss host_uss host_pss < <(grep '^host ' "$work/memory")
read -r _ peer_rss peer_uss peer_pss < <(grep '^peer ' "$work/memory")

echo "## Desktop host: start-up, size, idle memory"
echo
echo "Command: \`RUNS=$runs bench/host.sh\` ($(date -u +%F), $(nproc) cores, WebKitGTK $(pkg-config --modversion webkit2gtk-4.1), pages: $pages)"
echo
echo "Peer: a bare WebKitGTK 800 × 600 view showing the same pages from a loopback HTTP server."
echo
echo "| figure | host | peer | ratio | goal |"
echo "|---|---|---|---|---|"
echo "| cold start to first contentful paint, median of $runs (ms) | $host_start | $peer_start | $(awk -v a="$host_start" -v b="$peer_start" 'BEGIN { printf "%.2f", a / b }') | ≤ 400 |"
echo "| of which: process start to the page's navigation start, median (ms) | $host_navigation | $peer_navigation | $(awk -v a="$host_navigation" -v b="$peer_navigation" 'BEGIN { printf "%.2f", a / b }') | |"
echo "| idle RSS of the main process after 10 s (MiB) | $(awk -v k="$host_rss" 'BEGIN { printf "%.1f", k / 1024 }') | $(awk -v k="$peer_rss" 'BEGIN { printf "%.1f", k / 1024 }') | $(awk -v a="$host_rss" -v b="$peer_rss" 'BEGIN { printf "%.2f", a / b }') | ≤ 60 |"
echo "| of which private to the main process (USS, MiB) | $(awk -v k="$host_uss" 'BEGIN { printf "%.1f", k / 1024 }') | $(awk -v k="$peer_uss" 'BEGIN { printf "%.1f", k / 1024 }') | $(awk -v a="$host_uss" -v b="$peer_uss" 'BEGIN { printf "%.2f", a / b }') | |"
echo "| idle PSS with WebKit's helper processes (MiB) | $(awk -v k="$host_pss" 'BEGIN { printf "%.1f", k / 1024 }') | $(awk -v k="$peer_pss" 'BEGIN { printf "%.1f", k / 1024 }') | $(awk -v a="$host_pss" -v b="$peer_pss" 'BEGIN { printf "%.2f", a / b }') | |"
echo "| stripped executable (bytes) | $stripped | $(stat -c %s "$work/peer-stripped") | | |"
echo "| of which the embedded, compressed UI (bytes) | $ui_bytes | | | |"
echo "| stripped executable without the UI (bytes) | $((stripped - ui_bytes)) | | | ≤ 4 MiB |"
echo
echo "Start-up samples (first paint ms), host: $(cut -d' ' -f1 "$work/host-start" | tr '\n' ' ')— peer: $(cut -d' ' -f1 "$work/peer-start" | tr '\n' ' ')"
echo "Load average when measured: $(cut -d' ' -f1-3 /proc/loadavg)."
