// The desktop window itself, driven through WebKitWebDriver under a virtual
// display: sign in, add a film through the host's own (scripted) open dialog,
// watch the local master play from the host's local-file server while it is
// being uploaded, see it reach Complete, and play the delivered film.
// Run under Xvfb and a D-Bus session: `npm run test:window`.
import assert from "node:assert/strict";
import fs from "node:fs/promises";
import path from "node:path";
import { after, before, test } from "node:test";
import { checkPrerequisites, DEMO, makeWorkDir, repoRoot, startPortal } from "../lib/harness.mjs";
import { h264AacFilm } from "../lib/films.mjs";
import { LONG, until } from "../lib/journey.mjs";
import { startHost } from "../../tests/host/webdriver.mjs";

const HOST_BINARY = process.env.ZORV_HOST_TEST_BINARY || path.join(repoRoot, "build/bin/zorv-upload-portal-test");
// Enough for the film to be played from this device while it is on its way.
const STORAGE_DELAY_MS = 8000;

let work;
let portal;
let host;
let page;
let film;

before(async () => {
  await checkPrerequisites();
  await fs.access(HOST_BINARY).catch(() => {
    throw new Error(`The host's test flavour is not built at ${HOST_BINARY}; run the native build first`);
  });
  work = await makeWorkDir("window");
  film = await h264AacFilm(path.join(work, "Window_Reel.mp4"), { seconds: 10 });
  portal = await startPortal(work);
  const answers = path.join(work, "dialog-answers.json");
  await fs.writeFile(answers, JSON.stringify([film]));
  host = await startHost({
    binary: HOST_BINARY,
    env: {
      XDG_DATA_HOME: path.join(work, "data"),
      XDG_CACHE_HOME: path.join(work, "cache"),
      XDG_CONFIG_HOME: path.join(work, "config"),
      TMPDIR: path.join(work, "tmp"),
      ZORV_TEST_DIALOG_ANSWERS: answers,
      ZORV_TEST_LOG: path.join(work, "host-log.jsonl"),
      // Compositing needs a GPU the virtual display does not have.
      WEBKIT_DISABLE_COMPOSITING_MODE: "1",
    },
  });
  page = host.session;
});

after(async () => {
  await host?.stop();
  await portal?.stop();
  if (work && !process.env.E2E_KEEP) await fs.rm(work, { recursive: true, force: true });
});

// WebDriver helpers over the page: elements by their visible text, typing as
// the keyboard does.
const xpathText = (tag, text) => `//${tag}[normalize-space()=${JSON.stringify(text)}]`;

async function element(using, value) {
  const found = await page.command("POST", "/element", { using, value });
  return Object.values(found)[0];
}

async function click(using, value) {
  await page.command("POST", `/element/${await element(using, value)}/click`, {});
}

async function type(css, text) {
  await page.command("POST", `/element/${await element("css selector", css)}/value`, { text });
}

const showing = (text, timeoutMs = 20000) =>
  page.waitFor(`return document.body.innerText.includes(${JSON.stringify(text)})`, { timeoutMs });

const rowStatus = () =>
  page.run(`return [...document.querySelectorAll('[data-slot="uploading-item"] [data-slot="job-status"]')]
    .map((status) => status.textContent)`);

// Plays the open dialog's video for a second and answers where it came from.
async function playDialogVideo() {
  await page.waitFor(`return document.querySelector('[role="dialog"] video')`, { timeoutMs: 20000 });
  await click("css selector", '[role="dialog"] button[aria-label="Play"]');
  await page.waitFor(`return document.querySelector('[role="dialog"] video').currentTime > 1`, { timeoutMs: 20000 });
  return page.run(`return document.querySelector('[role="dialog"] video').currentSrc`);
}

test("in the real window a film is added, played from this device, delivered and played from the library", async () => {
  await page.waitFor(`return document.readyState === "complete"`);
  await page.navigate("zorv://localhost/#/login");
  await showing("Welcome back!");
  await type("input[name=email]", DEMO.email);
  await type("input[name=password]", `${DEMO.password}\uE007`);
  await showing("0 titles in library");

  // Storage answers slowly for a while, so the film waits on this device,
  // fully encoded, while its poster and master are sent.
  await portal.admin("POST", "/faults/delay", { ms: STORAGE_DELAY_MS, target: "s3" });
  await click("xpath", xpathText("button", "Upload Video"));
  await showing("An upload progress you can trust");
  await click("css selector", '[data-slot="drop-zone"]');
  await page.waitFor(`return document.querySelector('input[placeholder="Film title"]')?.value === "Window Reel"`);
  // The host's own open dialog was asked for one video file.
  const dialogs = (await fs.readFile(path.join(work, "host-log.jsonl"), "utf8"))
    .split("\n")
    .filter(Boolean)
    .map((line) => JSON.parse(line))
    .filter((record) => record.kind === "dialog");
  assert.equal(dialogs.length, 1);
  assert.deepEqual(dialogs[0].request.filters, [
    { name: "Video", extensions: ["mp4", "mov", "mkv", "m4v", "avi", "webm"] },
  ]);
  assert.notEqual(dialogs[0].request.multiple, true);
  await click("xpath", xpathText("button", "Add to upload queue"));
  await showing("Drag and drop your file here");

  const token = await page.run(`return JSON.parse(localStorage.getItem("zorv-transfer:auth")).state.authToken`);
  const job = await until(async () => (await portal.queue(token)).items[0], { what: "the queued job" });
  await until(
    async () => (await portal.patches(job.id)).some((patch) => patch.body.stageLabel === "Uploading poster"),
    { timeout: LONG, what: "the encoded master" },
  );

  await click("xpath", `//button[@aria-label="Back to dashboard"]`);
  await showing("Window Reel");
  await click("css selector", '[data-slot="upload-item"]');
  const localSource = await playDialogVideo();
  // The host's local-file server on the loopback address, with the master
  // from the encode folder; not object storage.
  assert.match(localSource, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\//);
  assert.ok(decodeURIComponent(localSource).endsWith(`/zorvupload-encode/${job.id}.mp4`), localSource);
  await portal.admin("DELETE", "/faults");
  await click("css selector", '[role="dialog"] [data-slot="dialog-close"]');

  await click("xpath", xpathText("button", "Upload Video"));
  await page.waitFor(`return document.querySelector('[data-slot="job-status"]')?.textContent === "Complete"`, {
    timeoutMs: LONG,
  });
  assert.deepEqual(await rowStatus(), ["Complete"]);

  // Delivered and no longer held on this device, it plays from storage.
  await click("xpath", `//button[@aria-label="Back to dashboard"]`);
  await page.waitFor(`return document.querySelector('[data-slot="status-pill"]')?.textContent === "In Library"`, {
    timeoutMs: 20000,
  });
  await click("css selector", '[data-slot="upload-item"]');
  assert.ok((await playDialogVideo()).startsWith(portal.s3Url));
});
