// Turns the runs of bench/delivery.sh into the Markdown of its section:
//   node delivery.summary.mjs ours.jsonl peers.txt
import fs from "node:fs";

const [oursFile, peersFile] = process.argv.slice(2);
const ours = fs.readFileSync(oursFile, "utf8").trim().split("\n").map((line) => JSON.parse(line));
const peers = fs
  .readFileSync(peersFile, "utf8")
  .trim()
  .split("\n")
  .map((line) => line.split(" ").map(Number));

function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mean = sorted.reduce((sum, v) => sum + v, 0) / sorted.length;
  const n = sorted.length;
  const median = n % 2 ? sorted[(n - 1) / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  const sd = Math.sqrt(sorted.reduce((sum, v) => sum + (v - mean) ** 2, 0) / Math.max(1, n - 1));
  return { mean, median, sd };
}
const s = (ms) => `${(ms / 1000).toFixed(2)} s`;
const row = (name, values) => {
  const { mean, median, sd } = stats(values);
  return `| ${name} | ${s(mean)} | ${s(median)} | ${s(sd)} |`;
};

const failed = ours.filter((run) => run.stage !== "completed" || !run.inStorage);
const oursTotal = ours.map((run) => run.totalMs);
const peerFfmpeg = peers.map(([f]) => f);
const peerAws = peers.map(([, a]) => a);
const peerTotal = peers.map(([f, a]) => f + a);
const ratioMean = stats(oursTotal).mean / stats(peerTotal).mean;
const ratioMedian = stats(oursTotal).median / stats(peerTotal).median;

// Mean per run of every kind of native command and portal request.
function byName(key) {
  const totals = new Map();
  for (const run of ours) {
    for (const { name, ms } of run[key]) {
      const entry = totals.get(name) ?? { calls: 0, ms: 0, max: 0 };
      entry.calls += 1;
      entry.ms += ms;
      entry.max = Math.max(entry.max, ms);
      totals.set(name, entry);
    }
  }
  return [...totals.entries()]
    .map(([name, t]) => ({ name, calls: t.calls / ours.length, ms: t.ms / ours.length, per: t.ms / t.calls, max: t.max }))
    .sort((a, b) => b.ms - a.ms);
}
const commands = byName("commands");
const requests = byName("requests");
const meanTotal = stats(oursTotal).mean;
const count = (n) => (Number.isInteger(n) ? String(n) : n.toFixed(1));
const share = (ms) => `${((ms / meanTotal) * 100).toFixed(1)} %`;
const commandMs = commands.reduce((sum, c) => sum + c.ms, 0);
const requestMs = requests.reduce((sum, r) => sum + r.ms, 0);
const puts = commands.find((c) => c.name === "media_put_file_range_to_presigned_url");
const compress = commands.find((c) => c.name === "media_compress");
const uploadRequests = requests.filter((r) => /multipart/.test(r.name));
const uploadMs = (puts?.ms ?? 0) + uploadRequests.reduce((sum, r) => sum + r.ms, 0);

const lines = [];
if (failed.length) lines.push(`**${failed.length} of ${ours.length} runs did not deliver:** ${failed.map((r) => `${r.stage} ${r.error ?? ""}`).join("; ")}`, "");
lines.push(
  "| run | wall mean | wall median | wall σ |",
  "|---|---|---|---|",
  row("the whole pipeline (the UI's worker + zorv-bridge-cli)", oursTotal),
  row("peers: ffmpeg stream copy + aws s3 cp", peerTotal),
  row("… ffmpeg stream copy alone", peerFfmpeg),
  row("… aws s3 cp alone", peerAws),
  "",
  `Time against the peers: **${ratioMean.toFixed(2)}×** of the mean, ${ratioMedian.toFixed(2)}× of the median (goal ≤ 1.3×).`,
  `Compression: media_compress ${s(compress?.ms ?? 0)} against ffmpeg's ${s(stats(peerFfmpeg).mean)} (${((compress?.ms ?? 0) / stats(peerFfmpeg).mean).toFixed(2)}×).`,
  `Upload (part PUTs and the multipart calls): ${s(uploadMs)} against aws s3 cp's ${s(stats(peerAws).mean)} (${(uploadMs / stats(peerAws).mean).toFixed(2)}×); ` +
    `${puts ? `${count(puts.calls)} parts, ${(puts.per).toFixed(0)} ms per part PUT on average, ${puts.max.toFixed(0)} ms at most` : "no parts"}.`,
  "",
  "Where the pipeline's time goes (mean per run; progress PATCHes go out in the background while a part is sent, so the rows may add up to a little more than the whole):",
  "",
  "| step | calls per run | time per run | share of the run | mean per call |",
  "|---|---|---|---|---|",
  ...commands.map((c) => `| native: ${c.name} | ${count(c.calls)} | ${s(c.ms)} | ${share(c.ms)} | ${c.per.toFixed(1)} ms |`),
  ...requests.map((r) => `| portal: ${r.name} | ${count(r.calls)} | ${s(r.ms)} | ${share(r.ms)} | ${r.per.toFixed(1)} ms |`),
  `| the page's own work and waits between calls | | ${s(Math.max(0, meanTotal - commandMs - requestMs))} | ${share(Math.max(0, meanTotal - commandMs - requestMs))} | |`,
);
console.log(lines.join("\n"));
