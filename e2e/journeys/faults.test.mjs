// When things go wrong on the way: object storage refusing a part, a session
// that the portal no longer accepts, and a source file that disappears.
import assert from "node:assert/strict";
import fs from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { h264AacFilm, largeNoiseFilm } from "../lib/films.mjs";
import { Journey, LONG, SHORT } from "../lib/journey.mjs";

const SOURCE_GONE = "Original source file is gone. Re-add the video from your computer to try again.";

let journey;
let page;
let films;

// The row of a job on the uploads page, and its status once it reads `text`
// (the page shows every word of a status with a capital first letter).
const statusOf = (title, text) =>
  page
    .locator('[data-slot="uploading-item"]', { hasText: title })
    .locator('[data-slot="job-status"]')
    .filter({ hasText: new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`, "i") });

before(async () => {
  journey = await Journey.start("faults");
  page = journey.page;
  films = path.join(journey.work, "films");
  await fs.mkdir(films);
  await journey.open("/login");
  await journey.signIn();
  await page.getByRole("heading", { name: "Dashboard" }).waitFor({ timeout: SHORT });
});

after(() => journey?.stop());

async function jobTitled(title) {
  const token = await journey.pageToken();
  const { items } = await journey.portal.queue(token);
  const job = items.find((item) => item.asset?.title === title);
  assert.ok(job, `the queue holds "${title}"`);
  return job;
}

describe("a part refused by object storage", () => {
  let job;
  const aborts = [];

  test("fails the job with its message on the uploads page, after the session is aborted", () =>
    journey.step("part-fault", async () => {
      // Several 8 MiB parts; storage refuses the third PUT, once. Part 3's
      // PUT comes right after part 2 is registered, so the fault is armed
      // while that registration is held back.
      const source = await largeNoiseFilm(path.join(films, "storm.mp4"), { seconds: 3 });
      assert.ok((await fs.stat(source)).size > 2 * 8 * 1024 * 1024);
      await page.route("**/multipart/*/parts", async (route) => {
        if (route.request().postDataJSON()?.partNumber === 2) {
          await journey.portal.admin("POST", "/faults/part-puts", { count: 1, status: 500 });
        }
        await route.continue();
      });
      page.on("response", (response) => {
        if (/\/multipart\/[^/]+\/abort$/.test(response.url())) aborts.push(response.status());
      });

      await journey.open("/uploads/new-upload");
      await journey.pickFilm(source);
      await page.getByPlaceholder("Film title").fill("Storm");
      await page.getByRole("button", { name: "Add to upload queue" }).click();
      await statusOf("Storm", "S3 part 3: Part upload failed").waitFor({ timeout: LONG });
      await page.unroute("**/multipart/*/parts");

      job = await jobTitled("Storm");
      assert.equal(job.pipelineStage, "failed");
      assert.equal(job.errorMessage, "S3 part 3: Part upload failed");
      assert.deepEqual(aborts, [200]);
      const records = await journey.portal.records();
      const sessions = records.sessions.filter((session) => session.assetId === job.assetId);
      assert.deepEqual(
        sessions.map((session) => [session.status, Object.keys(session.parts).sort()]),
        [["aborted", ["1", "2"]]],
      );
      assert.equal((await journey.portal.admin("GET", "/faults")).partPuts, null, "the fault was used up");
    }));

  test("the next start-up's sweep delivers the encoded master", () =>
    journey.step("sweep", async () => {
      const master = await fs.readFile(journey.masterPath(job.id));
      await journey.open("/uploads/dashboard");
      const card = page.locator('[data-slot="upload-item"]', { hasText: "Storm" });
      await card.locator('[data-slot="status-pill"]', { hasText: /^In Library$/ }).waitFor({ timeout: LONG });
      const token = await journey.pageToken();
      assert.ok((await journey.portal.masterBytes(token, job.assetId)).equals(master), "storage holds another file");
      // The sweep delivers the master; the job itself stays as it ended.
      assert.equal((await jobTitled("Storm")).pipelineStage, "failed");
      const files = await journey.localQueueFiles();
      assert.deepEqual(
        Object.values(files.state.byClientLocalId).filter((entry) => entry.jobId === job.id),
        [],
        "the delivered film's local entry is gone",
      );
    }));
});

describe("a session the portal no longer accepts", () => {
  test("a 401 leads to the sign-in page, and signing in again leads back", () =>
    journey.step("unauthorized", async () => {
      await journey.open("/uploads/new-upload");
      await page.getByRole("heading", { name: "An upload progress you can trust" }).waitFor({ timeout: SHORT });
      await journey.pickFilm(await h264AacFilm(path.join(films, "late.mp4"), { seconds: 1 }));
      // The token runs out just before the producer adds the film.
      await journey.portal.admin("POST", "/faults/expire-token", { token: await journey.pageToken() });
      await page.getByRole("button", { name: "Add to upload queue" }).click();
      await page.getByRole("heading", { name: "Welcome back!" }).waitFor({ timeout: SHORT });
      assert.match(page.url(), /#\/login\?redirect=%2Fuploads%2Fnew-upload$/);
      assert.equal(await journey.pageToken(), null, "the refused session is gone");

      await journey.signIn();
      await page.getByRole("heading", { name: "An upload progress you can trust" }).waitFor({ timeout: SHORT });
      assert.match(page.url(), /#\/uploads\/new-upload$/);
      assert.ok(await journey.pageToken());
    }));
});

describe("a source file that disappears", () => {
  test("deleted as compression begins, the job fails with the source-gone message and is not retried", () =>
    journey.step("source-gone", async () => {
      const source = await h264AacFilm(path.join(films, "vanishing.mp4"), { seconds: 2 });
      // The file goes the moment the portal hears that compression starts.
      await page.route("**/film-library/queue/*", async (route) => {
        const body = route.request().method() === "PATCH" ? route.request().postDataJSON() : null;
        if (body?.pipelineStage === "compressing") await fs.rm(source, { force: true });
        await route.continue();
      });
      await journey.open("/uploads/new-upload");
      await journey.pickFilm(source);
      await page.getByPlaceholder("Film title").fill("Vanishing");
      await page.getByRole("button", { name: "Add to upload queue" }).click();
      await statusOf("Vanishing", SOURCE_GONE).waitFor({ timeout: LONG });
      await page.unroute("**/film-library/queue/*");

      const job = await jobTitled("Vanishing");
      assert.equal(job.pipelineStage, "failed");
      assert.equal(job.errorCode, "source_file_missing");
      assert.equal(job.errorMessage, SOURCE_GONE);
      const stages = (await journey.portal.patches(job.id)).map((patch) => patch.body.pipelineStage).filter(Boolean);
      assert.ok(!stages.includes("queued"), `no requeue: ${stages.join(", ")}`);
      assert.equal(stages.at(-1), "failed");
    }));
});
