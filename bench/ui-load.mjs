#!/usr/bin/env node
// The UI under load, measured in Chromium with the Performance API.
//
// A local fake portal (plain Node HTTP + Socket.IO) answers the producer API
// for a library of 10,000 films and a queue of 500 jobs, and pushes queue
// updates at 20 per second on the realtime channel. The UI is built into a
// temporary folder with that portal's address, served by the devhost with
// the real zorv-bridge-cli, and driven by playwright-core. Three figures:
//
//   1. dashboard render: from the end of the library answer (its resource
//      timing entry) to the moment the 100 cards are in the DOM, and to the
//      frame after that; once with a portal that honours limit=100 and once
//      with one that sends all 10,000 films;
//   2. search keystrokes while the realtime updates flow: the time of each
//      keystroke (keydown to the end of the task that handled it, render
//      included), and the Event Timing durations (paint included) of the
//      keystrokes that took 16 ms or more; peers: the same keys without
//      updates, and into a bare input on the same page (the machine's floor);
//   3. progress PATCHes: a real job (a generated film that the native side
//      re-encodes with ffmpeg and uploads to the fake portal's storage) runs
//      while the updates arrive at 20 per second; the portal records every
//      PATCH, and the progress PATCHes (those without a stage change) are
//      counted per 1.5 s window; peer: the same job without updates.
//
// Usage: node bench/ui-load.mjs [--runs N] [--film-seconds S] [--json FILE]
// Needs: make node-deps, the zorv-bridge-cli build, ffmpeg, /usr/bin/chromium.
import { execFile, spawn } from "node:child_process";
import { createHash } from "node:crypto";
import fs from "node:fs/promises";
import http from "node:http";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { setTimeout as delay } from "node:timers/promises";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, "..");
const requireFromUi = createRequire(path.join(repo, "ui/package.json"));
const requireFromPortal = createRequire(path.join(repo, "devportal/package.json"));
const { chromium } = requireFromUi("playwright-core");
const { Server: SocketServer } = requireFromPortal("socket.io");

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const index = args.indexOf(name);
  return index >= 0 && args[index + 1] !== undefined ? args[index + 1] : fallback;
};
const RUNS = Number(option("--runs", 5));
const FILM_SECONDS = Number(option("--film-seconds", 10));
const JSON_OUT = option("--json", null);

const LIBRARY_SIZE = 10000;
const QUEUE_SIZE = 500;
const DASHBOARD_CARDS = 100;
const UPDATES_PER_SECOND = 20;
const PATCH_WINDOW_MS = 1500;
const TOKEN = "bench-token";
const PREFIX = "/api/v3/producer/film-library";
const MiB = 1024 * 1024;
const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];

// ---------------------------------------------------------------------------
// The fake portal

function makeLibrary() {
  const day = Date.UTC(2025, 0, 1);
  return Array.from({ length: LIBRARY_SIZE }, (_, index) => {
    const delivered = index % 3 === 0;
    return {
      id: `asset-${index}`,
      title: `Reel ${index}`,
      originalFilename: `reel_${index}.mov`,
      notes: index % 2 === 0 ? `Delivery notes for reel ${index}` : null,
      status: delivered ? "ready" : "uploading",
      s3Key: delivered ? `library/reel-${index}.mp4` : null,
      posterUrl: null,
      uploadCompletedAt: delivered ? new Date(day + index * 60000).toISOString() : null,
      createdAt: new Date(day + index * 60000).toISOString(),
      originalSizeBytes: 1000000 + index,
      optimizedSizeBytes: delivered ? 400000 + index : null,
    };
  });
}

