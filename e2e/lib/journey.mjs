// One journey's world: its work folder, portal, devhost and browser, and the
// few moves every journey makes (open the app, sign in, pick a film).
import fs from "node:fs/promises";
import path from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import {
  checkPrerequisites,
  DEMO,
  launchBrowser,
  makeWorkDir,
  repoRoot,
  startDevhost,
  startPortal,
} from "./harness.mjs";

const RESULTS = path.join(repoRoot, "e2e/test-results");

// Waits on what the producer would see are bounded; none of them sleeps.
export const SHORT = 15000;
export const LONG = 90000;

// Waits until a condition outside the page holds (a record of the portal or
// the devhost), checking it every 100 ms, for at most `timeout` ms.
export async function until(condition, { timeout = SHORT, what = "the condition" } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`Timed out after ${timeout} ms waiting for ${what}`);
    await delay(100);
  }
}

// Waits for a promise for at most `timeout` ms.
export function within(promise, { timeout = SHORT, what = "the event" } = {}) {
  let timer;
  const expired = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`Timed out after ${timeout} ms waiting for ${what}`)), timeout);
  });
  return Promise.race([promise, expired]).finally(() => clearTimeout(timer));
}

export class Journey {
  static async start(name, { portalEnv } = {}) {
    await checkPrerequisites();
    const journey = new Journey(name, await makeWorkDir(name));
    try {
      journey.portal = await startPortal(journey.work, portalEnv);
      journey.devhost = await startDevhost(journey.work);
      await journey.openBrowser();
    } catch (error) {
      await journey.stop();
      throw error;
    }
    return journey;
  }

  constructor(name, work) {
    this.name = name;
    this.work = work;
    this.tmp = path.join(work, "tmp");
    this.encodeDir = path.join(work, "tmp", "zorvupload-encode");
    this.profile = path.join(work, "profile");
    this.consoleLines = [];
  }

  async openBrowser() {
    this.context = await launchBrowser(this.profile);
    this.page = this.context.pages()[0] ?? (await this.context.newPage());
    this.page.on("console", (message) => this.log(`console.${message.type()}: ${message.text()}`));
    this.page.on("pageerror", (error) => this.log(`pageerror: ${error.message}`));
    return this.page;
  }

  async closeBrowser() {
    await this.context?.close();
    this.context = null;
    this.page = null;
  }

  log(line) {
    this.consoleLines.push(line);
    if (this.consoleLines.length > 200) this.consoleLines.shift();
  }

  // The app's address on the devhost, at a route of the hash router.
  url(route = "/") {
    return new URL(`#${route}`, this.devhost.url).href;
  }

  // Starts the app afresh at a route: a new document, not a hash change, so
  // nothing cached by an earlier page carries over.
  async open(route = "/") {
    await this.page.goto("about:blank");
    await this.page.goto(this.url(route));
  }

  // Signs in through the sign-in page as the demo producer.
  async signIn({ email = DEMO.email, password = DEMO.password } = {}) {
    const page = this.page;
    await page.getByLabel("Email", { exact: true }).fill(email);
    await page.getByLabel("Password", { exact: true }).fill(password);
    // The button beats (a CSS animation that never ends), so it never holds
    // still for the usual stability check before a click.
    await page.getByRole("button", { name: "Login" }).click({ force: true });
  }

  // The session token that the page keeps, so the test can talk to the
  // portal as the same producer (another client, in the portal's eyes).
  async pageToken() {
    return this.page.evaluate(() => {
      const stored = JSON.parse(localStorage.getItem("zorv-transfer:auth") ?? "null");
      return stored?.state?.authToken ?? null;
    });
  }

  async localQueueFiles() {
    return this.page.evaluate(() => JSON.parse(localStorage.getItem("zorv-transfer:local-queue-files") ?? "null"));
  }

  masterPath(jobId) {
    return path.join(this.encodeDir, `${jobId}.mp4`);
  }

  // Picks a film on the new-upload page through the scripted open dialog.
  async pickFilm(file) {
    await this.devhost.dialogAnswers([file]);
    await this.page.locator('[data-slot="drop-zone"]').click();
    await this.page.getByText(path.basename(file), { exact: true }).waitFor({ timeout: SHORT });
  }

  // Runs one step of a journey; when it fails, the page's picture and its
  // recent console lines are kept under e2e/test-results for a look later.
  async step(label, body) {
    try {
      return await body();
    } catch (error) {
      await fs.mkdir(RESULTS, { recursive: true });
      const base = path.join(RESULTS, `${this.name}-${label.replace(/[^a-z0-9]+/gi, "-")}`);
      await this.page?.screenshot({ path: `${base}.png`, fullPage: true }).catch(() => {});
      const portalErrors = this.portal?.errors() ?? "";
      await fs.writeFile(`${base}.log`, [...this.consoleLines, "--- portal ---", portalErrors].join("\n"));
      error.message += `\n(see ${base}.png and .log)`;
      throw error;
    }
  }

  async stop() {
    await this.closeBrowser().catch(() => {});
    await this.devhost?.stop();
    await this.portal?.stop();
    if (!process.env.E2E_KEEP) await fs.rm(this.work, { recursive: true, force: true });
  }
}
