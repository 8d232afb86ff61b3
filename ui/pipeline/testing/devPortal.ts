import { spawn, type ChildProcess } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

// The development portal as a child process on free ports with a throw-away
// data folder and its test-only admin API switched on.

export const DEVPORTAL_DIR = path.resolve(__dirname, "../../../devportal");
export const DEV_ADMIN_SECRET = "pipeline-test-admin";
export const DEV_PRODUCER = { email: "producer@zorv.test", password: "zorv-dev-password" };

export function devPortalMissing(): string | null {
  if (!fs.existsSync(path.join(DEVPORTAL_DIR, "package.json"))) return "devportal/ has no package.json";
  if (!fs.existsSync(path.join(DEVPORTAL_DIR, "node_modules", ".bin", "tsx")))
    return "devportal/node_modules is missing";
  return null;
}

export interface RunningDevPortal {
  baseUrl: string;
  admin<T>(method: string, adminPath: string, body?: unknown): Promise<T>;
  stop(): Promise<void>;
}

export async function startDevPortal(): Promise<RunningDevPortal> {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), "pipeline-devportal-"));
  const child: ChildProcess = spawn(process.execPath, ["--import", "tsx", "src/main.ts"], {
    cwd: DEVPORTAL_DIR,
    env: {
      ...process.env,
      HOST: "127.0.0.1",
      PORT: "0",
      S3_PORT: "0",
      DEVPORTAL_DATA_DIR: dataDir,
      ZORV_DEV_FAULTS: "1",
      ZORV_DEV_ADMIN_SECRET: DEV_ADMIN_SECRET,
      ZORV_DEV_PRODUCER_EMAIL: DEV_PRODUCER.email,
      ZORV_DEV_PRODUCER_PASSWORD: DEV_PRODUCER.password,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  const exited = new Promise<void>((resolve) => child.on("exit", () => resolve()));
  const baseUrl = await new Promise<string>((resolve, reject) => {
    let output = "";
    child.stdout!.on("data", (chunk: Buffer) => {
      output += chunk.toString();
      const match = /listening on (\S+)/.exec(output);
      if (match?.[1]) resolve(match[1]);
    });
    child.stderr!.on("data", (chunk: Buffer) => (output += chunk.toString()));
    child.on("exit", (code) => reject(new Error(`the development portal exited (${code}):\n${output}`)));
  });
  return {
    baseUrl,
    async admin<T>(method: string, adminPath: string, body?: unknown): Promise<T> {
      const response = await fetch(`${baseUrl}/__admin${adminPath}`, {
        method,
        headers: {
          "x-admin-secret": DEV_ADMIN_SECRET,
          ...(body === undefined ? {} : { "content-type": "application/json" }),
        },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      if (!response.ok) throw new Error(`admin ${method} ${adminPath}: ${response.status} ${await response.text()}`);
      return (await response.json()) as T;
    },
    async stop() {
      child.kill("SIGTERM");
      await exited;
      fs.rmSync(dataDir, { recursive: true, force: true });
    },
  };
}