// Active jobs for the films on the dashboard that are still on their way, so
// their cards show live progress lines; the rest belong to films further
// down the library. No job but the bench's own is on this device.
function makeQueue(library) {
  return Array.from({ length: QUEUE_SIZE }, (_, index) => ({
    id: `job-${index}`,
    assetId: library[(index * 7) % LIBRARY_SIZE].id,
    pipelineStage: index % 5 === 0 ? "compressing" : "uploading",
    queuePosition: index + 1,
    clientLocalId: `elsewhere-${index}`,
    progressPercent: (index * 13) % 90,
    stageLabel: "",
    errorCode: null,
    errorMessage: null,
    metadata: {},
    startedAt: new Date(Date.now() - index * 1000).toISOString(),
    asset: { title: `Reel ${(index * 7) % LIBRARY_SIZE}` },
    originalFilename: `reel_${(index * 7) % LIBRARY_SIZE}.mov`,
  }));
}

function startFakePortal() {
  const library = makeLibrary();
  const state = {
    honourLimit: true,
    library,
    jobs: makeQueue(library),
    patches: [],
    updatesSent: 0,
    multipart: new Map(),
  };

  const cors = {
    "Access-Control-Allow-Origin": "*",
    "Access-Control-Allow-Headers": "Authorization, Content-Type",
    "Access-Control-Allow-Methods": "GET, POST, PATCH, PUT, DELETE, OPTIONS",
    "Access-Control-Expose-Headers": "ETag",
    "Timing-Allow-Origin": "*",
  };
  const send = (response, status, body) => {
    response.writeHead(status, { ...cors, "Content-Type": "application/json" });
    response.end(JSON.stringify(body));
  };
  const readBody = (request) =>
    new Promise((resolve, reject) => {
      const chunks = [];
      request.on("data", (chunk) => chunks.push(chunk));
      request.on("end", () => resolve(Buffer.concat(chunks)));
      request.on("error", reject);
    });

  const server = http.createServer(async (request, response) => {
    const url = new URL(request.url, "http://portal");
    const route = `${request.method} ${url.pathname}`;
    if (request.method === "OPTIONS") {
      response.writeHead(204, cors);
      response.end();
      return;
    }
    const body = await readBody(request);
    const json = () => (body.length ? JSON.parse(body.toString("utf8")) : {});

    // Object storage: the native side PUTs parts and the poster here.
    if (request.method === "PUT" && url.pathname.startsWith("/storage/")) {
      const etag = `"${createHash("md5").update(body).digest("hex")}"`;
      response.writeHead(200, { ETag: etag });
      response.end();
      return;
    }
    if (route === "GET /api/v3/zorv-transfer/releases") return send(response, 200, {});
    if (request.headers.authorization !== `Bearer ${TOKEN}`) return send(response, 401, { msg: "Unauthorized" });
    if (route === "GET /api/v3/producer/auth/me") {
      return send(response, 200, { producer: { fullName: "Bench Producer", email: "bench@zorv.test" } });
    }
    if (route === `GET ${PREFIX}`) {
      const limit = Number(url.searchParams.get("limit") ?? LIBRARY_SIZE);
      const offset = Number(url.searchParams.get("offset") ?? 0);
      const items = state.honourLimit ? state.library.slice(offset, offset + limit) : state.library;
      return send(response, 200, { items, total: state.library.length });
    }
    if (route === `GET ${PREFIX}/queue`) return send(response, 200, { items: state.jobs });

    let match;
    if (request.method === "PATCH" && (match = /^\/queue\/([^/]+)$/.exec(url.pathname.slice(PREFIX.length)))) {
      const patch = json();
      state.patches.push({ at: performance.now(), jobId: decodeURIComponent(match[1]), body: patch });
      const job = state.jobs.find((candidate) => candidate.id === decodeURIComponent(match[1]));
      if (job) Object.assign(job, patch);
      return send(response, 200, { job });
    }
    const below = url.pathname.startsWith(PREFIX) ? url.pathname.slice(PREFIX.length) : null;
    if (below !== null) {
      if ((match = /^\/([^/]+)\/poster\/presign$/.exec(below))) {
        return send(response, 200, {
          uploadUrl: `${state.base}/storage/poster/${match[1]}`,
          contentType: "image/jpeg",
        });
      }
      if (/^\/[^/]+\/(poster\/complete|analyze)$/.test(below)) return send(response, 200, {});
      if ((match = /^\/([^/]+)\/multipart$/.exec(below))) {
        const { contentLength } = json();
        const partSizeBytes = 5 * MiB;
        const session = {
          id: `upload-${match[1]}`,
          partSizeBytes,
          totalParts: Math.ceil(contentLength / partSizeBytes),
        };
        state.multipart.set(session.id, session);
        return send(response, 200, { session });
      }
      if ((match = /^\/multipart\/([^/]+)\/presign$/.exec(below))) {
        const parts = json().partNumbers.map((partNumber) => ({
          partNumber,
          uploadUrl: `${state.base}/storage/${match[1]}/${partNumber}`,
        }));
        return send(response, 200, { parts });
      }
      if (/^\/multipart\/[^/]+\/(parts|complete|abort)$/.test(below)) return send(response, 200, {});
      if ((match = /^\/([^/]+)$/.exec(below)) && request.method === "GET") {
        const asset = state.library.find((candidate) => candidate.id === decodeURIComponent(match[1]));
        return send(response, 200, { asset: { ...asset, posterS3Key: "posters/bench.jpg" } });
      }
    }
    send(response, 404, { msg: `No fake for ${route}` });
  });

  const io = new SocketServer(server, { cors: { origin: "*" } });
  const namespace = io.of("/producer-film-library");
  namespace.use((socket, next) => (socket.handshake.auth?.token === TOKEN ? next() : next(new Error("Unauthorized"))));

  let ticker = null;
  const startUpdates = () => {
    if (ticker) return;
    let beat = 0;
    ticker = setInterval(() => {
      beat += 1;
      // Each update moves the other devices' jobs on, as a busy portal would.
      for (let index = beat % 10; index < state.jobs.length; index += 10) {
        const job = state.jobs[index];
        if (job.clientLocalId?.startsWith("elsewhere-")) job.progressPercent = (job.progressPercent + 1) % 95;
      }
      namespace.emit("filmUploadQueue:update", { items: state.jobs });
      state.updatesSent += 1;
    }, 1000 / UPDATES_PER_SECOND);
  };
  const stopUpdates = () => {
    clearInterval(ticker);
    ticker = null;
  };

  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      state.base = `http://127.0.0.1:${server.address().port}`;
      resolve({
        state,
        base: state.base,
        connectedClients: () => namespace.sockets.size,
        startUpdates,
        stopUpdates,
        close: async () => {
          stopUpdates();
          io.close();
          await new Promise((done) => server.close(done));
        },
      });
    });
  });
}

