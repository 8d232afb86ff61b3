// Every fault that a delivery must survive, run against the development
// portal's fault switches and the real native commands (zorv-bridge-cli), with
// the UI's own pipeline modules driving the work as the application does.
// Faults the portal has no switch for (a 500, 404 or 409 answer to one given
// request of the pipeline) come from a small proxy between the UI and the
// portal. Each fault gets its own producer, so one fault's leftovers never
// reach another's queue. The result is a Markdown table written to
// FAULTS_TABLE (bench/faults.sh puts it into bench/RESULTS.md).
//
// Run with `bench/faults.sh`; it is not part of `make test`.
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import type { AddressInfo, Socket } from "node:net";
import os from "node:os";
import path from "node:path";
import { startCliBridge, type CliBridge } from "../ui/pipeline/testing/cliBridge";
import { startDevPortal, type RunningDevPortal } from "../ui/pipeline/testing/devPortal";

const root = path.resolve(__dirname, "..");
const cliBinary = process.env.ZORV_BRIDGE_CLI || path.join(root, "build/bin/zorv-bridge-cli");
const tableFile = process.env.FAULTS_TABLE || path.join(os.tmpdir(), "faults-table.md");
const only = process.env.FAULTS_ONLY ? new RegExp(process.env.FAULTS_ONLY) : null;

// --- Films --------------------------------------------------------------------

function makeFilm(file: string, seconds: number, size: string, audio: string, lossless = false): string {
  execFileSync("ffmpeg", [
    ...["-v", "error", "-y", "-f", "lavfi", "-i", `testsrc2=size=${size}:rate=25:duration=${seconds}`],
    ...["-f", "lavfi", "-i", `sine=frequency=440:duration=${seconds}`],
    ...["-c:v", "libx264", "-preset", "ultrafast", ...(lossless ? ["-qp", "0"] : []), "-pix_fmt", "yuv420p"],
    ...["-c:a", audio, "-shortest", file],
  ]);
  return file;
}

// --- A proxy that answers chosen requests itself ----------------------------------

interface Rule {
  method: string;
  path: RegExp;
  /** A further test on the JSON body (for PATCHes: which stage). */
  body?: (body: Record<string, unknown>) => boolean;
  status: number;
  /** Matching requests let through before the one that is answered. */
  skip: number;
  hits: number;
}

interface Proxy {
  url: string;
  rules: Rule[];
  /** From now on every request is held without an answer, as if the app's process had gone. */
  cut(): void;
  close(): Promise<void>;
}

const INJECTED_MESSAGE: Record<number, string> = {
  500: "Internal server error",
  404: "Not found",
  409: "Conflict",
};

async function startProxy(target: string): Promise<Proxy> {
  const rules: Rule[] = [];
  const sockets = new Set<Socket>();
  let cut = false;
  const server = http.createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on("data", (chunk: Buffer) => chunks.push(chunk));
    req.on("end", () => {
      if (cut) return;
      const raw = Buffer.concat(chunks);
      let body: Record<string, unknown> = {};
      try {
        body = raw.length ? (JSON.parse(raw.toString()) as Record<string, unknown>) : {};
      } catch {
        body = {};
      }
      const url = req.url ?? "/";
      const rule = rules.find(
        (r) => r.hits === 0 && r.method === req.method && r.path.test(url.split("?")[0]!) && (!r.body || r.body(body)),
      );
      if (rule && rule.skip > 0) {
        rule.skip -= 1;
      } else if (rule) {
        rule.hits += 1;
        res.writeHead(rule.status, { "content-type": "application/json" });
        res.end(JSON.stringify({ msg: INJECTED_MESSAGE[rule.status] ?? "Injected" }));
        return;
      }
      const headers = { ...req.headers };
      delete headers.host;
      const forward = http.request(`${target}${url}`, { method: req.method, headers }, (answer) => {
        res.writeHead(answer.statusCode ?? 502, answer.headers);
        answer.pipe(res);
      });
      forward.on("error", () => res.destroy());
      forward.end(raw);
    });
  });
  server.on("connection", (socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    rules,
    cut: () => {
      cut = true;
    },
    close: () =>
      new Promise<void>((resolve) => {
        for (const socket of sockets) socket.destroy();
        server.close(() => resolve());
      }),
  };
}

