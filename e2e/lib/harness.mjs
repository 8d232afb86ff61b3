// What every journey needs: a fresh development portal, the devhost serving
// the built UI with the real zorv-bridge-cli, and Chromium. Each journey gets
// its own work folder, which is also the temporary folder of the native side,
// so encoded masters land in a place the journey owns and can inspect.
import { spawn } from "node:child_process";
import fs from "node:fs/promises";
import { createConnection } from "node:net";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { setTimeout as delay } from "node:timers/promises";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, "../..");

// The UI is built with the portal's address in it (http://localhost:5002 by
// default), so the portal has to listen exactly there. Someone who builds
// the UI for another port sets both of these.
export const PORTAL_PORT = Number(process.env.E2E_PORTAL_PORT || 5002);
export const UI_DIST = process.env.ZORV_UI_DIST || path.join(repoRoot, "ui/dist");
export const BRIDGE_CLI = process.env.ZORV_BRIDGE_CLI || path.join(repoRoot, "build/bin/zorv-bridge-cli");
export const CHROMIUM = process.env.E2E_CHROMIUM || "/usr/bin/chromium";

export const DEMO = { email: "producer@zorv.test", password: "zorv-dev-password", fullName: "Demo Producer" };
export const ADMIN_SECRET = "e2e-admin-secret";
export const API_PREFIX = "/api/v3/producer";

const STOP_TIMEOUT_MS = 10000;

export async function makeWorkDir(name) {
  const work = await fs.mkdtemp(path.join(os.tmpdir(), `zorv-e2e-${name}-`));
  await fs.mkdir(path.join(work, "tmp"));
  return work;
}