// ---------------------------------------------------------------------------
// Build, devhost, film

const run = promisify(execFile);

async function buildUi(outDir, portalBase) {
  await run(
    process.execPath,
    [
      path.join(repo, "ui/node_modules/vite/bin/vite.js"),
      "build",
      "--outDir",
      outDir,
      "--emptyOutDir",
      "--logLevel",
      "error",
    ],
    {
      cwd: path.join(repo, "ui"),
      env: { ...process.env, VITE_ZORV_API_BASE_URL: portalBase },
      maxBuffer: 16 << 20,
    },
  );
}

async function startDevhost(uiDist, tmpDir) {
  const child = spawn(process.execPath, [path.join(repo, "tools/devhost/src/server.js")], {
    env: { ...process.env, DEVHOST_PORT: "0", ZORV_UI_DIST: uiDist, TMPDIR: tmpDir },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const line = await new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: child.stdout });
    lines.once("line", resolve);
    child.once("exit", (code) => reject(new Error(`devhost ended with ${code} before it started`)));
  });
  return { ...JSON.parse(line), child };
}

async function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  child.kill("SIGTERM");
  await Promise.race([new Promise((resolve) => child.once("exit", resolve)), delay(10000)]);
}

// MPEG-4 Part 2 video with MP3 audio: nothing the master can take as it is,
// so the native side re-encodes the whole film and reports progress throughout.
async function makeFilm(file, seconds) {
  await run("ffmpeg", [
    "-hide_banner",
    "-loglevel",
    "error",
    "-y",
    "-f",
    "lavfi",
    "-i",
    `testsrc2=size=1280x720:rate=30:duration=${seconds}`,
    "-f",
    "lavfi",
    "-i",
    `sine=frequency=440:duration=${seconds}`,
    "-c:v",
    "mpeg4",
    "-q:v",
    "4",
    "-c:a",
    "libmp3lame",
    "-b:a",
    "128k",
    "-shortest",
    file,
  ]);
  return file;
}

