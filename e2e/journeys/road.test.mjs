// The road of one film, from the producer's choice to playback, download and
// deletion, in Chromium through the devhost with the real native commands,
// the development portal and ffmpeg; then a film that has to be re-encoded,
// and a change made by another client arriving on the open dashboard.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";
import { API_PREFIX, DEMO } from "../lib/harness.mjs";
import { h264AacFilm, h264Mp3Film } from "../lib/films.mjs";
import { Journey, LONG, SHORT } from "../lib/journey.mjs";

// Records every status text that the "In progress" rows show, per title, so
// a test can tell the order in which the producer saw the stages.
function recordRowStatuses() {
  const seen = (window.__rowStatuses = {});
  const read = () => {
    for (const row of document.querySelectorAll('[data-slot="uploading-item"]')) {
      const title = row.querySelector(".truncate")?.textContent ?? "";
      const status = row.querySelector('[data-slot="job-status"]')?.textContent ?? "";
      const list = (seen[title] ??= []);
      if (list.at(-1) !== status) list.push(status);
    }
  };
  read();
  new MutationObserver(read).observe(document.body, { subtree: true, childList: true, characterData: true });
}

// The stages a job went through, in order, as its PATCHes reported them.
function stagesOf(patches) {
  const stages = [];
  for (const { body, status } of patches) {
    if (status < 300 && body.pipelineStage && stages.at(-1) !== body.pipelineStage) stages.push(body.pipelineStage);
  }
  return stages;
}

let journey;
let page;
let token;
const film = {};

before(async () => {
  journey = await Journey.start("road");
  page = journey.page;
  const films = path.join(journey.work, "films");
  await fs.mkdir(films);
  film.aac = await h264AacFilm(path.join(films, "Harbor_Lights-final.mp4"), { seconds: 10 });
  film.mp3 = await h264Mp3Film(path.join(films, "night-swim.mp4"));
});

after(() => journey?.stop());

