import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { describe, it } from "node:test";
import { fileURLToPath } from "node:url";

const packageDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");

function startMain(env: Record<string, string>) {
  const child = spawn(process.execPath, ["--import", "tsx", "src/main.ts"], {
    cwd: packageDir,
    env: { PATH: process.env.PATH, ...env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  child.stdout.on("data", (chunk) => (output += chunk));
  child.stderr.on("data", (chunk) => (output += chunk));
  const exited = new Promise<number | null>((resolve) => child.on("exit", (code) => resolve(code)));
  return { child, exited, output: () => output };
}

// Waits for the ready file and for the start-up lines, which reach the pipe
// on their own schedule.
async function waitUntilReady(file: string, main: ReturnType<typeof startMain>): Promise<string> {
  let done = false;
  void main.exited.then(() => (done = true));
  while (!done) {
    if (fs.existsSync(file) && main.output().includes("data folder:")) return fs.readFileSync(file, "utf8");
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`the portal exited before it was ready:\n${main.output()}`);
}

describe("the portal's command", () => {
  it("starts on free ports, announces itself, serves the demo producer and stops on SIGTERM", async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "devportal-main-"));
    const ready = path.join(dir, "ready.json");
    const main = startMain({
      PORT: "0",
      S3_PORT: "0",
      DEVPORTAL_DATA_DIR: path.join(dir, "data"),
      DEVPORTAL_READY_FILE: ready,
      ZORV_DEV_PRODUCER_EMAIL: "demo@studio.test",
      ZORV_DEV_PRODUCER_PASSWORD: "demo-password",
    });
    try {
      const { apiUrl, s3Url } = JSON.parse(await waitUntilReady(ready, main)) as { apiUrl: string; s3Url: string };
      assert.match(main.output(), new RegExp(`listening on ${apiUrl}`));
      assert.match(main.output(), /demo@studio\.test \/ demo-password/);
      assert.ok(!main.output().includes("zorv-dev-secret-access-key"), "the storage secret is never printed");
      assert.match(s3Url, /^http:\/\/127\.0\.0\.1:\d+$/);
      const login = await fetch(`${apiUrl}/api/v3/producer/auth/login`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ email: "demo@studio.test", password: "demo-password" }),
      });
      assert.equal(login.status, 200);
      main.child.kill("SIGTERM");
      assert.equal(await main.exited, 0);
    } finally {
      main.child.kill("SIGKILL");
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  it("exits with a clear message when its port is taken", async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "devportal-main-"));
    const ready = path.join(dir, "ready.json");
    const first = startMain({
      PORT: "0",
      S3_PORT: "0",
      DEVPORTAL_DATA_DIR: path.join(dir, "a"),
      DEVPORTAL_READY_FILE: ready,
    });
    try {
      const { apiUrl } = JSON.parse(await waitUntilReady(ready, first)) as { apiUrl: string };
      const second = startMain({ PORT: new URL(apiUrl).port, S3_PORT: "0", DEVPORTAL_DATA_DIR: path.join(dir, "b") });
      assert.equal(await second.exited, 1);
      assert.match(second.output(), /cannot start: .*EADDRINUSE.*Is another portal running\?/);
    } finally {
      first.child.kill("SIGKILL");
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