// ---------------------------------------------------------------------------
// The page's instruments, installed before any UI script runs

function pageInstruments({ cards, auth, localQueueFiles }) {
  localStorage.setItem("zorv-transfer:auth", JSON.stringify(auth));
  if (localQueueFiles) localStorage.setItem("zorv-transfer:local-queue-files", JSON.stringify(localQueueFiles));
  else localStorage.removeItem("zorv-transfer:local-queue-files");

  const bench = { cardsAt: null, frameAfterCardsAt: null, keys: [], bareKeys: [], events: [] };
  window.__bench = bench;
  const afterTask = (callback) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = callback;
    channel.port2.postMessage(0);
  };
  const observer = new MutationObserver(() => {
    if (document.querySelectorAll('[data-slot="upload-item"]').length < cards) return;
    bench.cardsAt = performance.now();
    observer.disconnect();
    requestAnimationFrame(() => afterTask(() => (bench.frameAfterCardsAt = performance.now())));
  });
  observer.observe(document, { childList: true, subtree: true });

  // The time from a keystroke in the search box to the end of the task that
  // handled it: the input handlers, the filtering and the render and commit.
  document.addEventListener(
    "keydown",
    (event) => {
      if (!(event.target instanceof HTMLInputElement)) return;
      const into = { Search: bench.keys, Bare: bench.bareKeys }[event.target.placeholder];
      if (!into) return;
      const start = performance.now();
      afterTask(() => into.push(performance.now() - start));
    },
    true,
  );
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      if (entry.interactionId) bench.events.push({ name: entry.name, duration: entry.duration });
    }
  }).observe({ type: "event", durationThreshold: 16, buffered: true });
}

function authRecord() {
  return {
    state: {
      authToken: TOKEN,
      producer: { fullName: "Bench Producer", email: "bench@zorv.test" },
      isAuthenticated: true,
    },
    version: 1,
  };
}

async function openDashboard(browser, url, instruments) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  page.on("pageerror", (error) => console.error("[page error]", error.message));
  await page.addInitScript(pageInstruments, instruments);
  await page.goto(`${url}#/uploads/dashboard`);
  await page.waitForFunction(() => window.__bench.frameAfterCardsAt !== null, null, { timeout: 60000 });
  const timing = await page.evaluate(() => {
    const list = performance
      .getEntriesByType("resource")
      // The dashboard's own request; the start-up sweep lists the library too.
      .filter((entry) => entry.name.includes("/api/v3/producer/film-library?") && entry.name.includes("include=legacy"))
      .at(-1);
    return {
      responseEnd: list?.responseEnd ?? null,
      cardsAt: window.__bench.cardsAt,
      frameAfterCardsAt: window.__bench.frameAfterCardsAt,
    };
  });
  return { context, page, timing };
}

// ---------------------------------------------------------------------------
// Figures

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
};
const ms = (value) => `${value.toFixed(1)} ms`;

async function measureRender(browser, devhostUrl, portal, honourLimit) {
  portal.state.honourLimit = honourLimit;
  const toCards = [];
  const toFrame = [];
  for (let index = 0; index < RUNS; index += 1) {
    const { context, timing } = await openDashboard(browser, devhostUrl, {
      cards: DASHBOARD_CARDS,
      auth: authRecord(),
    });
    if (timing.responseEnd === null) throw new Error("The library request left no resource timing entry");
    toCards.push(timing.cardsAt - timing.responseEnd);
    toFrame.push(timing.frameAfterCardsAt - timing.responseEnd);
    await context.close();
  }
  return { honourLimit, toCards, toFrame, medianToCards: median(toCards), medianToFrame: median(toFrame) };
}

