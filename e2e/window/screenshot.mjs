// Takes the picture of the dashboard that the README shows: the real window
// (the host's test flavour, under the caller's X display) against a fresh
// development portal, after three small films have gone the whole way
// through the app.
//
//   xvfb-run -a -s '-screen 0 1280x1024x24' dbus-run-session -- node window/screenshot.mjs [out.png]
import { execFile } from "node:child_process";
import fs from "node:fs/promises";
import path from "node:path";
import { promisify } from "node:util";
import { DEMO, makeWorkDir, repoRoot, startPortal } from "../lib/harness.mjs";
import { LONG } from "../lib/journey.mjs";
import { startHost } from "../../tests/host/webdriver.mjs";

const run = promisify(execFile);
const HOST_BINARY = process.env.ZORV_HOST_TEST_BINARY || path.join(repoRoot, "build/bin/zorv-upload-portal-test");
const output = path.resolve(process.argv[2] || path.join(repoRoot, "docs/dashboard.png"));

const FILMS = [
  ["Northern_Lights.mp4", "mandelbrot=size=480x270:rate=25"],
  ["Harbor-Dawn.mp4", "testsrc2=size=480x270:rate=25"],
  ["City_at_Night.mp4", "life=size=480x270:rate=25:mold=10:ratio=0.2:death_color=#101840:life_color=#f0c040"],
];

const work = await makeWorkDir("screenshot");
const portal = await startPortal(work);
const answers = path.join(work, "dialog-answers.json");
let host;
try {
  const paths = [];
  for (const [name, source] of FILMS) {
    const file = path.join(work, name);
    // prettier-ignore
    await run("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-t", "4", "-i", source,
      "-f", "lavfi", "-i", "sine=duration=4", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
      "-c:a", "aac", "-shortest", file]);
    paths.push(file);
  }
  await fs.writeFile(answers, JSON.stringify(paths));
  host = await startHost({
    binary: HOST_BINARY,
    env: {
      XDG_DATA_HOME: path.join(work, "data"),
      XDG_CACHE_HOME: path.join(work, "cache"),
      TMPDIR: path.join(work, "tmp"),
      ZORV_TEST_DIALOG_ANSWERS: answers,
      ZORV_TEST_LOG: path.join(work, "host-log.jsonl"),
      WEBKIT_DISABLE_COMPOSITING_MODE: "1",
    },
  });
  const page = host.session;
  const element = async (using, value) => Object.values(await page.command("POST", "/element", { using, value }))[0];
  const click = async (using, value) => page.command("POST", `/element/${await element(using, value)}/click`, {});
  const type = async (css, text) =>
    page.command("POST", `/element/${await element("css selector", css)}/value`, { text });

  await page.waitFor(`return document.readyState === "complete"`);
  await page.navigate("zorv://localhost/#/login");
  await page.waitFor(`return !!document.querySelector("input[name=email]")`);
  await type("input[name=email]", DEMO.email);
  await type("input[name=password]", `${DEMO.password}\uE007`);
  await page.waitFor(`return document.body.innerText.includes("titles in library")`, { timeoutMs: 20000 });
  await page.navigate("zorv://localhost/#/uploads/new-upload");
  for (let index = 0; index < FILMS.length; index++) {
    await page.waitFor(`return !!document.querySelector('[data-slot="drop-zone"]')`);
    await click("css selector", '[data-slot="drop-zone"]');
    await page.waitFor(`return !!document.querySelector('input[placeholder="Film title"]')?.value`);
    await click("xpath", `//button[normalize-space()="Add to upload queue"]`);
    await page.waitFor(`return document.body.innerText.includes("Drag and drop your file here")`);
  }
  await page.waitFor(
    `const statuses = [...document.querySelectorAll('[data-slot="job-status"]')].map((s) => s.textContent);
     return statuses.length === ${FILMS.length} && statuses.every((s) => s === "Complete")`,
    { timeoutMs: LONG * 2 },
  );
  await page.navigate("zorv://localhost/#/uploads/dashboard");
  await page.waitFor(
    `const images = [...document.querySelectorAll('[data-slot="upload-item"] img')];
     return images.length === ${FILMS.length} && images.every((img) => img.complete && img.naturalWidth > 0 && !img.src.startsWith("data:"))`,
    { timeoutMs: 20000 },
  );
  await page.runAsync(`await document.fonts.ready; return true;`);
  // WebDriver's own screenshot never answers under the virtual display with
  // compositing off, so the X server's picture of the window is taken.
  const tree = (await run("xwininfo", ["-root", "-tree"])).stdout;
  const window = tree
    .split("\n")
    .find((line) => line.includes('"ZORV Upload Portal"') && / 800x600\+/.test(line))
    ?.trim()
    .split(" ")[0];
  if (!window) throw new Error("the app window is not on the display");
  await fs.mkdir(path.dirname(output), { recursive: true });
  await run("import", ["-window", window, output]);
  // A palette of 256 colours keeps the picture small enough for the README.
  await run("convert", [output, "-colors", "256", `PNG8:${output}`]);
  console.log(`dashboard screenshot: ${output}`);
} finally {
  await host?.stop();
  await portal.stop();
  await fs.rm(work, { recursive: true, force: true });
}
