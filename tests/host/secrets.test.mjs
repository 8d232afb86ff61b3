// The sign-in token and the system's secret store, in the real window.
// ZORV_TEST_SECRET_STORE says what the session bus offers: "keyring" (this
// test starts an unlocked keyring daemon on it) or "none" (a bus on which no
// secret service answers). With a keyring the token lives there and the
// page's storage holds the rest of the session; without one the page keeps
// the token in its record as it always did.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { createServer } from "node:http";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { setTimeout as delay } from "node:timers/promises";
import { join } from "node:path";
import { startHost } from "./webdriver.mjs";

const mode = process.env.ZORV_TEST_SECRET_STORE;
assert.ok(mode === "keyring" || mode === "none", "ZORV_TEST_SECRET_STORE must be keyring or none");
const withKeyring = mode === "keyring";
const portal = process.env.ZORV_PORTAL_BASE_URL ?? "http://localhost:5002";
const uiIndex = process.env.ZORV_UI_INDEX;
// The session code runs only in the UI's build, not in the host's test page.
const haveUi = Boolean(uiIndex && existsSync(uiIndex));

// The UI's checks need this test to be the portal (see startFakePortal).
function skipped(t) {
  if (!haveUi || fakePortal) return false;
  t.skip(`another program answers on ${portal}`);
  return true;
}
const AUTH_KEY = "zorv-transfer:auth";
const work = mkdtempSync(join(tmpdir(), "zorv-host-secrets-"));
const env = { XDG_DATA_HOME: join(work, "data"), XDG_CACHE_HOME: join(work, "cache") };
const producer = { fullName: "Ada Lumen", email: "ada@example.com" };

// The page's UI asks the portal for the producer's profile as soon as it holds
// a token, and a 401 answer signs out (clearing the store too). So the test
// is the portal: tokens in validTokens are answered with the profile, any
// other with 401. When another program already answers on the portal's
// address, the checks that run the UI are skipped, since that program's
// answers would decide their outcome.
const validTokens = new Set();
let fakePortal = null;

async function startFakePortal() {
  const { hostname, port } = new URL(portal);
  const server = createServer((request, response) => {
    response.setHeader("Access-Control-Allow-Origin", "*");
    response.setHeader("Access-Control-Allow-Headers", "authorization, content-type");
    response.setHeader("Access-Control-Allow-Methods", "GET, POST, PATCH, PUT, DELETE, OPTIONS");
    if (request.method === "OPTIONS") return response.writeHead(204).end();
    response.setHeader("Content-Type", "application/json");
    if (request.method === "POST" && request.url === "/api/v3/producer/auth/login") {
      const token = `signed-in-${Date.now()}`;
      validTokens.add(token);
      return response.writeHead(200).end(JSON.stringify({ token, producer }));
    }
    const token = /^Bearer (.+)$/.exec(request.headers.authorization ?? "")?.[1];
    if (token === undefined || !validTokens.has(token)) return response.writeHead(401).end('{"message":"Unauthorized"}');
    if (request.url.startsWith("/api/v3/producer/auth/me")) return response.writeHead(200).end(JSON.stringify({ producer }));
    return response.writeHead(404).end('{"message":"Not found"}');
  });
  return new Promise((resolve) => {
    server.once("error", () => resolve(null));
    server.listen(Number(port), hostname === "localhost" ? "127.0.0.1" : hostname, () => resolve(server));
  });
}

// The keyring daemon keeps its files and its control socket in folders of
// this test; it ends with the test's session bus.
function startKeyring() {
  const keyringEnv = { ...process.env, XDG_DATA_HOME: join(work, "keyring"), XDG_RUNTIME_DIR: join(work, "run") };
  mkdirSync(keyringEnv.XDG_RUNTIME_DIR, { mode: 0o700 });
  const options = { env: keyringEnv, stdio: ["pipe", "ignore", "pipe"], encoding: "utf8", timeout: 20000 };
  const unlocked = spawnSync("gnome-keyring-daemon", ["--unlock", "--components=secrets"], { ...options, input: "test-password" });
  assert.equal(unlocked.status, 0, unlocked.stderr);
  const started = spawnSync("gnome-keyring-daemon", ["--start", "--components=secrets"], options);
  assert.equal(started.status, 0, started.stderr);
}

// What the store holds for this app and portal, read with the system's own tool.
function storedToken() {
  const found = spawnSync("secret-tool", ["lookup", "application", "com.mirelta.zorvupload", "portal", portal], {
    encoding: "utf8",
    timeout: 20000,
  });
  return found.status === 0 ? found.stdout : null;
}

