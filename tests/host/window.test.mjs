// The real window under a virtual display, driven through WebKitWebDriver:
// the window, the embedded pages, the bridge, local files, links, dialogs and
// local storage across a restart.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { homedir, tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { startHost } from "./webdriver.mjs";

const uiIndex = process.env.ZORV_UI_INDEX;
// The window shows the UI's build when there is one, else the test page.
const startTitle =
  uiIndex && existsSync(uiIndex)
    ? /<title>([^<]*)<\/title>/.exec(readFileSync(uiIndex, "utf8"))[1]
    : "ZORV Host Test Page";

const work = mkdtempSync(join(tmpdir(), "zorv-host-window-"));
const dataHome = join(work, "data");
const answersFile = join(work, "dialog-answers.json");
const logFile = join(work, "host-log.jsonl");
const env = {
  XDG_DATA_HOME: dataHome,
  XDG_CACHE_HOME: join(work, "cache"),
  ZORV_TEST_DIALOG_ANSWERS: answersFile,
  ZORV_TEST_LOG: logFile,
};

const readLog = () =>
  existsSync(logFile)
    ? readFileSync(logFile, "utf8")
        .split("\n")
        .filter(Boolean)
        .map((line) => JSON.parse(line))
    : [];

function makeClip(path, seconds) {
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", `testsrc=size=96x64:rate=15:duration=${seconds}`,
    "-f", "lavfi", "-i", `sine=duration=${seconds}`, "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
    "-shortest", "-movflags", "+faststart", path]);
}

// The windows of the display by title, with their sizes.
function windowsTitled(title) {
  const tree = execFileSync("xwininfo", ["-root", "-tree"], { encoding: "utf8" });
  return tree
    .split("\n")
    .filter((line) => line.includes(`"${title}"`))
    .map((line) => /^\s*(0x[0-9a-f]+) .* (\d+)x(\d+)\+/.exec(line))
    .filter(Boolean)
    .map((match) => ({ id: match[1], width: Number(match[2]), height: Number(match[3]) }));
}

let host;
let page;

before(async () => {
  writeFileSync(answersFile, "[]");
  host = await startHost({ env });
  page = host.session;
  await page.waitFor(`return document.readyState === "complete" && document.title === ${JSON.stringify(startTitle)}`);
});

after(async () => {
  await host?.stop();
  rmSync(work, { recursive: true, force: true });
});

describe("window and pages", () => {
  test("one 800 × 600 window titled after the product, showing the start page", async () => {
    const main = windowsTitled("ZORV Upload Portal").filter((w) => w.width === 800 && w.height === 600);
    assert.equal(main.length, 1);
    // The window carries the icon in its several sizes.
    const icon = execFileSync("xprop", ["-id", main[0].id, "_NET_WM_ICON"], { encoding: "utf8" });
    for (const size of [16, 24, 32, 48, 64]) assert.ok(icon.includes(`${size} x ${size}`), `no ${size} px icon`);
    assert.equal(await page.title(), startTitle);
    assert.equal(await page.url(), "zorv://localhost/");
  });

  test("pages are served with their content type and policy, so the page's styles apply", async () => {
    const served = await page.runAsync(`
      const sheets = [...document.styleSheets].map((sheet) => sheet.cssRules.length);
      const response = await fetch("/");
      const style = await fetch(document.styleSheets[0].href);
      return { sheets, type: response.headers.get("content-type"), styleType: style.headers.get("content-type"),
        policy: response.headers.get("content-security-policy") };`);
    assert.ok(served.sheets.length > 0 && served.sheets.every((rules) => rules > 0), JSON.stringify(served.sheets));
    assert.equal(served.type, "text/html");
    assert.equal(served.styleType, "text/css");
    assert.match(served.policy, /script-src 'self';/);
    assert.match(served.policy, /frame-src 'none'/);
  });

  test("any unknown path of the app shows the start page", async () => {
    await page.navigate("zorv://localhost/films/42/not-a-file");
    assert.equal(await page.title(), startTitle);
    assert.equal(await page.url(), "zorv://localhost/films/42/not-a-file");
    // The module script of the page ran under the page's security policy.
    assert.equal(await page.run("return typeof window.__ZORV_BRIDGE__"), "object");
    await page.navigate("zorv://localhost/");
  });
});