async function measureTyping(browser, devhostUrl, portal, withUpdates) {
  portal.state.honourLimit = true;
  const { context, page } = await openDashboard(browser, devhostUrl, { cards: DASHBOARD_CARDS, auth: authRecord() });
  while (portal.connectedClients() === 0) await delay(50);
  if (withUpdates) portal.startUpdates();
  const updatesBefore = portal.state.updatesSent;
  await delay(1000);
  await page.getByPlaceholder("Search").click();
  const sequences = ["reel 4", "Backspace*6", "delivery notes for reel 9", "Backspace*25", "reel_1"];
  for (const sequence of sequences) {
    const [key, times] = sequence.includes("*") ? sequence.split("*") : [null, 0];
    const keys = key ? Array(Number(times)).fill(key) : [...sequence];
    for (const press of keys) {
      await page.keyboard.press(press === " " ? "Space" : press);
      await delay(60);
    }
    if (sequence === "reel 4") {
      // The filter must really show what it keeps: Reel 4 and Reel 40 to 49.
      await delay(200);
      const shown = await page.evaluate(
        () =>
          [...document.querySelectorAll('[data-slot="upload-item"]')].filter((card) => card.getClientRects().length > 0)
            .length,
      );
      if (shown !== 11) throw new Error(`The search "reel 4" shows ${shown} cards, not 11`);
    }
  }
  // The floor of this machine at this moment: the same keys into a bare input
  // outside the UI, on the same page, while the same updates arrive.
  await page.evaluate(() => {
    const bare = document.createElement("input");
    bare.placeholder = "Bare";
    document.body.prepend(bare);
  });
  await page.getByPlaceholder("Bare").click();
  for (const sequence of sequences) {
    const [key, times] = sequence.includes("*") ? sequence.split("*") : [null, 0];
    for (const press of key ? Array(Number(times)).fill(key) : [...sequence]) {
      await page.keyboard.press(press === " " ? "Space" : press);
      await delay(60);
    }
  }
  await delay(300);
  const { keys, bareKeys, events } = await page.evaluate(() => window.__bench);
  const updatesDuring = portal.state.updatesSent - updatesBefore;
  portal.stopUpdates();
  await context.close();
  return {
    withUpdates,
    keystrokes: keys.length,
    medianMs: median(keys),
    p95Ms: percentile(keys, 95),
    maxMs: Math.max(...keys),
    over16: keys.filter((value) => value > 16).length,
    bareMedianMs: median(bareKeys),
    bareP95Ms: percentile(bareKeys, 95),
    eventTimingOver16: events.length,
    eventTimingMaxMs: events.length ? Math.max(...events.map((entry) => entry.duration)) : 0,
    updatesDuring,
  };
}

