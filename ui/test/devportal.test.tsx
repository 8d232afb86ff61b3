// The UI against the real development portal: sign-in through the page, then
// the client's calls over real HTTP. The portal runs as its own process on
// free ports with a throw-away data folder.
import { screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { DEV_PRODUCER, devPortalMissing, startDevPortal, type RunningDevPortal } from "../pipeline/testing/devPortal";

const missing = devPortalMissing();
if (missing) console.warn(`[ui tests] skipping the development-portal test: ${missing} (run \`make node-deps\`)`);

const DEMO_EMAIL = DEV_PRODUCER.email;
const DEMO_PASSWORD = DEV_PRODUCER.password;

describe.skipIf(missing !== null)("against the development portal", () => {
  let portal: RunningDevPortal | undefined;
  let baseUrl = "";

  beforeAll(async () => {
    portal = await startDevPortal();
    baseUrl = portal.baseUrl;
    // The portal's address is a build-time setting; load the UI afresh with it.
    vi.stubEnv("VITE_ZORV_API_BASE_URL", baseUrl);
    vi.resetModules();
  }, 60000);

  afterAll(async () => {
    vi.unstubAllEnvs();
    await portal?.stop();
  });

  it("signs in on the page, then lists the library and refuses a wrong password", async () => {
    const { renderApp } = await import("./renderApp");
    const { zorvApi, ApiClientError, API_BASE_URL } = await import("../core/api");
    const { useAuthStore } = await import("../core/session");
    expect(API_BASE_URL).toBe(baseUrl);

    const user = userEvent.setup();
    const app = renderApp("/login");
    await user.type(await screen.findByLabelText("Email"), DEMO_EMAIL);
    await user.type(screen.getByLabelText("Password"), DEMO_PASSWORD);
    await user.click(screen.getByRole("button", { name: "Login" }));
    await app.screenShown("/uploads/dashboard");
    expect(useAuthStore.getState().producer?.email).toBe(DEMO_EMAIL);

    await expect(zorvApi.auth.me()).resolves.toMatchObject({ producer: { email: DEMO_EMAIL } });
    const page = await zorvApi.filmLibrary.list({ limit: 100, offset: 0, include: "legacy" });
    expect(Array.isArray(page.items ?? [])).toBe(true);
    app.unmount();

    const refused = await zorvApi.auth.login({ email: DEMO_EMAIL, password: "wrong" }).catch((e: unknown) => e);
    expect(refused).toBeInstanceOf(ApiClientError);
    expect(refused).toMatchObject({ status: 401 });
    expect(useAuthStore.getState().authToken).toBeNull();
  }, 30000);
});
