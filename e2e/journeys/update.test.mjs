// A newer release announced by the portal's manifest reaches the producer as
// a banner on the dashboard, whose button opens the download page through the
// host's URL opener.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { Journey, SHORT, until } from "../lib/journey.mjs";

let journey;

before(async () => {
  journey = await Journey.start("update", {
    portalEnv: { ZORV_DEV_RELEASE_VERSION: "0.2.0", ZORV_DEV_RELEASE_SUMMARY: "Faster uploads." },
  });
});

after(() => journey?.stop());

test("the manifest's 0.2.0 shows the update banner, and its button opens the download page", () =>
  journey.step("banner", async () => {
    const page = journey.page;
    await journey.open("/login");
    await journey.signIn();
    const banner = page.getByRole("status").filter({ hasText: "Update available — v0.2.0" });
    await banner.waitFor({ timeout: SHORT });
    await banner.getByText("You have v0.1.0. Faster uploads.", { exact: true }).waitFor();
    const manifest = await journey.portal.request("GET", "/api/v3/zorv-transfer/releases");
    assert.ok(manifest.downloadPageUrl);
    await banner.getByRole("button", { name: "Download update" }).click();
    await until(async () => (await journey.devhost.openedUrls()).length > 0, { what: "an opened address" });
    assert.deepEqual(await journey.devhost.openedUrls(), [manifest.downloadPageUrl]);
    // The page itself stays on the dashboard.
    assert.match(page.url(), /#\/uploads\/dashboard$/);
  }));