// The keyring's password prompts started on this test's session bus.
function promptersOfThisBus() {
  const found = spawnSync("pgrep", ["-x", "gcr-prompter"], { encoding: "utf8" });
  return found.stdout
    .split("\n")
    .filter(Boolean)
    .filter((pid) => {
      try {
        const environment = readFileSync(`/proc/${pid}/environ`, "utf8").split("\0");
        return environment.includes(`DBUS_SESSION_BUS_ADDRESS=${process.env.DBUS_SESSION_BUS_ADDRESS}`);
      } catch {
        return false;
      }
    });
}

let host;
let page;

async function start() {
  host = await startHost({ env });
  page = host.session;
  await page.waitFor(`return document.readyState === "complete" && typeof window.__ZORV_BRIDGE__ === "object"`);
}

async function restart() {
  await host.stop();
  await start();
}

const bridgeSecrets = () =>
  page.run("const b = window.__ZORV_BRIDGE__; return { secretStore: b.secretStore, storedAuthToken: b.storedAuthToken }");
const invoke = (name, args) =>
  page.runAsync(`return await window.__ZORV_BRIDGE__.invoke(args[0], args[1]).then((ok) => ({ ok }), (err) => ({ err }));`, name, args);
const setRecord = (state) =>
  page.run(`localStorage.setItem(${JSON.stringify(AUTH_KEY)}, arguments[0])`, JSON.stringify({ state, version: 1 }));
const record = () => page.run(`return JSON.parse(localStorage.getItem(${JSON.stringify(AUTH_KEY)}))`);

before(async () => {
  if (withKeyring) startKeyring();
  fakePortal = await startFakePortal();
  await start();
});

after(async () => {
  await host?.stop();
  fakePortal?.close();
  rmSync(work, { recursive: true, force: true });
});