describe("bridge", () => {
  test("host facilities and commands answer JSON; failures arrive as plain strings", async () => {
    const results = await page.runAsync(`
      const bridge = window.__ZORV_BRIDGE__;
      const outcome = (promise) => promise.then((ok) => ({ ok }), (err) => ({ err, type: typeof err }));
      return {
        version: await bridge.invoke("host_app_version"),
        eventName: await bridge.invoke("media_compress_progress_event_name"),
        size: await bridge.invoke("media_file_size_bytes", { path: args[0] }),
        missing: await outcome(bridge.invoke("media_file_size_bytes", { path: args[0] + ".missing" })),
        unknown: await outcome(bridge.invoke("media_nope", {})),
        badArgs: await outcome(bridge.invoke("media_read_file_range", { path: args[0], offset: 1.5, length: 2 })),
        bytes: await bridge.invoke("media_read_file_range", { path: args[0], offset: 2, length: 3 }),
        notOpened: await outcome(bridge.invoke("host_open_url", { url: "ftp://example.invalid/" })),
      };`, (() => {
      const file = join(work, "eleven.bin");
      writeFileSync(file, "hello world");
      return file;
    })());
    assert.equal(results.version, "0.1.0");
    assert.equal(results.eventName, "media-compress-progress");
    assert.equal(results.size, 11);
    assert.equal(results.missing.type, "string");
    assert.ok(results.missing.err.length > 0);
    assert.deepEqual(results.unknown, { err: "Command media_nope not found", type: "string" });
    assert.ok(results.badArgs.err.startsWith("invalid args `offset` for command `media_read_file_range`: "), results.badArgs.err);
    assert.deepEqual(results.bytes, [...Buffer.from("llo")]);
    assert.equal(results.notOpened.type, "string");
  });

  test("events reach every live listener, and a stopped one gets nothing more", async () => {
    const source = join(work, "source.mp4");
    makeClip(source, 2);
    const result = await page.runAsync(`
      const bridge = window.__ZORV_BRIDGE__;
      const seen = { first: [], second: [], stopped: [] };
      const stopFirst = await bridge.listen("media-compress-progress", (e) => seen.first.push(e));
      const stopSecond = await bridge.listen("media-compress-progress", (e) => seen.second.push(e));
      const stopStopped = await bridge.listen("media-compress-progress", (e) => seen.stopped.push(e));
      stopStopped();
      const answer = await bridge.invoke("media_compress", { request: {
        jobId: "job-events", inputPath: args[0], outputPath: args[1], allowStreamCopy: false } });
      await new Promise((resolve) => setTimeout(resolve, 300));
      stopFirst();
      stopSecond();
      return { answer, seen };`, source, join(work, "master.mp4"));
    assert.equal(result.answer.jobId, "job-events");
    assert.ok(result.seen.first.length >= 1);
    assert.deepEqual(result.seen.second, result.seen.first);
    assert.deepEqual(result.seen.stopped, []);
    for (const event of result.seen.first) {
      assert.equal(event.event, "media-compress-progress");
      assert.equal(event.payload.jobId, "job-events");
    }
  });
});