// --- Processes this run started ------------------------------------------------------

function childrenOf(pid: number, name: string): number[] {
  const found: number[] = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid === pid && comm === name) found.push(Number(entry));
    } catch {
      // The process ended while the folder was read.
    }
  }
  return found;
}

/** The zorv-bridge-cli children of this process that were not there before. */
function newCliPids(before: number[]): number[] {
  return childrenOf(process.pid, "zorv-bridge-cli").filter((pid) => !before.includes(pid));
}

function startCli(env: NodeJS.ProcessEnv = process.env): { cli: CliBridge; pid: number } {
  const before = childrenOf(process.pid, "zorv-bridge-cli");
  const cli = startCliBridge(cliBinary, env);
  const [pid] = newCliPids(before);
  if (pid === undefined) throw new Error("zorv-bridge-cli did not start");
  return { cli, pid };
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// --- The table ------------------------------------------------------------------------

interface Row {
  fault: string;
  sees: string;
  stage: string;
  kept: string;
  verdict: string;
  next: string;
}

const rows: Row[] = [];

function cell(text: string): string {
  return text.replace(/\|/g, "\\|").replace(/\n/g, " ");
}

function writeTable() {
  const lines = [
    "| fault | what the producer sees (the portal's job record) | job's final stage | local files and entry afterwards | as the app must behave? | at the next start (sweep and worker) |",
    "|---|---|---|---|---|---|",
    ...rows.map((r) => `| ${[r.fault, r.sees, r.stage, r.kept, r.verdict, r.next].map(cell).join(" | ")} |`),
  ];
  fs.writeFileSync(tableFile, `${lines.join("\n")}\n`);
}

// --- The run --------------------------------------------------------------------------

let portal: RunningDevPortal;
let proxy: Proxy;
let main: { cli: CliBridge; pid: number };
let workDir = "";
let films: { tiny: string; reencode: string; medium: string; big: string };
let producerCount = 0;

// The UI's modules, loaded afresh for each "start of the application".
type Ui = {
  zorvApi: typeof import("../ui/core/api").zorvApi;
  store: typeof import("../ui/pipeline/localQueueFiles").useLocalQueueFilesStore;
  tick: typeof import("../ui/pipeline/workerTick").runFilmUploadQueueWorkerTick;
  sweep: typeof import("../ui/pipeline/sweep").runS3ReadySweep;
};
let ui: Ui;

async function loadUi(apiBase: string): Promise<Ui> {
  vi.stubEnv("VITE_ZORV_API_BASE_URL", apiBase);
  vi.resetModules();
  const { zorvApi } = await import("../ui/core/api");
  const { useLocalQueueFilesStore } = await import("../ui/pipeline/localQueueFiles");
  const { runFilmUploadQueueWorkerTick } = await import("../ui/pipeline/workerTick");
  const { runS3ReadySweep } = await import("../ui/pipeline/sweep");
  return { zorvApi, store: useLocalQueueFilesStore, tick: runFilmUploadQueueWorkerTick, sweep: runS3ReadySweep };
}

interface Delivery {
  jobId: string;
  assetId: string;
  source: string;
  /** Where the native side writes this job's master; it never moves. */
  master: string;
}

// Masters that a compression has finished writing: only these can be lost.
const written = new Set<string>();

/** The native side as the page sees it, noting every master that a compression wrote. */
function noting(bridge: CliBridge["bridge"]): CliBridge["bridge"] {
  return {
    ...bridge,
    async invoke(name, args) {
      const answer = await bridge.invoke(name, args);
      if (name === "media_compress") written.add((answer as { outputPath: string }).outputPath);
      return answer;
    },
  };
}

/** A fresh producer signs in and adds the film, as the new-upload page does. */
async function addFilm(source: string): Promise<Delivery> {
  producerCount += 1;
  const credentials = { email: `faults-${producerCount}@zorv.test`, password: "faults-password" };
  await portal.admin("POST", "/producers", credentials);
  await ui.zorvApi.auth.login(credentials);
  const clientLocalId = `faults-local-${producerCount}`;
  const name = path.basename(source);
  ui.store.getState().registerPending(clientLocalId, source, name);
  const answer = await ui.zorvApi.filmLibrary.queue.enqueue({
    title: `fault ${producerCount}`,
    notes: null,
    originalFilename: name,
    clientLocalId,
  });
  ui.store.getState().bindServerJob(clientLocalId, answer.job.id, answer.asset.id!);
  const master = (await window.__ZORV_BRIDGE__!.invoke("media_encode_output_path", { jobId: answer.job.id })) as string;
  return { jobId: answer.job.id, assetId: answer.asset.id!, source, master };
}

async function jobOf(jobId: string) {
  const queue = await ui.zorvApi.filmLibrary.queue.list();
  const job = queue.items?.find((item) => item.id === jobId);
  if (!job) throw new Error(`job ${jobId} is not in the queue`);
  return job;
}

/** One tick of the worker on this job alone, as the scheduler runs it. */
async function tick(jobId: string) {
  return ui.tick([await jobOf(jobId)]);
}

async function stageLabels(jobId: string): Promise<string[]> {
  const { patches } = await portal.admin<{ patches: Array<{ body: { stageLabel?: string }; status: number }> }>(
    "GET",
    `/jobs/${jobId}/patches`,
  );
  const labels: string[] = [];
  for (const entry of patches) {
    const label = entry.body.stageLabel;
    if (label && labels[labels.length - 1] !== label) labels.push(label);
  }
  return labels;
}

interface Observed {
  stage: string;
  sees: string;
  entry: boolean;
  master: string;
  masterBytes: number;
  masterWritten: boolean;
  delivered: boolean;
}

function fileSize(file: string | undefined | null): number {
  try {
    return file ? fs.statSync(file).size : -1;
  } catch {
    return -1;
  }
}

async function observe(d: Delivery): Promise<Observed> {
  const job = await jobOf(d.jobId);
  const entry = ui.store.getState().getByJobId(d.jobId);
  const master = d.master;
  const { asset } = await ui.zorvApi.filmLibrary.get(d.assetId);
  const lastCompressError = job.metadata?.lastCompressError;
  const parts = [`${job.pipelineStage} ${job.progressPercent}% "${job.stageLabel}"`];
  if (job.errorMessage) parts.push(`error "${job.errorMessage}"`);
  if (typeof lastCompressError === "string") parts.push(`last compression error "${lastCompressError}"`);
  return {
    stage: job.pipelineStage,
    sees: parts.join(", "),
    entry: entry !== null,
    master,
    masterBytes: fileSize(master),
    masterWritten: written.has(master),
    delivered: Boolean(asset.s3Key),
  };
}

async function storedEqualsMaster(d: Delivery, master: string): Promise<boolean> {
  const { playbackUrl } = await ui.zorvApi.filmLibrary.playback(d.assetId);
  const stored = Buffer.from(await (await fetch(playbackUrl)).arrayBuffer());
  return stored.equals(fs.readFileSync(master));
}

function keptText(o: Observed): string {
  const entry = o.entry ? "entry kept" : "entry removed";
  const master =
    o.masterBytes >= 0
      ? `master ${o.masterWritten ? "kept" : "partly written, kept"} (${o.masterBytes} bytes)`
      : o.masterWritten
        ? "master MISSING"
        : "no master written";
  return `${entry}; ${master}${o.delivered ? "; master in storage" : ""}`;
}

interface Expectation {
  stage: string;
  entry: boolean;
  delivered: boolean;
}

function verdict(o: Observed, expected: Expectation, extra: string[] = []): string {
  const wrong: string[] = [...extra];
  if (o.stage !== expected.stage) wrong.push(`stage ${o.stage}, expected ${expected.stage}`);
  if (o.entry !== expected.entry) wrong.push(expected.entry ? "entry LOST" : "entry left behind");
  if (o.masterWritten && o.masterBytes < 0) wrong.push("master LOST");
  if (o.delivered !== expected.delivered) wrong.push(expected.delivered ? "not delivered" : "delivered");
  return wrong.length === 0 ? "yes" : `NO: ${wrong.join("; ")}`;
}

/** What the application does at its next start with a stored session: the sweep, which runs one worker tick. */
async function nextStart(d: Delivery): Promise<string> {
  proxy.rules.length = 0;
  await portal.admin("DELETE", "/faults");
  await ui.sweep();
  const o = await observe(d);
  const byteForByte = o.delivered ? ((await storedEqualsMaster(d, o.master)) ? ", byte for byte" : ", BYTES DIFFER") : "";
  return `${o.stage}${o.delivered ? `, delivered${byteForByte}` : ", not delivered"}; ${o.entry ? "entry kept" : "entry removed"}`;
}

// --- The faults -------------------------------------------------------------------------

interface StepFault {
  step: string;
  method: string;
  path: RegExp;
  body?: (body: Record<string, unknown>) => boolean;
  skip?: number;
  /** What a 500 leaves when the step's failure is not the run's end (poster, progress). */
  survives?: boolean;
}

const QUEUE_JOB = /^\/api\/v3\/producer\/film-library\/queue\/[^/]+$/;
const ASSET = (tail: string) => new RegExp(`^/api/v3/producer/film-library/[^/]+${tail}$`);
const MULTIPART = (tail: string) => new RegExp(`^/api/v3/producer/film-library/multipart/[^/]+${tail}$`);
const stage = (name: string) => (body: Record<string, unknown>) => body.pipelineStage === name;
const label = (text: string) => (body: Record<string, unknown>) => body.stageLabel === text;

const STEPS: StepFault[] = [
  { step: 'PATCH "analyzing"', method: "PATCH", path: QUEUE_JOB, body: stage("analyzing") },
  { step: 'PATCH "compressing"', method: "PATCH", path: QUEUE_JOB, body: stage("compressing") },
  { step: 'PATCH "compressing", attempt start', method: "PATCH", path: QUEUE_JOB, body: stage("compressing"), skip: 1 },
  { step: 'PATCH "Uploading poster"', method: "PATCH", path: QUEUE_JOB, body: label("Uploading poster") },
  { step: "poster presign", method: "POST", path: ASSET("/poster/presign"), survives: true },
  { step: "poster complete", method: "POST", path: ASSET("/poster/complete"), survives: true },
  { step: "analyze", method: "POST", path: ASSET("/analyze") },
  { step: 'PATCH "uploading"', method: "PATCH", path: QUEUE_JOB, body: stage("uploading") },
  { step: "multipart start", method: "POST", path: ASSET("/multipart") },
  { step: "presign parts", method: "POST", path: MULTIPART("/presign") },
  { step: "register part", method: "POST", path: MULTIPART("/parts") },
  { step: "complete multipart", method: "POST", path: MULTIPART("/complete") },
  { step: 'PATCH "verifying"', method: "PATCH", path: QUEUE_JOB, body: stage("verifying") },
  { step: 'PATCH "completed"', method: "PATCH", path: QUEUE_JOB, body: stage("completed") },
  {
    step: "asset read after the upload",
    method: "GET",
    path: /^\/api\/v3\/producer\/film-library\/(?!queue$|multipart)[^/]+$/,
    skip: 0,
  },
];

/**
 * What the worker must leave after one failed request of a step, from its
 * failure rules: a 404 to a PATCH means the job is gone and any other 404
 * that its asset is, and both remove the entry; a 409 ends the run and leaves
 * the job as the portal has it; anything else fails the job and keeps the
 * entry, so the sweep can deliver the master. A compression attempt that
 * fails goes back to the queue. Poster failures never stop a delivery.
 */
function expectationFor(step: StepFault, status: number, stageAtFault: string): Expectation {
  if (step.survives) return { stage: "completed", entry: false, delivered: true };
  // The delivery is complete when the poster check reads the asset; a failure
  // there is reported as the job's failure, which the portal refuses for a
  // completed job, so the job stays completed.
  if (step.step.startsWith("asset read")) return { stage: "completed", entry: status !== 404, delivered: true };
  const deliveredBefore = step.step === 'PATCH "verifying"' || step.step === 'PATCH "completed"' || step.step.startsWith("asset read");
  if (step.step === 'PATCH "compressing", attempt start' && status !== 404) {
    return { stage: "queued", entry: true, delivered: false };
  }
  if (status === 404) return { stage: stageAtFault, entry: false, delivered: deliveredBefore };
  if (status === 409) return { stage: stageAtFault, entry: true, delivered: deliveredBefore };
  return { stage: "failed", entry: true, delivered: deliveredBefore };
}

/** The stage the portal holds when the step's request is refused (nothing of it applied). */
function stageBefore(step: StepFault): string {
  switch (step.step) {
    case 'PATCH "analyzing"':
      return "queued";
    case 'PATCH "compressing"':
      return "analyzing";
    case 'PATCH "uploading"':
      return "compressing";
    case 'PATCH "verifying"':
      return "uploading";
    case 'PATCH "completed"':
      return "verifying";
    case "asset read after the upload":
      return "completed";
    default:
      return ["multipart start", "presign parts", "register part", "complete multipart"].includes(step.step)
        ? "uploading"
        : "compressing";
  }
}

function wanted(name: string): boolean {
  return only === null || only.test(name);
}

beforeAll(async () => {
  workDir = fs.mkdtempSync(path.join(os.tmpdir(), "faults-"));
  portal = await startDevPortal();
  proxy = await startProxy(portal.baseUrl);
  ui = await loadUi(proxy.url);
  main = startCli();
  window.__ZORV_BRIDGE__ = noting(main.cli.bridge);
  films = {
    tiny: makeFilm(path.join(workDir, "tiny.mp4"), 1, "320x240", "aac"),
    reencode: makeFilm(path.join(workDir, "reencode.mkv"), 40, "640x360", "libmp3lame"),
    medium: makeFilm(path.join(workDir, "medium.mp4"), 3, "1280x720", "aac", true),
    big: makeFilm(path.join(workDir, "big.mp4"), 24, "1280x720", "aac", true),
  };
});

afterAll(async () => {
  writeTable();
  delete window.__ZORV_BRIDGE__;
  vi.unstubAllEnvs();
  await main?.cli.close();
  await proxy?.close();
  await portal?.stop();
  if (workDir) fs.rmSync(workDir, { recursive: true, force: true });
});

test("part PUT failing, and the portal refusing each step", async () => {
  for (const mode of [
    { name: "part PUT answered 500", body: { count: 1, status: 500 } },
    { name: "part PUT connection dropped", body: { count: 1, mode: "drop" } },
  ]) {
    if (!wanted(mode.name)) continue;
    const d = await addFilm(films.tiny);
    await portal.admin("POST", "/faults/part-puts", mode.body);
    await tick(d.jobId);
    const o = await observe(d);
    rows.push({
      fault: mode.name,
      sees: o.sees,
      stage: o.stage,
      kept: keptText(o),
      verdict: verdict(o, { stage: "failed", entry: true, delivered: false }),
      next: await nextStart(d),
    });
  }

  for (const step of STEPS) {
    for (const status of [500, 404, 409]) {
      const name = `portal answers ${status} to ${step.step}`;
      if (!wanted(name)) continue;
      const d = await addFilm(films.tiny);
      const rule: Rule = { ...step, status, skip: step.skip ?? 0, hits: 0 };
      proxy.rules.push(rule);
      let thrown = "";
      await tick(d.jobId).catch((failure: unknown) => {
        thrown = `; the worker's run ended with "${failure instanceof Error ? failure.message : String(failure)}"`;
      });
      proxy.rules.length = 0;
      const o = await observe(d);
      o.sees += thrown;
      const extra = rule.hits === 0 ? ["the fault was never hit"] : [];
      rows.push({
        fault: name,
        sees: o.sees,
        stage: o.stage,
        kept: keptText(o),
        verdict: verdict(o, expectationFor(step, status, stageBefore(step)), extra),
        next: await nextStart(d),
      });
    }
  }
});

test("ffmpeg killed mid-compression", async () => {
  for (const every of [false, true]) {
    const name = every ? "ffmpeg killed in every attempt of a run" : "ffmpeg killed once mid-compression";
    if (!wanted(name)) continue;
    const d = await addFilm(films.reencode);
    const running = tick(d.jobId);
    let settled = false;
    void running.finally(() => (settled = true));
    const killed = new Set<number>();
    let kills = 0;
    while (!settled && kills < (every ? 3 : 1)) {
      const [ffmpeg] = childrenOf(main.pid, "ffmpeg").filter((pid) => !killed.has(pid));
      if (ffmpeg !== undefined) {
        // Let it write part of the master first.
        await sleep(1500);
        if (!fs.existsSync(`/proc/${ffmpeg}`)) continue;
        process.kill(ffmpeg, "SIGKILL");
        killed.add(ffmpeg);
        kills += 1;
      } else {
        await sleep(100);
      }
    }
    await running;
    const o = await observe(d);
    const labels = await stageLabels(d.jobId);
    const attempts = labels.filter((text) => text.startsWith("Compressing (attempt")).join(", ");
    rows.push({
      fault: `${name} (${kills} kill${kills === 1 ? "" : "s"}, re-encode)`,
      sees: `${o.sees}; on the way: ${attempts || "no retry label"}`,
      stage: o.stage,
      kept: keptText(o),
      verdict: verdict(
        o,
        every ? { stage: "queued", entry: true, delivered: false } : { stage: "completed", entry: false, delivered: true },
      ),
      next: every ? await nextStart(d) : "nothing left to do",
    });
  }
});

test("the disk full while compressing", async () => {
  const name = "disk full while compressing";
  if (!wanted(name)) return;
  const small = fs.mkdtempSync(path.join(os.tmpdir(), "faults-full-"));
  const mounted = spawnSync("mount", ["-t", "tmpfs", "-o", "size=1m", "tmpfs", small]).status === 0;
  if (!mounted) {
    rows.push({ fault: name, sees: "not run: this machine does not allow mounting a small tmpfs", stage: "", kept: "", verdict: "", next: "" });
    fs.rmdirSync(small);
    return;
  }
  // The application's temporary folder is on a 1 MiB file system; the film is larger.
  const full = startCli({ ...process.env, TMPDIR: small });
  try {
    window.__ZORV_BRIDGE__ = noting(full.cli.bridge);
    const d = await addFilm(films.medium);
    await tick(d.jobId);
    const o = await observe(d);
    // The next run meets the same full disk.
    await tick(d.jobId);
    const again = await observe(d);
    rows.push({
      fault: `${name} (1 MiB tmpfs as the temporary folder, ${fileSize(films.medium)}-byte film)`,
      sees: o.sees,
      stage: o.stage,
      kept: keptText(o),
      verdict: verdict(o, { stage: "queued", entry: true, delivered: false }),
      next: `the next run, the disk still full: ${again.sees}; ${keptText(again)}`,
    });
  } finally {
    window.__ZORV_BRIDGE__ = noting(main.cli.bridge);
    await full.cli.close();
    spawnSync("umount", [small]);
    fs.rmdirSync(small);
  }
});

test("a stalled download", async () => {
  const name = "stalled download";
  if (!wanted(name)) return;
  // The server sends the head and 1 MiB of a 10 MiB body, then nothing more.
  const sockets = new Set<Socket>();
  const server = http.createServer((_req, res) => {
    res.writeHead(200, { "content-type": "video/mp4", "content-length": String(10 * 1024 * 1024) });
    res.write(Buffer.alloc(1024 * 1024, 7));
  });
  server.on("connection", (socket) => sockets.add(socket));
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const dest = path.join(workDir, "download.mp4");
  const started = Date.now();
  let answer: string;
  try {
    await main.cli.bridge.invoke("media_download_url_to_path", {
      url: `http://127.0.0.1:${(server.address() as AddressInfo).port}/master.mp4`,
      destPath: dest,
    });
    answer = "succeeded";
  } catch (failure) {
    answer = String(failure);
  }
  const seconds = (Date.now() - started) / 1000;
  for (const socket of sockets) socket.destroy();
  server.close();
  const left = fileSize(dest);
  const ok = answer.startsWith("Write file failed: ") && left === 1024 * 1024 && seconds >= 29 && seconds < 45;
  rows.push({
    fault: `${name} (media_download_url_to_path; head and 1 MiB of 10 MiB, then silence)`,
    sees: `the command fails after ${seconds.toFixed(1)} s: "${answer}" (the download view shows its own fixed text)`,
    stage: "no queue job involved",
    kept: left >= 0 ? `partly written file left: ${left} bytes` : "no file",
    verdict: ok ? "yes" : "NO: expected a \"Write file failed: \" failure after 30 s with the 1 MiB kept",
    next: "",
  });
}, 120000);

test("the app stopped mid-upload and started again", async () => {
  const name = "app stopped mid-upload and restarted";
  if (!wanted(name)) return;
  const d = await addFilm(films.big);
  // Slow storage, so that the upload is surely under way when the app stops.
  await portal.admin("POST", "/faults/delay", { ms: 1500, target: "s3" });
  const running = ui.tick([await jobOf(d.jobId)]);
  running.catch(() => undefined);
  const { patches } = await (async () => {
    for (;;) {
      const log = await portal.admin<{ patches: Array<{ body: { progressPercent?: number; pipelineStage?: string } }> }>(
        "GET",
        `/jobs/${d.jobId}/patches`,
      );
      if (log.patches.some((p) => p.body.pipelineStage === undefined && (p.body.progressPercent ?? 0) > 65)) return log;
      await sleep(200);
    }
  })();
  // The app's process ends: the native side dies and the page sends nothing more.
  proxy.cut();
  process.kill(main.pid, "SIGKILL");
  await portal.admin("DELETE", "/faults");
  const persisted = localStorage.getItem("zorv-transfer:local-queue-files") ?? "";

  // The next start: the same stored session and local queue files, a new page and a new native side.
  const oldProxy = proxy;
  proxy = await startProxy(portal.baseUrl);
  ui = await loadUi(proxy.url);
  main = startCli();
  window.__ZORV_BRIDGE__ = noting(main.cli.bridge);
  const atRestart = await observe(d);
  const kept = `at the restart: job ${atRestart.stage}; ${keptText(atRestart)}; entry was in local storage: ${persisted.includes(d.jobId)}`;
  const next = await nextStart(d);
  const o = await observe(d);
  const labels = await stageLabels(d.jobId);
  rows.push({
    fault: `${name} (${fileSize(films.big)}-byte film, stopped after ${patches.length} PATCHes, upload under way)`,
    sees: `at the stop: "${atRestart.sees}"; after the restart: ${o.sees}; labels on the way: ${labels.join(" → ")}`,
    stage: o.stage,
    kept,
    verdict: [
      verdict(atRestart, { stage: "uploading", entry: true, delivered: false }),
      verdict(o, { stage: "completed", entry: false, delivered: true }, next.includes("byte for byte") ? [] : ["not the same bytes"]),
    ].every((text) => text === "yes")
      ? "yes"
      : `NO: at the restart ${verdict(atRestart, { stage: "uploading", entry: true, delivered: false })}, after it ${verdict(o, { stage: "completed", entry: false, delivered: true })}`,
    next,
  });
  await oldProxy.close();
}, 300000);