async function measurePatches(browser, devhostUrl, portal, film, withUpdates) {
  const state = portal.state;
  state.honourLimit = true;
  state.patches = [];
  // The bench's own job: first in the queue, its source on this device.
  const job = {
    id: "job-bench",
    assetId: "asset-1",
    pipelineStage: "queued",
    queuePosition: 0,
    clientLocalId: "bench-local-1",
    progressPercent: 0,
    stageLabel: "",
    errorCode: null,
    errorMessage: null,
    metadata: {},
    startedAt: null,
    asset: { title: "Reel 1" },
    originalFilename: path.basename(film),
  };
  state.jobs = [job, ...state.jobs.filter((candidate) => candidate.id !== job.id)];
  const localQueueFiles = {
    state: {
      byClientLocalId: {
        "bench-local-1": {
          clientLocalId: "bench-local-1",
          jobId: job.id,
          assetId: job.assetId,
          sourcePath: film,
          originalFilename: path.basename(film),
        },
      },
    },
    version: 0,
  };
  if (withUpdates) portal.startUpdates();
  const updatesBefore = state.updatesSent;
  const started = performance.now();
  const { context } = await openDashboard(browser, devhostUrl, {
    cards: DASHBOARD_CARDS,
    auth: authRecord(),
    localQueueFiles,
  });
  const deadline = Date.now() + 15 * 60 * 1000;
  while (!["completed", "failed"].includes(job.pipelineStage)) {
    if (Date.now() > deadline) throw new Error(`The bench job did not finish; last stage ${job.pipelineStage}`);
    await delay(200);
  }
  const seconds = (performance.now() - started) / 1000;
  const updatesDuring = state.updatesSent - updatesBefore;
  portal.stopUpdates();
  await context.close();
  if (job.pipelineStage !== "completed") throw new Error(`The bench job failed: ${job.errorMessage}`);

  const patches = state.patches.filter((patch) => patch.jobId === job.id);
  // Progress PATCHes are the thinned ones: no stage in them, and not the one
  // step report that keeps its stage (the poster upload at 61 %).
  const progress = patches.filter(
    (patch) =>
      patch.body.pipelineStage === undefined &&
      "progressPercent" in patch.body &&
      patch.body.stageLabel !== "Uploading poster",
  );
  const times = progress.map((patch) => patch.at);
  const gaps = times.slice(1).map((at, index) => at - times[index]);
  let mostInWindow = 0;
  for (let first = 0; first < times.length; first += 1) {
    let last = first;
    while (last + 1 < times.length && times[last + 1] - times[first] < PATCH_WINDOW_MS) last += 1;
    mostInWindow = Math.max(mostInWindow, last - first + 1);
  }
  const activeSeconds = times.length > 1 ? (times.at(-1) - times[0]) / 1000 : 0;
  return {
    withUpdates,
    seconds,
    updatesDuring,
    updatesPerSecond: updatesDuring / seconds,
    patchesInAll: patches.length,
    progressPatches: progress.length,
    mostProgressPatchesIn1500ms: mostInWindow,
    shortestGapMs: gaps.length ? Math.min(...gaps) : null,
    medianGapMs: gaps.length ? median(gaps) : null,
    progressPatchesPer1500ms: activeSeconds ? (progress.length - 1) / (activeSeconds / 1.5) : null,
  };
}

// ---------------------------------------------------------------------------

