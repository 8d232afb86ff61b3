import "../src/quietWarnings.js";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { io, type Socket } from "socket.io-client";
import { loadConfig, type PortalConfig } from "../src/config.js";
import { startPortal, type RunningPortal } from "../src/server.js";

export const PREFIX = "/api/v3/producer/film-library";
export const ADMIN_SECRET = "test-admin-secret";

export interface TestPortal extends RunningPortal {
  dataDir: string;
  // Moves the portal's clock (not the clients') forward, for expiry tests.
  advanceClock(ms: number): void;
  restart(): Promise<TestPortal>;
  stop(): Promise<void>;
}

export async function startTestPortal(env: Record<string, string> = {}, dataDir?: string): Promise<TestPortal> {
  const dir = dataDir ?? fs.mkdtempSync(path.join(os.tmpdir(), "devportal-test-"));
  let offset = 0;
  const config: PortalConfig = {
    ...loadConfig({
      PORT: "0",
      S3_PORT: "0",
      DEVPORTAL_DATA_DIR: dir,
      ZORV_DEV_FAULTS: "1",
      ZORV_DEV_ADMIN_SECRET: ADMIN_SECRET,
      ...env,
    }),
    now: () => Date.now() + offset,
  };
  const portal = await startPortal(config, process.env.DEVPORTAL_TEST_LOG ? (m) => console.error(m) : undefined);
  const test: TestPortal = {
    ...portal,
    dataDir: dir,
    advanceClock(ms) {
      offset += ms;
    },
    async restart() {
      await portal.close();
      return startTestPortal(env, dir);
    },
    async stop() {
      await portal.close();
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
  return test;
}

export interface Answer<T = any> {
  status: number;
  body: T;
  headers: Headers;
}

export async function call<T = any>(
  portal: { apiUrl: string },
  method: string,
  pathname: string,
  options: { token?: string | null; body?: unknown; headers?: Record<string, string> } = {},
): Promise<Answer<T>> {
  const headers: Record<string, string> = { ...options.headers };
  if (options.token) headers.Authorization = `Bearer ${options.token}`;
  if (options.body !== undefined) headers["Content-Type"] = "application/json";
  const response = await fetch(portal.apiUrl + pathname, {
    method,
    headers,
    body: options.body === undefined ? undefined : JSON.stringify(options.body),
  });
  const text = await response.text();
  const json = response.headers.get("content-type")?.includes("application/json");
  return { status: response.status, body: json && text ? JSON.parse(text) : text, headers: response.headers };
}

export function admin(portal: { apiUrl: string }, method: string, pathname: string, body?: unknown) {
  return call(portal, method, `/__admin${pathname}`, { body, headers: { "x-admin-secret": ADMIN_SECRET } });
}

export async function login(
  portal: TestPortal,
  email = portal.config.producer.email,
  password = portal.config.producer.password,
) {
  const answer = await call(portal, "POST", "/api/v3/producer/auth/login", { body: { email, password } });
  if (answer.status !== 200) throw new Error(`login failed: ${answer.status} ${JSON.stringify(answer.body)}`);
  return answer.body.token as string;
}

export async function secondProducer(portal: TestPortal): Promise<string> {
  await admin(portal, "POST", "/producers", {
    email: "other@zorv.test",
    password: "other-password",
    fullName: "Other",
  });
  return login(portal, "other@zorv.test", "other-password");
}

export async function enqueue(portal: TestPortal, token: string, title = "Harbor Lights") {
  const answer = await call(portal, "POST", `${PREFIX}/queue`, {
    token,
    body: { title, notes: null, originalFilename: `${title}.mov`, clientLocalId: `local-${title}` },
  });
  if (answer.status !== 201) throw new Error(`enqueue failed: ${answer.status} ${JSON.stringify(answer.body)}`);
  return answer.body as { job: any; asset: any };
}

export function connect(portal: { apiUrl: string }, token: string | null): Socket {
  return io(`${portal.apiUrl}/producer-film-library`, {
    transports: ["websocket"],
    auth: token === null ? {} : { token },
    reconnection: false,
    forceNew: true,
  });
}

// Collects the events of one name as they arrive, and lets a test wait for the
// first one that passes a check.
export function recorder<T>(socket: Socket, event: string) {
  const seen: T[] = [];
  const waiters: Array<{ test: (value: T) => boolean; resolve: (value: T) => void }> = [];
  socket.on(event, (value: T) => {
    seen.push(value);
    for (const waiter of [...waiters]) {
      if (waiter.test(value)) {
        waiters.splice(waiters.indexOf(waiter), 1);
        waiter.resolve(value);
      }
    }
  });
  return {
    seen,
    next(test: (value: T) => boolean = () => true, timeoutMs = 5000): Promise<T> {
      const already = seen.find(test);
      if (already) return Promise.resolve(already);
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no matching ${event} within ${timeoutMs} ms`)), timeoutMs);
        waiters.push({
          test,
          resolve: (value) => {
            clearTimeout(timer);
            resolve(value);
          },
        });
      });
    },
  };
}

export function connected(socket: Socket): Promise<void> {
  return new Promise((resolve, reject) => {
    if (socket.connected) return resolve();
    socket.once("connect", () => resolve());
    socket.once("connect_error", (error) => reject(error));
  });
}

export const MiB = 1024 * 1024;

// Deterministic, non-repeating bytes, so that a part sent at the wrong offset
// shows up as different content.
export function bytes(length: number, seed = 1): Buffer {
  const out = Buffer.alloc(length);
  let state = seed >>> 0 || 1;
  for (let i = 0; i < length; i += 4) {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    out.writeUInt32LE(state >>> 0, Math.min(i, length - 4));
  }
  return out;
}