describe("the road of one film", () => {
  let job;

  test("signing in with the demo account leads back to the dashboard, which shows the empty library", () =>
    journey.step("sign-in", async () => {
      await journey.open("/uploads/dashboard");
      await page.waitForURL(/#\/login\?redirect=/, { timeout: SHORT });
      await journey.signIn();
      await page.getByRole("heading", { name: "Dashboard" }).waitFor({ timeout: SHORT });
      assert.match(page.url(), /#\/uploads\/dashboard$/);
      await page.getByText("0 titles in library", { exact: true }).waitFor({ timeout: SHORT });
      await page
        .getByText("No films in your library yet. Start a new upload to add your first title.", { exact: true })
        .waitFor({ timeout: SHORT });
      await page.getByText(DEMO.fullName, { exact: true }).waitFor();
      token = await journey.pageToken();
      assert.ok(token, "the page keeps a session token");
    }));

  test("a film picked in the open dialog is added to the queue and delivered to Complete", () =>
    journey.step("deliver", async () => {
      await page.getByRole("button", { name: "Upload Video" }).click();
      await page.getByRole("heading", { name: "An upload progress you can trust" }).waitFor({ timeout: SHORT });
      await page
        .getByText("No active uploads. Add a file above to create a library asset and queue job.")
        .waitFor({ timeout: SHORT });
      await journey.pickFilm(film.aac);
      // The title comes from the file name, and the probe read its size.
      assert.equal(await page.getByPlaceholder("Film title").inputValue(), "Harbor Lights final");
      await page.getByText(/^\d+(\.\d)? KB$|^\d+\.\d MB$/).waitFor();
      await page.evaluate(recordRowStatuses);

      await page.getByRole("button", { name: "Add to upload queue" }).click();
      // The form goes away once the portal has the job.
      await page.getByText("Drag and drop your file here", { exact: true }).waitFor({ timeout: SHORT });
      const row = page.locator('[data-slot="uploading-item"]', { hasText: "Harbor Lights final" });
      await row.locator('[data-slot="job-status"]', { hasText: /^Complete$/ }).waitFor({ timeout: LONG });
      assert.equal(await row.getByText("100%", { exact: true }).count(), 1);

      const { items } = await journey.portal.queue(token);
      assert.equal(items.length, 1);
      job = items[0];
      assert.equal(job.pipelineStage, "completed");

      // The portal heard every stage of the worker, in order.
      assert.deepEqual(stagesOf(await journey.portal.patches(job.id)), [
        "analyzing",
        "compressing",
        "uploading",
        "verifying",
        "completed",
      ]);
      // The row moved forward only, through the worker's stages, to Complete.
      const seen = (await page.evaluate(() => window.__rowStatuses))["Harbor Lights final"];
      assert.equal(seen.at(-1), "Complete");
      const rank = (status) => {
        const label = status.toLowerCase();
        if (label === "queued") return 0;
        if (label.startsWith("analyzing")) return 1;
        if (/^(compressing|preparing encoder|source already suitable|uploading poster)/.test(label)) return 2;
        if (label.startsWith("uploading to library")) return 3;
        if (label.startsWith("verifying")) return 4;
        if (label === "complete") return 5;
        throw new Error(`a status the worker does not write: ${status}`);
      };
      const ranks = seen.map(rank);
      assert.deepEqual(
        ranks,
        [...ranks].sort((a, b) => a - b),
        `statuses seen out of order: ${seen.join(" → ")}`,
      );
      // Compression and upload take long enough to be seen on their way.
      for (const stage of [2, 3]) assert.ok(ranks.includes(stage), `the row skipped a stage: ${seen.join(" → ")}`);
    }));

  test("back on the dashboard the film is in the library, in the cloud, with its poster", () =>
    journey.step("dashboard", async () => {
      await page.getByRole("button", { name: "Back to dashboard" }).click();
      await page.getByText("1 title in library", { exact: true }).waitFor({ timeout: SHORT });
      const card = page.locator('[data-slot="upload-item"]', { hasText: "Harbor Lights final" });
      await card.locator('[data-slot="status-pill"]', { hasText: /^In Library$/ }).waitFor({ timeout: SHORT });
      await card.locator('[data-slot="cloud-marker"]', { hasText: "Cloud" }).waitFor();
      // The poster comes from object storage and has really loaded.
      const poster = card.locator("img");
      await page.waitForFunction(
        (img) => img.complete && img.naturalWidth > 0 && !img.src.startsWith("data:"),
        await poster.elementHandle(),
        { timeout: SHORT },
      );
      assert.ok((await poster.getAttribute("src")).startsWith(journey.portal.s3Url));
      assert.equal(await card.locator('[data-slot="eta-label"]').count(), 0, "no progress line once delivered");
    }));

  test("the detail dialog plays the film", () =>
    journey.step("play", async () => {
      await page.locator('[data-slot="upload-item"]', { hasText: "Harbor Lights final" }).click();
      const dialog = page.getByRole("dialog");
      await dialog.getByText("In library").waitFor({ timeout: SHORT });
      const video = dialog.locator("video");
      await video.waitFor({ timeout: SHORT });
      await dialog.getByRole("button", { name: "Play" }).first().click();
      await page.waitForFunction((element) => element.currentTime > 1, await video.elementHandle(), {
        timeout: SHORT,
      });
      // Delivered and no longer held locally, it streams from object storage.
      assert.ok((await video.getAttribute("src")).startsWith(journey.portal.s3Url));
      await dialog.getByRole("button", { name: "Pause" }).click();
    }));

  test("Download saves a file byte-identical to the encoded master", () =>
    journey.step("download", async () => {
      const destination = path.join(journey.work, "downloads", "harbor copy.mp4");
      await fs.mkdir(path.dirname(destination));
      await journey.devhost.dialogAnswers([destination]);
      const dialog = page.getByRole("dialog");
      await dialog.getByRole("button", { name: "Download" }).click();
      await dialog.getByRole("button", { name: "Download" }).and(page.locator(":enabled")).waitFor({ timeout: LONG });
      assert.equal(await dialog.getByRole("alert").count(), 0);
      const master = await fs.readFile(journey.masterPath(job.id));
      assert.ok(master.length > 0);
      assert.ok((await fs.readFile(destination)).equals(master), "the downloaded file differs from the master");
      assert.ok((await journey.portal.masterBytes(token, job.assetId)).equals(master), "storage holds another file");
    }));

  test("Delete removes the film from the library", () =>
    journey.step("delete", async () => {
      await page.getByRole("dialog").getByRole("button", { name: "Delete" }).click();
      const confirm = page.getByRole("dialog", { name: "Delete from library?" });
      await confirm.getByText("Remove “Harbor Lights final” from your library. This cannot be undone.").waitFor();
      await confirm.getByRole("button", { name: "Delete", exact: true }).click();
      await page.getByRole("dialog").waitFor({ state: "detached", timeout: SHORT });
      await page.getByText("0 titles in library", { exact: true }).waitFor({ timeout: SHORT });
      await page.getByText("No films in your library yet. Start a new upload to add your first title.").waitFor();
      assert.equal((await journey.portal.library(token)).total, 0);
    }));
});

describe("a film whose audio the master cannot keep", () => {
  test("MP3 audio is re-encoded, and the analysis says so", () =>
    journey.step("reencode", async () => {
      await journey.open("/uploads/new-upload");
      await journey.pickFilm(film.mp3);
      await page.getByPlaceholder("Film title").fill("Night Swim");
      await page.getByRole("button", { name: "Add to upload queue" }).click();
      const row = page.locator('[data-slot="uploading-item"]', { hasText: "Night Swim" });
      await row.locator('[data-slot="job-status"]', { hasText: /^Complete$/ }).waitFor({ timeout: LONG });

      const { items } = await journey.portal.library(token);
      const asset = items.find((item) => item.title === "Night Swim");
      assert.ok(asset, "the film is in the library");
      assert.equal(asset.didReencode, true);
      assert.equal(asset.optimizedVideoCodec, "h264");
      assert.equal(asset.originalAudioCodec, "mp3");
      // What storage holds carries AAC audio now.
      const stored = path.join(journey.work, "night-swim-stored.mp4");
      await fs.writeFile(stored, await journey.portal.masterBytes(token, asset.id));
      const probe = ["-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", stored];
      const { stdout } = await promisify(execFile)("ffprobe", probe);
      assert.deepEqual(stdout.trim().split("\n").sort(), ["aac", "h264"]);
    }));
});

describe("realtime", () => {
  test("a change made by another client shows on the open dashboard within 2 s, without reload", () =>
    journey.step("realtime", async () => {
      // Another device puts a film into the queue; this device holds no file
      // of it, so its worker leaves it alone.
      const { job, asset } = await journey.portal.request("POST", `${API_PREFIX}/film-library/queue`, {
        token,
        body: { title: "Remote Cut", notes: null, originalFilename: "remote-cut.mov", clientLocalId: "other-device-1" },
      });
      await journey.open("/uploads/dashboard");
      const card = page.locator('[data-slot="upload-item"]', { hasText: "Remote Cut" });
      await card.locator('[data-slot="eta-label"]', { hasText: "Preparing… 0%" }).waitFor({ timeout: SHORT });
      await page.evaluate(() => (window.__notReloaded = true));

      await journey.portal.request("PATCH", `${API_PREFIX}/film-library/queue/${job.id}`, {
        token,
        body: { pipelineStage: "uploading", progressPercent: 42, stageLabel: "Uploading to library" },
      });
      await card
        .locator('[data-slot="eta-label"]', { hasText: "Uploading to library… 42%" })
        .waitFor({ timeout: 2000 });
      assert.equal(await page.evaluate(() => window.__notReloaded), true);
      assert.equal(asset.title, "Remote Cut");
    }));
});