describe("local files", () => {
  let clip;
  let homeClip;
  before(() => {
    clip = join(work, "clip with space.mp4");
    makeClip(clip, 1);
    homeClip = join(homedir(), `.zorv-host-test-${process.pid}.mp4`);
    makeClip(homeClip, 1);
  });
  after(() => rmSync(homeClip, { force: true }));

  const play = (path) =>
    page.runAsync(`
      const video = document.createElement("video");
      video.muted = true;
      document.body.appendChild(video);
      try {
        return await new Promise((resolve) => {
          video.addEventListener("loadedmetadata", () => resolve({ duration: video.duration }));
          video.addEventListener("error", () => resolve({ error: video.error && video.error.code }));
          setTimeout(() => resolve({ timeout: true }), 10000);
          video.src = window.__ZORV_BRIDGE__.convertFileSrc(args[0]);
        });
      } finally {
        video.remove();
      }`, path);

  test("a video in the temporary folder plays from its local-file address", async () => {
    const result = await play(clip);
    assert.ok(result.duration > 0.5, JSON.stringify(result));
  });

  test("a video in the home folder is refused", async () => {
    const result = await play(homeClip);
    assert.ok(result.error, JSON.stringify(result));
  });

  test("the local-file server answers ranges to the address the page builds", async () => {
    const address = await page.run("return window.__ZORV_BRIDGE__.convertFileSrc(arguments[0])", clip);
    assert.match(address, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/%2F/);
    const response = await fetch(address, { headers: { Range: "bytes=0-7" } });
    assert.equal(response.status, 206);
    assert.deepEqual(Buffer.from(await response.arrayBuffer()), readFileSync(clip).subarray(0, 8));
    const refused = await fetch(await page.run("return window.__ZORV_BRIDGE__.convertFileSrc(arguments[0])", homeClip));
    assert.equal(refused.status, 403);
  });
});

describe("links and dialogs", () => {
  test("links for another window go to the system; others stay or are dropped", async () => {
    await page.run(`
      // On top of whatever the page shows, so nothing of the UI covers them.
      for (const [index, [id, href, target]] of arguments[0].entries()) {
        const a = document.createElement("a");
        a.id = id; a.href = href; a.textContent = id;
        a.style.cssText = "position:fixed;top:0;left:" + index * 120 + "px;z-index:2147483647;background:#fff;padding:8px";
        if (target) a.target = target;
        document.body.prepend(a);
      }`, [
      ["t-blank", "https://example.invalid/blank", "_blank"],
      ["t-ftp", "ftp://example.invalid/file", "_blank"],
      ["t-self", "https://example.invalid/self", "_self"],
    ]);
    for (const id of ["t-blank", "t-ftp", "t-self"]) await page.click(`#${id}`);
    const opened = () => readLog().filter((r) => r.kind === "open-url").map((r) => r.url);
    for (let i = 0; i < 100 && opened().length < 2; i++) await delay(100);
    // Give a wrongly opened ftp address the time to show up as well.
    await delay(300);
    assert.deepEqual(opened(), ["https://example.invalid/blank", "https://example.invalid/self"]);
    assert.equal(await page.url(), "zorv://localhost/");
  });

  test("file and message dialogs answer from the scripted queue", async () => {
    writeFileSync(answersFile, JSON.stringify(["/tmp/chosen.mov", null, "/tmp/out.mp4", "ok", "cancel"]));
    const result = await page.runAsync(`
      const bridge = window.__ZORV_BRIDGE__;
      return [
        await bridge.invoke("host_open_dialog", { options: { filters: [{ name: "Video", extensions: ["mp4", "mov"] }] } }),
        await bridge.invoke("host_open_dialog", { options: { multiple: true } }),
        await bridge.invoke("host_save_dialog", { options: { defaultPath: "film.mp4" } }),
        await bridge.invoke("host_message_dialog", { message: "Go on?", buttons: "ok-cancel" }),
        window.confirm("Really?"),
        await bridge.invoke("host_open_dialog", {}).catch((e) => e),
      ];`);
    assert.deepEqual(result, ["/tmp/chosen.mov", null, "/tmp/out.mp4", "ok", false, null]);
    const dialogs = readLog().filter((r) => r.kind === "dialog");
    assert.deepEqual(dialogs[0].request, { filters: [{ name: "Video", extensions: ["mp4", "mov"] }] });
    assert.equal(dialogs.at(-2).request.message, "Really?");
  });

  test("malformed dialog options are refused before anything is shown", async () => {
    const error = await page.runAsync(`
      return await window.__ZORV_BRIDGE__.invoke("host_open_dialog", { options: { multiple: "yes" } }).catch((e) => e);`);
    assert.equal(error, "invalid args `options` for command `host_open_dialog`: multiple must be a boolean");
  });
});

