// The app is closed in the middle of an upload and started again with the
// same profile: the job is taken up again and its master sent anew, from the
// first part, to completion.
import assert from "node:assert/strict";
import fs from "node:fs/promises";
import path from "node:path";
import { after, before, test } from "node:test";
import { startDevhost } from "../lib/harness.mjs";
import { largeNoiseFilm } from "../lib/films.mjs";
import { Journey, LONG, SHORT, within } from "../lib/journey.mjs";

let journey;

before(async () => {
  journey = await Journey.start("restart");
});

after(() => journey?.stop());

test("a job interrupted mid-upload is sent again from part 1 after a restart, and nothing is lost", () =>
  journey.step("restart", async () => {
    let page = journey.page;
    const source = await largeNoiseFilm(path.join(journey.work, "long-take.mp4"), { seconds: 3 });
    await journey.open("/login");
    await journey.signIn();
    await page.getByRole("heading", { name: "Dashboard" }).waitFor({ timeout: SHORT });

    // The app goes away once part 1 is in storage and about to be registered.
    let midUpload;
    const reachedMidUpload = new Promise((resolve) => (midUpload = resolve));
    await page.route("**/multipart/*/parts", (route) => {
      if (route.request().postDataJSON()?.partNumber === 1) midUpload();
      else route.continue();
    });
    await journey.open("/uploads/new-upload");
    await journey.pickFilm(source);
    await page.getByPlaceholder("Film title").fill("Long Take");
    await page.getByRole("button", { name: "Add to upload queue" }).click();
    await within(reachedMidUpload, { timeout: LONG, what: "part 1 of the upload" });
    const token = await journey.pageToken();
    const [job] = (await journey.portal.queue(token)).items;
    assert.equal(job.pipelineStage, "uploading");

    // Close the window and the native side, then start both again: the
    // devhost on the same port keeps the page's origin, and so its storage.
    await journey.closeBrowser();
    const port = journey.devhost.port;
    await journey.devhost.stop();
    journey.devhost = await startDevhost(journey.work, { port });
    page = await journey.openBrowser();
    const registered = [];
    await page.route("**/multipart/*/parts", (route) => {
      registered.push(route.request().postDataJSON()?.partNumber);
      route.continue();
    });
    await journey.open("/uploads/new-upload");
    const row = page.locator('[data-slot="uploading-item"]', { hasText: "Long Take" });
    await row.locator('[data-slot="job-status"]', { hasText: /^Complete$/ }).waitFor({ timeout: LONG });

    const master = await fs.readFile(journey.masterPath(job.id));
    const totalParts = Math.ceil(master.length / (8 * 1024 * 1024));
    assert.ok(totalParts >= 3);
    assert.deepEqual(
      registered,
      Array.from({ length: totalParts }, (_, index) => index + 1),
    );
    const sessions = (await journey.portal.records()).sessions.filter((session) => session.assetId === job.assetId);
    // The interrupted session was dropped (whether part 1's registration
    // still reached it as the window closed does not matter); the new one
    // holds every part.
    assert.deepEqual(
      sessions.map((session) => session.status),
      ["aborted", "completed"],
    );
    assert.equal(Object.keys(sessions[1].parts).length, totalParts);
    assert.ok((await journey.portal.masterBytes(token, job.assetId)).equals(master), "storage holds another file");
  }));