if (withKeyring) {
  describe("with a keyring", () => {
    test("the page learns that there is a store, holding no token yet", async () => {
      assert.deepEqual(await bridgeSecrets(), { secretStore: true, storedAuthToken: null });
    });

    test("a token set through the bridge is kept in the store and handed to later pages and runs", async (t) => {
      if (skipped(t)) return;
      // Quotes, a backslash and a closing script tag must reach the page intact.
      const token = `tok-1 "quoted" \\ </script> ${Date.now()}`;
      // The UI in the page keeps a stored token only for a session its record
      // marks, and the portal must know the token.
      validTokens.add(token);
      await setRecord({ authToken: null, producer, isAuthenticated: true });
      assert.deepEqual(await invoke("host_secret_set", { token }), { ok: null });
      assert.equal(storedToken(), token);
      // A page loaded later in the same run starts from the new token.
      await page.navigate("zorv://localhost/");
      await page.waitFor(`return document.readyState === "complete"`);
      assert.deepEqual(await bridgeSecrets(), { secretStore: true, storedAuthToken: token });
      await restart();
      assert.deepEqual(await bridgeSecrets(), { secretStore: true, storedAuthToken: token });

      assert.deepEqual(await invoke("host_secret_clear", {}), { ok: null });
      assert.equal(storedToken(), null);
      // Clearing what is not there is no failure.
      assert.deepEqual(await invoke("host_secret_clear", {}), { ok: null });
      await setRecord({ authToken: null, producer: null, isAuthenticated: false });
      await restart();
      assert.deepEqual(await bridgeSecrets(), { secretStore: true, storedAuthToken: null });
    });

    test("a token that is missing or not a string is refused", async () => {
      assert.deepEqual(await invoke("host_secret_set", {}), {
        err: "invalid args `token` for command `host_secret_set`: command host_secret_set missing required key token",
      });
      for (const token of ["", 42]) {
        assert.deepEqual(await invoke("host_secret_set", { token }), {
          err: "invalid args `token` for command `host_secret_set`: expected a non-empty string",
        });
      }
    });

    test("the UI moves a token in the clear into the store, and the next run restores the session from there", { skip: !haveUi && "no UI build" }, async (t) => {
      if (skipped(t)) return;
      const token = `clear-${Date.now()}`;
      validTokens.add(token);
      await setRecord({ authToken: token, producer, isAuthenticated: true });
      await restart();
      // The record loses the token only once the store holds it.
      await page.waitFor(`return JSON.parse(localStorage.getItem(${JSON.stringify(AUTH_KEY)})).state.authToken === null`);
      assert.equal(storedToken(), token);
      assert.deepEqual(await record(), { state: { authToken: null, producer, isAuthenticated: true }, version: 1 });

      await restart();
      assert.deepEqual(await bridgeSecrets(), { secretStore: true, storedAuthToken: token });
      // Without the token from the store, start-up would have signed out and
      // written that into the record at once.
      assert.deepEqual(await record(), { state: { authToken: null, producer, isAuthenticated: true }, version: 1 });
    });

    test("signing in through the page puts the token in the store only, and the next run is signed in", { skip: !haveUi && "no UI build" }, async (t) => {
      if (skipped(t)) return;
      // Signed out from a fresh page (which also clears the earlier token from
      // the store, since the record no longer marks a session).
      await setRecord({ authToken: null, producer: null, isAuthenticated: false });
      await page.navigate("zorv://localhost/");
      await page.waitFor(`return document.readyState === "complete"`);
      await page.navigate("zorv://localhost/#/login");
      await page.waitFor(`return document.querySelector("#login-email") !== null`);
      for (const [field, text] of [["#login-email", "ada@example.com"], ["#login-password", "secret"]]) {
        const element = await page.find(field);
        await page.command("POST", `/element/${element}/value`, { text });
      }
      await page.click('button[type="submit"]');
      await page.waitFor(`return JSON.parse(localStorage.getItem(${JSON.stringify(AUTH_KEY)})).state.isAuthenticated === true`);
      const token = [...validTokens].find((candidate) => candidate.startsWith("signed-in-"));
      assert.ok(token, "the page did not sign in at the portal");
      assert.deepEqual(await record(), { state: { authToken: null, producer, isAuthenticated: true }, version: 1 });
      for (let i = 0; i < 50 && storedToken() !== token; i++) await delay(100);
      assert.equal(storedToken(), token);

      await restart();
      assert.deepEqual(await bridgeSecrets(), { secretStore: true, storedAuthToken: token });
      assert.deepEqual(await record(), { state: { authToken: null, producer, isAuthenticated: true }, version: 1 });
    });

    test("a 401 from the portal clears the session in the record and the store", { skip: !haveUi && "no UI build" }, async (t) => {
      if (skipped(t)) return;
      const token = [...validTokens].at(-1);
      assert.equal(storedToken(), token);
      validTokens.delete(token);
      await page.navigate("zorv://localhost/");
      await page.waitFor(`return JSON.parse(localStorage.getItem(${JSON.stringify(AUTH_KEY)})).state.isAuthenticated === false`);
      assert.deepEqual(await record(), { state: { authToken: null, producer: null, isAuthenticated: false }, version: 1 });
      for (let i = 0; i < 50 && storedToken() !== null; i++) await delay(100);
      assert.equal(storedToken(), null);
    });

    // Last: the keyring stays locked from here on.
    test("a locked keyring is no store for the run, and nothing asks for its password", async () => {
      // Straight through the Secret Service's own Lock call.
      const locked = spawnSync("gdbus", ["call", "--session", "--dest", "org.freedesktop.secrets",
        "--object-path", "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
        "[objectpath '/org/freedesktop/secrets/collection/login']"], { encoding: "utf8", timeout: 20000 });
      assert.equal(locked.status, 0, locked.stderr);
      await restart();
      assert.deepEqual(await bridgeSecrets(), { secretStore: false, storedAuthToken: null });
      assert.deepEqual(await invoke("host_secret_set", { token: "t" }), { err: "No secret store is available" });
      assert.deepEqual(promptersOfThisBus(), []);
    });
  });
} else {
  describe("without a secret store", () => {
    test("the page learns that there is none, and the store's facilities say so", async () => {
      assert.deepEqual(await bridgeSecrets(), { secretStore: false, storedAuthToken: null });
      assert.deepEqual(await invoke("host_secret_set", { token: "t" }), { err: "No secret store is available" });
      assert.deepEqual(await invoke("host_secret_clear", {}), { err: "No secret store is available" });
    });

    test("the UI keeps the token in its record across a restart", { skip: !haveUi && "no UI build" }, async (t) => {
      if (skipped(t)) return;
      const kept = { state: { authToken: "clear-kept", producer, isAuthenticated: true }, version: 1 };
      validTokens.add("clear-kept");
      await setRecord(kept.state);
      await restart();
      // A record that lost its token would have been rewritten as signed out
      // at start-up.
      assert.deepEqual(await record(), kept);
    });
  });
}