async function portAnswers(port) {
  return new Promise((resolve) => {
    const socket = createConnection({ host: "127.0.0.1", port });
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

async function waitForExit(child, ms) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  await Promise.race([new Promise((resolve) => child.once("exit", resolve)), delay(ms)]);
}

async function stopChild(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  child.kill("SIGTERM");
  await waitForExit(child, STOP_TIMEOUT_MS);
  if (child.exitCode === null && child.signalCode === null) {
    child.kill("SIGKILL");
    await waitForExit(child, STOP_TIMEOUT_MS);
  }
}

// Starts the development portal on PORTAL_PORT with a data folder of the
// journey's own and the fault switches enabled.
export async function startPortal(work, env = {}) {
  if (await portAnswers(PORTAL_PORT)) {
    throw new Error(
      `Port ${PORTAL_PORT} is already taken. The UI build talks to the portal at http://localhost:${PORTAL_PORT}, ` +
        `so the journeys must start their own portal there: stop the program listening on it ` +
        `(\`ss -ltnp 'sport = :${PORTAL_PORT}'\` shows it), or build the UI for another port and set E2E_PORTAL_PORT.`,
    );
  }
  const dataDir = path.join(work, "portal-data");
  const readyFile = path.join(work, "portal-ready.json");
  await fs.rm(readyFile, { force: true });
  const child = spawn(process.execPath, ["--import", "tsx", "src/main.ts"], {
    cwd: path.join(repoRoot, "devportal"),
    env: {
      ...process.env,
      PORT: String(PORTAL_PORT),
      HOST: "127.0.0.1",
      S3_PORT: "0",
      DEVPORTAL_DATA_DIR: dataDir,
      DEVPORTAL_READY_FILE: readyFile,
      ZORV_DEV_FAULTS: "1",
      ZORV_DEV_ADMIN_SECRET: ADMIN_SECRET,
      ...env,
    },
    stdio: ["ignore", "ignore", "pipe"],
  });
  let errors = "";
  child.stderr.on("data", (chunk) => (errors = (errors + chunk).slice(-4000)));
  const until = Date.now() + 60000;
  for (;;) {
    const ready = await fs.readFile(readyFile, "utf8").then(JSON.parse, () => null);
    if (ready) return new Portal(child, ready, dataDir, () => errors);
    if (child.exitCode !== null) throw new Error(`The development portal stopped during start-up:\n${errors}`);
    if (Date.now() > until) {
      await stopChild(child);
      throw new Error(`The development portal did not start within 60 s:\n${errors}`);
    }
    await delay(100);
  }
}

export class Portal {
  constructor(child, ready, dataDir, errors) {
    this.child = child;
    // Tests reach the portal by address, not by name: Node may resolve
    // "localhost" to ::1 first, where the portal does not listen.
    this.apiUrl = ready.apiUrl.replace("localhost", "127.0.0.1");
    this.s3Url = ready.s3Url;
    this.dataDir = dataDir;
    this.errors = errors;
  }

  async request(method, route, { token, body, headers = {} } = {}) {
    const response = await fetch(new URL(route, this.apiUrl), {
      method,
      headers: {
        ...(body === undefined ? {} : { "content-type": "application/json" }),
        ...(token ? { authorization: `Bearer ${token}` } : {}),
        ...headers,
      },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    const data = text ? JSON.parse(text) : null;
    if (!response.ok) throw new Error(`${method} ${route} answered ${response.status}: ${text}`);
    return data;
  }

  admin(method, route, body) {
    return this.request(method, `/__admin${route}`, { body, headers: { "x-admin-secret": ADMIN_SECRET } });
  }

  async login({ email, password } = DEMO) {
    const { token } = await this.request("POST", `${API_PREFIX}/auth/login`, { body: { email, password } });
    return token;
  }

  library(token) {
    return this.request("GET", `${API_PREFIX}/film-library?limit=100`, { token });
  }

  queue(token) {
    return this.request("GET", `${API_PREFIX}/film-library/queue`, { token });
  }

  async patches(jobId) {
    return (await this.admin("GET", `/jobs/${jobId}/patches`)).patches;
  }

  // The bytes that object storage holds as the asset's master, read through
  // the presigned playback address that the portal hands out.
  async masterBytes(token, assetId) {
    const { playbackUrl } = await this.request("GET", `${API_PREFIX}/film-library/${assetId}/playback`, { token });
    const response = await fetch(playbackUrl);
    if (!response.ok) throw new Error(`playback GET answered ${response.status}`);
    return Buffer.from(await response.arrayBuffer());
  }

  // The portal's own record of everything, as it keeps it on disk.
  async records() {
    return JSON.parse(await fs.readFile(path.join(this.dataDir, "portal.json"), "utf8"));
  }

  stop() {
    return stopChild(this.child);
  }
}

// Starts the devhost as `npm start` would, on a free port or the given one
// (a restart on the same port keeps the page's origin, and so its storage).
// TMPDIR is the journey's: the native side writes its encode folder there,
// and the devhost serves local files from below it.
export async function startDevhost(work, { port = 0 } = {}) {
  const child = spawn(process.execPath, [path.join(repoRoot, "tools/devhost/src/server.js")], {
    env: {
      ...process.env,
      DEVHOST_PORT: String(port),
      ZORV_UI_DIST: UI_DIST,
      ZORV_BRIDGE_CLI: BRIDGE_CLI,
      TMPDIR: path.join(work, "tmp"),
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let errors = "";
  child.stderr.on("data", (chunk) => (errors = (errors + chunk).slice(-4000)));
  const lines = readline.createInterface({ input: child.stdout });
  const first = await Promise.race([
    new Promise((resolve) => lines.once("line", resolve)),
    new Promise((resolve) => child.once("exit", () => resolve(null))),
    delay(30000).then(() => null),
  ]);
  if (!first) {
    await stopChild(child);
    throw new Error(`The devhost did not start:\n${errors}`);
  }
  const { url, controlToken } = JSON.parse(first);
  return new Devhost(child, url, controlToken);
}

export class Devhost {
  constructor(child, url, controlToken) {
    this.child = child;
    this.url = url;
    this.port = Number(new URL(url).port);
    this.controlToken = controlToken;
  }

  async control(route, body) {
    const response = await fetch(new URL(`/__devhost/control/${route}`, this.url), {
      method: body === undefined ? "GET" : "POST",
      headers: { "X-Devhost-Token": this.controlToken, "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!response.ok) throw new Error(`devhost control ${route} answered ${response.status}`);
    return response.json();
  }

  // Queues the answers of the next open and save dialogs.
  dialogAnswers(answers) {
    return this.control("dialog-answers", { answers });
  }

  async openedUrls() {
    return (await this.control("opened-urls")).urls;
  }

  stop() {
    return stopChild(this.child);
  }
}

// A Chromium profile that lives in the journey's folder; the same folder
// gives the same local storage on the next launch.
export async function launchBrowser(profileDir) {
  return chromium.launchPersistentContext(profileDir, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1280, height: 800 },
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
  });
}

export async function checkPrerequisites() {
  const missing = [];
  for (const [what, file] of [
    ["the UI build (make ui)", path.join(UI_DIST, "index.html")],
    ["zorv-bridge-cli (make native)", BRIDGE_CLI],
    ["Chromium (Debian package chromium)", CHROMIUM],
    ["the development portal's packages (make node-deps)", path.join(repoRoot, "devportal/node_modules/tsx")],
  ]) {
    await fs.access(file).catch(() => missing.push(`${what}: ${file}`));
  }
  if (missing.length) throw new Error(`The journeys need:\n  ${missing.join("\n  ")}`);
}

export { stopChild };