describe("native dialogs", () => {
  // A second window of the test flavour without scripted answers shows the
  // real GTK dialogs, answered here with synthetic key presses.
  let real;
  before(async () => {
    real = await startHost({ env: { ...env, ZORV_TEST_DIALOG_ANSWERS: "" } });
    await real.session.waitFor(`return document.readyState === "complete"`);
  });
  after(async () => real?.stop());

  async function dialogWindow(title) {
    for (let i = 0; i < 100; i++) {
      const found = spawnSync("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`], { encoding: "utf8" });
      const id = found.stdout.split("\n").filter(Boolean)[0];
      if (id) {
        // The chooser reads its folder after it maps; keys before that are lost.
        await delay(1000);
        return id;
      }
      await delay(100);
    }
    throw new Error(`no "${title}" dialog`);
  }
  // Focus first, then type to the focused window: keys sent to a named
  // window arrive as synthetic events, which GTK ignores.
  const keys = (id, ...args) => {
    execFileSync("xdotool", ["windowfocus", "--sync", id]);
    execFileSync("xdotool", args);
  };
  const dialogAnswer = () => real.session.run("return window.__dialogAnswer");

  test("the open dialog answers the chosen path without holding up other calls", async () => {
    const chosen = join(work, "chosen clip.mp4");
    writeFileSync(chosen, "video");
    await real.session.run(`
      window.__dialogAnswer = undefined;
      window.__ZORV_BRIDGE__.invoke("host_open_dialog", { options: { filters: [{ name: "Video", extensions: ["mp4"] }] } })
        .then((answer) => (window.__dialogAnswer = { answer }), (error) => (window.__dialogAnswer = { error }));`);
    const dialog = await dialogWindow("Open");
    // The main loop goes on while the dialog waits for the user.
    assert.equal(await real.session.runAsync(`return await window.__ZORV_BRIDGE__.invoke("host_app_version")`), "0.1.0");
    keys(dialog, "key", "ctrl+l");
    keys(dialog, "type", "--delay", "20", chosen);
    // The chooser checks the typed path before it accepts Return.
    await delay(700);
    keys(dialog, "key", "Return");
    let answer;
    for (let i = 0; i < 100 && !answer; i++) {
      await delay(100);
      answer = await dialogAnswer();
    }
    assert.deepEqual(answer, { answer: chosen });
  });

  test("the message box answers which button was pressed", async () => {
    const ask = () =>
      real.session.run(`
        window.__dialogAnswer = undefined;
        window.__ZORV_BRIDGE__.invoke("host_message_dialog", { message: "Deliver now?", title: "Confirm delivery", buttons: "ok-cancel" })
          .then((answer) => (window.__dialogAnswer = { answer }), (error) => (window.__dialogAnswer = { error }));`);
    for (const [key, expected] of [["Return", "ok"], ["Escape", "cancel"]]) {
      await ask();
      keys(await dialogWindow("Confirm delivery"), "key", key);
      let answer;
      for (let i = 0; i < 100 && !answer; i++) {
        await delay(100);
        answer = await dialogAnswer();
      }
      assert.deepEqual(answer, { answer: expected }, key);
    }
  });

  test("a cancelled save dialog answers null", async () => {
    await real.session.run(`
      window.__dialogAnswer = undefined;
      window.__ZORV_BRIDGE__.invoke("host_save_dialog", { options: { defaultPath: "master.mp4" } })
        .then((answer) => (window.__dialogAnswer = { answer }), (error) => (window.__dialogAnswer = { error }));`);
    const dialog = await dialogWindow("Save");
    keys(dialog, "key", "Escape");
    let answer;
    for (let i = 0; i < 100 && !answer; i++) {
      await delay(100);
      answer = await dialogAnswer();
    }
    assert.deepEqual(answer, { answer: null });
  });
});

describe("restart", () => {
  test("closing the window ends the app at once, even while a compression runs", async () => {
    const source = join(work, "long.mp4");
    execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=1280x720:rate=30:duration=20",
      "-c:v", "libx264", "-preset", "ultrafast", source]);
    const output = join(work, "long-master.mp4");
    await page.run(`window.__ZORV_BRIDGE__.invoke("media_compress", { request: {
      jobId: "job-close", inputPath: arguments[0], outputPath: arguments[1], preset: "veryslow", allowStreamCopy: false } })`,
      source, output);
    for (let i = 0; i < 300 && !existsSync(output); i++) await delay(100);
    assert.ok(existsSync(output), "the compression did not start");
    const pid = host.appPid();
    assert.ok(pid);
    const closedAt = Date.now();
    await page.command("DELETE", "/window").catch(() => {});
    while (Date.now() - closedAt < 10000 && spawnSync("kill", ["-0", String(pid)]).status === 0) await delay(50);
    assert.notEqual(spawnSync("kill", ["-0", String(pid)]).status, 0, "the app still runs after its window closed");
    assert.ok(existsSync(output), "the partial output is kept");
    // ...as it is: the tool the command started ended with the app.
    const size = statSync(output).size;
    await delay(1500);
    assert.equal(statSync(output).size, size);
    assert.equal(spawnSync("pgrep", ["-f", output]).status, 1, "ffmpeg still runs for the closed app");
    await host.stop();
    host = await startHost({ env });
    page = host.session;
    await page.waitFor(`return document.readyState === "complete"`);
  });

  test("local storage survives closing and starting the app again", async () => {
    const value = `kept-${Date.now()}`;
    await page.run("localStorage.setItem('zorv-transfer:host-test', arguments[0])", value);
    await host.stop();
    host = await startHost({ env });
    page = host.session;
    await page.waitFor(`return document.readyState === "complete"`);
    assert.equal(await page.run("return localStorage.getItem('zorv-transfer:host-test')"), value);
  });
});