function printReport({
  chromium: version,
  runs,
  renderLimited,
  renderUnlimited,
  typing,
  typingQuiet,
  patches,
  patchesQuiet,
}) {
  const line = (...cells) => console.log(`| ${cells.join(" | ")} |`);
  const max = (values) => Math.max(...values);
  const ratio = (a, b) => (b > 0 ? (a / b).toFixed(2) : "—");
  console.log(`Chromium ${version}; ${runs} page loads per render figure; medians unless said.\n`);
  line("figure", "measured", "peer (side by side)", "ratio", "goal");
  line("---", "---", "---", "---", "---");
  line(
    "dashboard: library answer end → 100 cards in the DOM; portal sends 100 of 10,000",
    `${ms(renderLimited.medianToCards)} (max ${ms(max(renderLimited.toCards))})`,
    `portal ignores the limit, sends 10,000: ${ms(renderUnlimited.medianToCards)} (max ${ms(max(renderUnlimited.toCards))})`,
    ratio(renderUnlimited.medianToCards, renderLimited.medianToCards),
    "≤ 200 ms",
  );
  line(
    "… to the frame after the cards",
    `${ms(renderLimited.medianToFrame)} (max ${ms(max(renderLimited.toFrame))})`,
    `10,000 sent: ${ms(renderUnlimited.medianToFrame)} (max ${ms(max(renderUnlimited.toFrame))})`,
    ratio(renderUnlimited.medianToFrame, renderLimited.medianToFrame),
    "≤ 200 ms",
  );
  const keys = (t) =>
    `median ${ms(t.medianMs)}, p95 ${ms(t.p95Ms)}, max ${ms(t.maxMs)}; ${t.over16} of ${t.keystrokes} over 16 ms ` +
    `(bare input on the same page: median ${ms(t.bareMedianMs)}, p95 ${ms(t.bareP95Ms)})`;
  line(
    `search keystroke, keydown → end of its task; ${typing.updatesDuring} realtime updates meanwhile`,
    keys(typing),
    `no updates: ${keys(typingQuiet)}`,
    ratio(typing.medianMs, typingQuiet.medianMs),
    "< 16 ms",
  );
  line(
    "search keystroke, Event Timing entries ≥ 16 ms (paint included)",
    `${typing.eventTimingOver16}, longest ${ms(typing.eventTimingMaxMs)}`,
    `no updates: ${typingQuiet.eventTimingOver16}, longest ${ms(typingQuiet.eventTimingMaxMs)}`,
    "—",
    "none",
  );
  const patchText = (p) =>
    `${p.progressPatches} progress PATCHes (${p.patchesInAll} in all) in ${p.seconds.toFixed(1)} s; ` +
    `${p.progressPatchesPer1500ms === null ? "—" : p.progressPatchesPer1500ms.toFixed(2)} per 1.5 s on average, ` +
    `at most ${p.mostProgressPatchesIn1500ms} in any 1.5 s; gaps: shortest ${p.shortestGapMs === null ? "—" : ms(p.shortestGapMs)}, ` +
    `median ${p.medianGapMs === null ? "—" : ms(p.medianGapMs)}`;
  line(
    `progress PATCHes of a running job; ${patches.updatesDuring} updates at ${patches.updatesPerSecond.toFixed(1)}/s`,
    patchText(patches),
    `no updates: ${patchText(patchesQuiet)}`,
    ratio(patches.progressPatchesPer1500ms ?? 0, patchesQuiet.progressPatchesPer1500ms ?? 0),
    "≤ 1 per 1.5 s",
  );
}

async function main() {
  const work = await fs.mkdtemp(path.join(os.tmpdir(), "zorv-ui-load-"));
  const tmpDir = path.join(work, "tmp");
  await fs.mkdir(tmpDir);
  const portal = await startFakePortal();
  let devhost = null;
  let browser = null;
  try {
    console.error(`[ui-load] fake portal at ${portal.base}; building the UI for it…`);
    const dist = path.join(work, "dist");
    await buildUi(dist, portal.base);
    const film = await makeFilm(path.join(tmpDir, "bench-film.avi"), FILM_SECONDS);
    devhost = await startDevhost(dist, tmpDir);
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
    const version = browser.version();

    console.error("[ui-load] dashboard render…");
    const renderLimited = await measureRender(browser, devhost.url, portal, true);
    const renderUnlimited = await measureRender(browser, devhost.url, portal, false);
    console.error("[ui-load] typing in the search box, with realtime updates at 20/s and without…");
    const typing = await measureTyping(browser, devhost.url, portal, true);
    const typingQuiet = await measureTyping(browser, devhost.url, portal, false);
    console.error(`[ui-load] a ${FILM_SECONDS} s film re-encoded and uploaded, with updates at 20/s and without…`);
    const patches = await measurePatches(browser, devhost.url, portal, film, true);
    const patchesQuiet = await measurePatches(browser, devhost.url, portal, film, false);

    const report = {
      chromium: version,
      runs: RUNS,
      filmSeconds: FILM_SECONDS,
      renderLimited,
      renderUnlimited,
      typing,
      typingQuiet,
      patches,
      patchesQuiet,
    };
    if (JSON_OUT) await fs.writeFile(JSON_OUT, JSON.stringify(report, null, 2));
    printReport(report);
  } finally {
    await browser?.close();
    if (devhost) await stopChild(devhost.child);
    await portal.close();
    await fs.rm(work, { recursive: true, force: true });
  }
}

main().catch((failure) => {
  console.error(failure);
  process.exitCode = 1;
});
