// The bridge as the UI meets it: real Chromium loads a page from the devhost,
// started as `npm start` would start it, and calls the real zorv-bridge-cli.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import fs from "node:fs/promises";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const repoRoot = path.resolve(here, "../../..");
const bridgeCli = process.env.ZORV_BRIDGE_CLI || path.join(repoRoot, "build/bin/zorv-bridge-cli");
const EVENT = "media-compress-progress";

async function startServer() {
  const child = spawn(process.execPath, [path.join(here, "../src/server.js")], {
    env: { ...process.env, DEVHOST_PORT: "0", ZORV_UI_DIST: path.join(here, "fixture"), ZORV_BRIDGE_CLI: bridgeCli },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const lines = readline.createInterface({ input: child.stdout });
  const [first] = await Promise.race([
    new Promise((resolve) => lines.once("line", (line) => resolve([line]))),
    new Promise((_, reject) => child.once("exit", (code) => reject(new Error(`devhost exited with ${code}`)))),
  ]);
  return { child, ...JSON.parse(first) };
}

describe("the bridge in Chromium", () => {
  let server, context, work, input;

  before(async () => {
    await fs.access(bridgeCli).catch(() => {
      throw new Error(`zorv-bridge-cli is not built at ${bridgeCli}; run the native build first`);
    });
    work = await fs.mkdtemp(path.join(os.tmpdir(), "devhost-browser-"));
    input = path.join(work, "source.mp4");
    // A one-second H.264/AAC film: the bridge's compression copies its streams.
    await promisify(execFile)("ffmpeg", [
      "-hide_banner", "-loglevel", "error", "-y",
      "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1",
      "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
      "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", input,
    ]);
    server = await startServer();
    context = await chromium.launchPersistentContext(path.join(work, "profile"), {
      executablePath: "/usr/bin/chromium",
      headless: true,
      args: [
        "--no-sandbox",
        "--disable-gpu",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--no-first-run",
      ],
    });
  });

  after(async () => {
    await context?.close();
    if (server) {
      const exited = new Promise((resolve) => server.child.once("exit", (code) => resolve(code)));
      server.child.kill("SIGTERM");
      // It ends its bridge program and exits cleanly on SIGTERM.
      assert.equal(await exited, 0);
    }
    if (work) await fs.rm(work, { recursive: true, force: true });
  });

  const control = async (route, body) => {
    const response = await fetch(new URL(`/__devhost/control/${route}`, server.url), {
      method: body === undefined ? "GET" : "POST",
      headers: { "X-Devhost-Token": server.controlToken, "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    assert.equal(response.status, 200, route);
    return response.json();
  };

  async function openPage(route = "/") {
    const page = await context.newPage();
    await page.goto(new URL(route, server.url).href);
    return page;
  }

  /** Runs invoke in the page; a rejection comes back as { rejected } with its type kept. */
  const invokeIn = (page, name, args) =>
    page.evaluate(
      ([name, args]) =>
        window.__ZORV_BRIDGE__.invoke(name, args).then(
          (ok) => ({ ok }),
          (rejected) => ({ rejected, type: typeof rejected }),
        ),
      [name, args],
    );

  test("a command answers its value, and an unknown command fails with the plain string", async () => {
    const page = await openPage("/library/42");
    assert.equal(await page.evaluate(() => window.fixtureSawBridge), true);
    assert.deepEqual(await invokeIn(page, "media_compress_progress_event_name"), { ok: EVENT });
    assert.deepEqual(await invokeIn(page, "nope", {}), { rejected: "Command nope not found", type: "string" });
    await page.close();
  });

  test("progress events reach every listener on every page, and a stopped listener gets nothing more", async () => {
    const [caller, watcher] = [await openPage(), await openPage()];
    const subscribe = (page) =>
      page.evaluate(async (event) => {
        window.received = [];
        window.stopListening = await window.__ZORV_BRIDGE__.listen(event, (e) =>
          window.received.push({ event: e.event, ...e.payload }),
        );
      }, EVENT);
    await subscribe(caller);
    await subscribe(watcher);
    const compress = (jobId) =>
      invokeIn(caller, "media_compress", {
        request: { jobId, inputPath: input, outputPath: path.join(work, "zorvupload-encode", `${jobId}.mp4`), allowStreamCopy: true },
      });
    const phasesOf = (events, jobId) => events.filter((e) => e.jobId === jobId).map((e) => e.phase);

    const first = await compress("job-1");
    assert.equal(first.ok?.jobId, "job-1", JSON.stringify(first));
    for (const page of [caller, watcher]) {
      await page.waitForFunction(() => window.received.some((e) => e.jobId === "job-1" && e.phase === "completed"));
      const events = await page.evaluate(() => window.received);
      const phases = phasesOf(events, "job-1");
      assert.equal(phases[0], "starting");
      assert.equal(phases.at(-1), "completed");
      assert.ok(events.every((e) => e.event === EVENT));
    }

    await caller.evaluate(() => window.stopListening());
    const second = await compress("job-2");
    assert.equal(second.ok?.jobId, "job-2", JSON.stringify(second));
    await watcher.waitForFunction(() => window.received.some((e) => e.jobId === "job-2" && e.phase === "completed"));
    // The caller's answer followed every event of its run on the same connection.
    assert.deepEqual(phasesOf(await caller.evaluate(() => window.received), "job-2"), []);
    assert.equal(phasesOf(await watcher.evaluate(() => window.received), "job-2")[0], "starting");
    await caller.close();
    await watcher.close();
  });

  test("a local file loads by byte range through its address, and the video element plays it", async () => {
    const page = await openPage();
    const expected = (await fs.readFile(input)).subarray(100, 164);
    const fetched = await page.evaluate(async (filePath) => {
      const response = await fetch(window.__ZORV_BRIDGE__.convertFileSrc(filePath), { headers: { Range: "bytes=100-163" } });
      return {
        status: response.status,
        contentRange: response.headers.get("content-range"),
        bytes: [...new Uint8Array(await response.arrayBuffer())],
      };
    }, input);
    const size = (await fs.stat(input)).size;
    assert.deepEqual(fetched, { status: 206, contentRange: `bytes 100-163/${size}`, bytes: [...expected] });

    const played = await page.evaluate(
      (filePath) =>
        new Promise((resolve) => {
          const player = document.getElementById("player");
          player.onloadedmetadata = () => resolve({ duration: player.duration, width: player.videoWidth });
          player.onerror = () => resolve({ error: player.error?.code });
          player.src = window.__ZORV_BRIDGE__.convertFileSrc(filePath);
        }),
      input,
    );
    assert.equal(played.width, 160, JSON.stringify(played));
    assert.ok(Math.abs(played.duration - 1) < 0.1, JSON.stringify(played));
    await page.close();
  });

  test("dialogs take the scripted answers, then ask the person at the page", async () => {
    const page = await openPage();
    await control("reset", {});
    await control("dialog-answers", { answers: ["/films/a.mov", null, ["/films/b.mov", "/films/c.mov"]] });
    // Refused options fail as in the desktop host and use up no scripted answer.
    const refused = [
      ["host_open_dialog", { options: "video" }, "options must be an object"],
      ["host_open_dialog", { options: { multiple: "yes" } }, "multiple must be a boolean"],
      ["host_open_dialog", { options: { filters: [{ name: "Video" }] } }, "each filter needs a name and a list of extensions"],
      ["host_save_dialog", { options: { defaultPath: 7 } }, "defaultPath must be a string"],
      ["host_save_dialog", [], null],
    ];
    for (const [name, args, detail] of refused) {
      const key = detail === null ? "args" : "options";
      const expected = `invalid args \`${key}\` for command \`${name}\`: ${detail ?? "arguments must be an object"}`;
      assert.deepEqual(await invokeIn(page, name, args), { rejected: expected, type: "string" });
    }
    assert.deepEqual(await invokeIn(page, "host_open_dialog", { options: { multiple: false } }), { ok: "/films/a.mov" });
    assert.deepEqual(await invokeIn(page, "host_save_dialog", { options: { defaultPath: "a.mp4" } }), { ok: null });
    assert.deepEqual(await invokeIn(page, "host_open_dialog", { options: { multiple: true } }), {
      ok: ["/films/b.mov", "/films/c.mov"],
    });

    const prompts = [];
    page.on("dialog", (dialog) => {
      prompts.push({ type: dialog.type(), defaultValue: dialog.defaultValue() });
      if (dialog.type() === "prompt") dialog.accept(" /home/me/typed.mov ");
      else dialog.dismiss();
    });
    assert.deepEqual(await invokeIn(page, "host_save_dialog", { options: { defaultPath: "master.mp4" } }), {
      ok: "/home/me/typed.mov",
    });
    assert.deepEqual(await invokeIn(page, "host_message_dialog", { message: "Delete?", buttons: "ok-cancel" }), {
      ok: "cancel",
    });
    assert.deepEqual(prompts, [
      { type: "prompt", defaultValue: "master.mp4" },
      { type: "confirm", defaultValue: "" },
    ]);
    assert.deepEqual(await control("messages"), {
      messages: [{ message: "Delete?", title: null, buttons: "ok-cancel" }],
    });
    await page.close();
  });

  test("the URL opener records web, mail and phone addresses and refuses the rest; the version is 0.1.0", async () => {
    const page = await openPage();
    await control("reset", {});
    for (const url of ["https://example.com/release", "mailto:help@example.com", "tel:+3100000000"]) {
      assert.deepEqual(await invokeIn(page, "host_open_url", { url }), { ok: null }, url);
    }
    for (const url of ["ftp://example.com/file", "file:///etc/passwd", "javascript:alert(1)", "not a url"]) {
      const answer = await invokeIn(page, "host_open_url", { url });
      assert.deepEqual(answer, { rejected: "Only http, https, mailto and tel addresses can be opened", type: "string" });
    }
    assert.match((await invokeIn(page, "host_open_url", {})).rejected, /missing required key url/);
    assert.deepEqual((await control("opened-urls")).urls, [
      "https://example.com/release",
      "mailto:help@example.com",
      "tel:+3100000000",
    ]);
    assert.deepEqual(await invokeIn(page, "host_app_version"), { ok: "0.1.0" });
    await page.close();
  });

  test("links that would open a new window go to the URL opener; other clicks are left alone", async () => {
    const page = await openPage();
    await control("reset", {});
    const popups = [];
    page.on("popup", (popup) => popups.push(popup));
    await page.evaluate(() => {
      const links = [
        ["blank", "https://example.com/blank", "_blank"],
        ["plain", "https://example.com/modified", null],
        ["handled", "https://example.com/handled", "_blank"],
        ["hash", "#section", null],
        ["ftp", "ftp://example.com/file", "_blank"],
      ];
      for (const [id, href, target] of links) {
        const anchor = Object.assign(document.createElement("a"), { id, href, textContent: id });
        if (target) anchor.target = target;
        document.body.append(anchor, document.createElement("br"));
      }
      document.getElementById("handled").addEventListener("click", (event) => event.preventDefault());
    });
    await page.click("#blank");
    await page.click("#plain", { modifiers: ["Control"] });
    await page.click("#plain", { modifiers: ["Shift"] });
    await page.click("#handled");
    await page.click("#hash");
    assert.equal(popups.length, 0);
    assert.ok(page.url().endsWith("/#section"), page.url());
    await page.click("#ftp");
    // Calls on one connection are answered in order, so the clicks' calls are in by now.
    await invokeIn(page, "host_open_url", { url: "https://example.com/last" });
    assert.deepEqual((await control("opened-urls")).urls, [
      "https://example.com/blank",
      "https://example.com/modified",
      "https://example.com/modified",
      "https://example.com/last",
    ]);
    await page.close();
  });

  test("when the bridge program dies, its pending call fails with a string and the next call starts a new one", async () => {
    // A server that takes the request and never answers keeps a download pending.
    let requested;
    const reached = new Promise((resolve) => (requested = resolve));
    const stalled = http.createServer(() => requested());
    await new Promise((resolve) => stalled.listen(0, "127.0.0.1", resolve));
    try {
      const page = await openPage();
      await invokeIn(page, "media_compress_progress_event_name");
      const { bridgeCliPid } = await control("status");
      assert.ok(bridgeCliPid > 0);
      const pendingCall = invokeIn(page, "media_download_url_to_path", {
        url: `http://127.0.0.1:${stalled.address().port}/film.mp4`,
        destPath: path.join(work, "download.mp4"),
      });
      await reached;
      process.kill(bridgeCliPid, "SIGKILL");
      const failed = await pendingCall;
      assert.equal(failed.type, "string");
      assert.match(failed.rejected, /^zorv-bridge-cli ended before answering/);

      assert.deepEqual(await invokeIn(page, "media_compress_progress_event_name"), { ok: EVENT });
      const restarted = await control("status");
      assert.ok(restarted.bridgeCliPid > 0 && restarted.bridgeCliPid !== bridgeCliPid);
      await page.close();
    } finally {
      stalled.closeAllConnections();
      stalled.close();
    }
  });
});
