// A small W3C WebDriver client for the desktop host's test flavour, driven by
// WebKitWebDriver. End-to-end journeys can use it too: startHost() launches
// the real window (under the caller's X display) and answers a session with
// which to read the page, run scripts in it and click.
import { spawn, spawnSync } from "node:child_process";
import { createServer } from "node:net";
import { setTimeout as delay } from "node:timers/promises";

export const HOST_BINARY = process.env.ZORV_HOST_TEST_BINARY;

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export class WebDriverError extends Error {}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  async command(method, path, body) {
    const response = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    if (!response.ok) throw new WebDriverError(`${method} ${path}: ${answer.value?.error}: ${answer.value?.message}`);
    return answer.value;
  }

  url() {
    return this.command("GET", "/url");
  }
  title() {
    return this.command("GET", "/title");
  }
  navigate(url) {
    return this.command("POST", "/url", { url });
  }
  windowRect() {
    return this.command("GET", "/window/rect");
  }
  // Runs a function body in the page; `arguments` holds args.
  run(script, ...args) {
    return this.command("POST", "/execute/sync", { script, args });
  }
  // Runs an async function's body in the page and answers what it returns.
  runAsync(body, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      (async (...args) => { ${body} })(...Array.prototype.slice.call(arguments, 0, -1)).then(
        (value) => done({ ok: value }),
        (error) => done({ thrown: typeof error === "string" ? error : { type: typeof error, isError: error instanceof Error, message: String(error && error.message) } }));`;
    return this.command("POST", "/execute/async", { script, args }).then((answer) => {
      if ("thrown" in answer) throw Object.assign(new Error("page script failed"), { thrown: answer.thrown });
      return answer.ok;
    });
  }
  async find(css) {
    const element = await this.command("POST", "/element", { using: "css selector", value: css });
    return Object.values(element)[0];
  }
  async click(css) {
    const element = await this.find(css);
    return this.command("POST", `/element/${element}/click`, {});
  }
  async waitFor(body, { timeoutMs = 15000, ...rest } = {}) {
    const until = Date.now() + timeoutMs;
    for (;;) {
      const value = await this.run(body).catch(() => undefined);
      if (value) return value;
      if (Date.now() > until) throw new Error(`timed out waiting for: ${body}`);
      await delay(100);
    }
  }
}

// Launches WebKitWebDriver and through it the host's test flavour with the
// given environment (XDG_DATA_HOME, ZORV_TEST_DIALOG_ANSWERS, ZORV_TEST_LOG…).
export async function startHost({ env = {}, binary = HOST_BINARY } = {}) {
  if (!binary) throw new Error("ZORV_HOST_TEST_BINARY is not set");
  const port = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], {
    env: { ...process.env, ...env },
    stdio: ["ignore", "ignore", "pipe"],
  });
  let driverErrors = "";
  driver.stderr.on("data", (chunk) => (driverErrors += chunk));
  const base = `http://127.0.0.1:${port}`;
  const until = Date.now() + 15000;
  for (;;) {
    const ready = await fetch(`${base}/status`)
      .then((response) => response.json())
      .then((answer) => answer.value?.ready)
      .catch(() => false);
    if (ready) break;
    if (Date.now() > until || driver.exitCode !== null) {
      driver.kill();
      throw new Error(`WebKitWebDriver did not start: ${driverErrors}`);
    }
    await delay(100);
  }
  const response = await fetch(`${base}/session`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({
      capabilities: {
        alwaysMatch: {
          "webkitgtk:browserOptions": { binary, args: ["--automation"] },
          unhandledPromptBehavior: "ignore",
        },
      },
    }),
  });
  const answer = await response.json();
  if (!response.ok) {
    driver.kill();
    throw new Error(`no session: ${JSON.stringify(answer.value)} ${driverErrors}`);
  }
  const session = new Session(base, answer.value.sessionId);
  return {
    session,
    // The application's process, started by the driver.
    appPid() {
      const found = spawnSync("pgrep", ["-P", String(driver.pid)], { encoding: "utf8" });
      return Number(found.stdout.split("\n").filter(Boolean)[0]) || null;
    },
    // Closes the window (which ends the application) and the driver.
    async stop() {
      await session.command("DELETE", "/window").catch(() => {});
      await session.command("DELETE", "").catch(() => {});
      driver.kill();
      await new Promise((resolve) => (driver.exitCode !== null ? resolve() : driver.on("exit", resolve)));
    },
  };
}
