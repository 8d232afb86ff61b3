// The UI against the real development portal: sign-in through the page, then
// the client's calls over real HTTP. The portal runs as its own process on
// free ports with a throw-away data folder.
import { spawn, type ChildProcess } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";

const devportalDir = path.resolve(__dirname, "../../devportal");
const hasPortal = fs.existsSync(path.join(devportalDir, "package.json"));
const hasPortalDeps = fs.existsSync(path.join(devportalDir, "node_modules", ".bin", "tsx"));

if (!hasPortal || !hasPortalDeps) {
  console.warn(
    `[ui tests] skipping the development-portal test: ${hasPortal ? "devportal/node_modules is missing (run `make node-deps`)" : "devportal/ has no package.json yet"}`,
  );
}

const DEMO_EMAIL = "producer@zorv.test";
const DEMO_PASSWORD = "zorv-dev-password";

describe.skipIf(!hasPortal || !hasPortalDeps)("against the development portal", () => {
  let portal: ChildProcess | undefined;
  let dataDir = "";
  let baseUrl = "";

  beforeAll(async () => {
    dataDir = fs.mkdtempSync(path.join(os.tmpdir(), "ui-devportal-"));
    portal = spawn(process.execPath, ["--import", "tsx", "src/main.ts"], {
      cwd: devportalDir,
      env: {
        ...process.env,
        HOST: "127.0.0.1",
        PORT: "0",
        S3_PORT: "0",
        DEVPORTAL_DATA_DIR: dataDir,
        ZORV_DEV_PRODUCER_EMAIL: DEMO_EMAIL,
        ZORV_DEV_PRODUCER_PASSWORD: DEMO_PASSWORD,
      },
      stdio: ["ignore", "pipe", "pipe"],
    });
    baseUrl = await new Promise<string>((resolve, reject) => {
      let output = "";
      const onData = (chunk: Buffer) => {
        output += chunk.toString();
        const match = /listening on (\S+)/.exec(output);
        if (match?.[1]) resolve(match[1]);
      };
      portal!.stdout!.on("data", onData);
      portal!.stderr!.on("data", (chunk: Buffer) => (output += chunk.toString()));
      portal!.on("exit", (code) => reject(new Error(`the development portal exited (${code}):\n${output}`)));
    });
    // The portal's address is a build-time setting; load the UI afresh with it.
    vi.stubEnv("VITE_ZORV_API_BASE_URL", baseUrl);
    vi.resetModules();
  }, 60000);

  afterAll(() => {
    vi.unstubAllEnvs();
    portal?.kill("SIGTERM");
    if (dataDir) fs.rmSync(dataDir, { recursive: true, force: true });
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