describe("shipped executable", () => {
  test("starts its window from an empty folder with nothing beside it, and survives a page crash", async () => {
    const isMain = (w) => w.width === 800 && w.height === 600;
    // The test flavour's window is open too; the shipped one must add its own.
    const before = windowsTitled("ZORV Upload Portal").filter(isMain).length;
    const folder = mkdtempSync(join(work, "bare-"));
    const child = spawn(process.env.ZORV_HOST_BINARY, [], {
      cwd: folder,
      env: { ...process.env, ...env },
      stdio: ["ignore", "ignore", "pipe"],
    });
    try {
      let count = before;
      for (let i = 0; i < 150 && count === before; i++) {
        await delay(100);
        count = windowsTitled("ZORV Upload Portal").filter(isMain).length;
        if (child.exitCode !== null) break;
      }
      assert.equal(child.exitCode, null);
      assert.equal(count, before + 1);

      // A crashed page process is replaced, so the window does not stay blank.
      const pageProcesses = () =>
        spawnSync("pgrep", ["-P", String(child.pid), "-f", "WebKitWebProcess"], { encoding: "utf8" })
          .stdout.split("\n").filter(Boolean);
      let first = [];
      for (let i = 0; i < 100 && first.length === 0; i++) {
        await delay(100);
        first = pageProcesses();
      }
      assert.equal(first.length, 1);
      process.kill(Number(first[0]), "SIGKILL");
      let next = first;
      for (let i = 0; i < 100 && (next.length === 0 || next[0] === first[0]); i++) {
        await delay(100);
        next = pageProcesses();
      }
      assert.equal(next.length, 1);
      assert.notEqual(next[0], first[0]);
    } finally {
      child.kill();
    }
  });
});

describe("start-up failure", () => {
  test("without a display the app says why and exits non-zero", () => {
    const { DISPLAY, WAYLAND_DISPLAY, ...rest } = process.env;
    const result = spawnSync(process.env.ZORV_HOST_BINARY, [], { env: { ...rest, ...env }, encoding: "utf8", timeout: 30000 });
    assert.equal(result.status, 1);
    assert.match(result.stderr, /ZORV Upload Portal could not be started: no graphical display is available/);
  });
});
