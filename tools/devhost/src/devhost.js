// The devhost: an HTTP server on the loopback address that serves the built UI
// with the bridge script in every page, carries the page's bridge over a
// WebSocket to zorv-bridge-cli, serves local-file addresses and offers a small
// control API for tests.
import crypto from "node:crypto";
import fsp from "node:fs/promises";
import http from "node:http";
import { pipeline } from "node:stream/promises";
import { WebSocketServer, WebSocket } from "ws";

import { BridgeProcess } from "./bridge-process.js";
import { Facilities, readDialogAnswers, readMessageAnswers } from "./facilities.js";
import { canonicalTempRoot, localFileContentType, openServableFile, parseRange } from "./local-files.js";
import { bridgeScriptTag } from "./page-script.js";
import { findUiFile, injectFirstScript, uiContentType } from "./ui-files.js";

const LOOPBACK = "127.0.0.1";
const BRIDGE_PATH = "/__devhost/bridge";
const FILE_PREFIX = "/__devhost/file/";
const CONTROL_PREFIX = "/__devhost/control/";
const MAX_CALL_BYTES = 16 * 1024 * 1024;
const MAX_CONTROL_BODY_BYTES = 1024 * 1024;

/**
 * @param {{
 *   port?: number,
 *   uiDist: string,
 *   bridgeCli: string,
 *   controlToken?: string,
 *   tempRoot?: string,
 * }} options tempRoot replaces the system temporary folder in the local-file scope (tests use it)
 */
export async function startDevhost(options) {
  const pageToken = crypto.randomBytes(24).toString("hex");
  const controlToken = options.controlToken || crypto.randomBytes(24).toString("hex");
  const tempRoot = await fsp.realpath(options.tempRoot ?? (await canonicalTempRoot()));
  const uiRoot = await fsp.realpath(options.uiDist).catch(() => options.uiDist);
  const facilities = new Facilities();
  const scriptTag = bridgeScriptTag({ token: pageToken });

  const sockets = new WebSocketServer({ noServer: true, maxPayload: MAX_CALL_BYTES });
  const broadcast = (line) => {
    for (const client of sockets.clients) {
      if (client.readyState === WebSocket.OPEN) client.send(line);
    }
  };
  const bridge = new BridgeProcess(options.bridgeCli, broadcast);

  /** @type {Set<string>} filled once the port is known */
  const allowedHosts = new Set();

  const server = http.createServer((request, response) => {
    handleRequest(request, response).catch((error) => {
      if (!response.headersSent) sendText(response, 500, `Internal error: ${error.message}`);
      else response.destroy();
    });
  });

  async function handleRequest(request, response) {
    if (!allowedHosts.has(request.headers.host ?? "")) {
      // A page of another site that resolves its own name to the loopback
      // address must not reach the bridge token in our pages.
      sendText(response, 403, "Forbidden host");
      return;
    }
    const url = new URL(request.url ?? "/", `http://${request.headers.host}`);
    if (url.pathname.startsWith(FILE_PREFIX)) return serveLocalFile(request, response, url);
    if (url.pathname.startsWith(CONTROL_PREFIX)) return serveControl(request, response, url);
    if (url.pathname === BRIDGE_PATH) return sendText(response, 426, "WebSocket only");
    return serveUi(request, response, url);
  }

  async function serveUi(request, response, url) {
    if (request.method !== "GET" && request.method !== "HEAD") {
      sendText(response, 405, "Method not allowed", { Allow: "GET, HEAD" });
      return;
    }
    const file = await findUiFile(uiRoot, url.pathname);
    if (!file) {
      sendText(response, 404, "Not found");
      return;
    }
    const type = uiContentType(file);
    let body = await fsp.readFile(file);
    if (type.startsWith("text/html")) body = Buffer.from(injectFirstScript(body.toString("utf8"), scriptTag));
    response.writeHead(200, {
      "Content-Type": type,
      "Content-Length": body.length,
      // Pages carry this run's token, so nothing may be cached across runs.
      "Cache-Control": "no-store",
    });
    response.end(request.method === "HEAD" ? undefined : body);
  }

  async function serveLocalFile(request, response, url) {
    if (request.method !== "GET" && request.method !== "HEAD") {
      sendText(response, 405, "Method not allowed", { Allow: "GET, HEAD" });
      return;
    }
    const token = decodeURIComponentOrNull(url.pathname.slice(FILE_PREFIX.length));
    if (token === null || !sameSecret(token, pageToken)) {
      sendText(response, 403, "Forbidden");
      return;
    }
    const opened = await openServableFile(url.searchParams.get("path") ?? "", tempRoot);
    if (opened.status === "bad-request") return sendText(response, 400, "Bad request");
    if (opened.status === "refused") return sendText(response, 403, "Forbidden");
    if (opened.status === "missing") return sendText(response, 404, "Not found");

    const { handle, size, canonicalPath } = opened;
    try {
      const range = parseRange(request.headers.range, size);
      const headers = {
        "Content-Type": localFileContentType(canonicalPath),
        "Accept-Ranges": "bytes",
        "Cache-Control": "no-store",
      };
      if (range.kind === "unsatisfiable") {
        sendText(response, 416, "Range not satisfiable", { "Content-Range": `bytes */${size}` });
        return;
      }
      const start = range.kind === "partial" ? range.start : 0;
      const end = range.kind === "partial" ? range.end : size - 1;
      if (range.kind === "partial") headers["Content-Range"] = `bytes ${start}-${end}/${size}`;
      headers["Content-Length"] = String(end - start + 1);
      response.writeHead(range.kind === "partial" ? 206 : 200, headers);
      if (request.method === "HEAD" || size === 0) {
        response.end();
        return;
      }
      // Streamed from the open handle: a film is never read whole into memory.
      const stream = handle.createReadStream({ start, end, autoClose: false });
      await pipeline(stream, response).catch(() => {
        // The player often drops a connection when it seeks; nothing to report.
      });
    } finally {
      await handle.close().catch(() => {});
    }
  }

  async function serveControl(request, response, url) {
    const token = request.headers["x-devhost-token"];
    if (typeof token !== "string" || !sameSecret(token, controlToken)) {
      sendText(response, 403, "Forbidden");
      return;
    }
    const route = `${request.method} ${url.pathname.slice(CONTROL_PREFIX.length)}`;
    switch (route) {
      case "POST dialog-answers":
      case "POST message-answers": {
        const body = await readJsonBody(request);
        const read = route === "POST dialog-answers" ? readDialogAnswers(body) : readMessageAnswers(body);
        if ("error" in read) return sendJson(response, 400, { error: read.error });
        if (route === "POST dialog-answers") facilities.dialogAnswers = [...read.answers];
        else facilities.messageAnswers = [...read.answers];
        return sendJson(response, 200, { answers: read.answers });
      }
      case "GET dialog-answers":
        return sendJson(response, 200, { answers: facilities.dialogAnswers });
      case "GET message-answers":
        return sendJson(response, 200, { answers: facilities.messageAnswers });
      case "GET opened-urls":
        return sendJson(response, 200, { urls: facilities.openedUrls });
      case "GET messages":
        return sendJson(response, 200, { messages: facilities.messages });
      case "POST reset":
        facilities.reset();
        return sendJson(response, 200, {});
      case "GET status":
        return sendJson(response, 200, { bridgeCliPid: bridge.pid, pages: sockets.clients.size });
      default:
        return sendJson(response, 404, { error: "unknown control request" });
    }
  }

  server.on("upgrade", (request, socket, head) => {
    const url = new URL(request.url ?? "/", "http://placeholder");
    const host = request.headers.host ?? "";
    const token = url.searchParams.get("token");
    const acceptable =
      url.pathname === BRIDGE_PATH &&
      allowedHosts.has(host) &&
      // Only our own pages may use the bridge: a page of another origin could
      // otherwise run native commands.
      request.headers.origin === `http://${host}` &&
      token !== null &&
      sameSecret(token, pageToken);
    if (!acceptable) {
      socket.end("HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    sockets.handleUpgrade(request, socket, head, (page) => attachPage(page));
  });

  function attachPage(page) {
    const sink = (line) => {
      if (page.readyState === WebSocket.OPEN) page.send(line);
    };
    page.on("message", (data, isBinary) => {
      if (isBinary) return;
      receiveCall(data.toString("utf8"), sink);
    });
    page.on("close", () => bridge.forget(sink));
    page.on("error", () => {});
  }

  function receiveCall(text, sink) {
    let call;
    try {
      call = JSON.parse(text);
    } catch {
      return;
    }
    if (call === null || typeof call !== "object") return;
    const { id, cmd } = call;
    const args = call.args === undefined ? {} : call.args;
    if (typeof id !== "number" && typeof id !== "string") return;
    if (typeof cmd !== "string") {
      sink(JSON.stringify({ id, err: "A bridge call needs a command name" }));
      return;
    }
    if (Facilities.handles(cmd)) {
      sink(JSON.stringify({ id, ...facilities.handle(cmd, args) }));
      return;
    }
    bridge.call(id, cmd, args, sink);
  }

  const port = await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(options.port ?? 5173, LOOPBACK, () => {
      server.off("error", reject);
      resolve(/** @type {import("node:net").AddressInfo} */ (server.address()).port);
    });
  });
  allowedHosts.add(`${LOOPBACK}:${port}`);
  allowedHosts.add(`localhost:${port}`);

  return {
    url: `http://${LOOPBACK}:${port}/`,
    port,
    controlToken,
    facilities,
    bridge,
    async close() {
      for (const client of sockets.clients) client.terminate();
      sockets.close();
      await bridge.stop();
      server.closeAllConnections();
      await new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

function sameSecret(given, expected) {
  const a = Buffer.from(given);
  const b = Buffer.from(expected);
  return a.length === b.length && crypto.timingSafeEqual(a, b);
}

function decodeURIComponentOrNull(text) {
  try {
    return decodeURIComponent(text);
  } catch {
    return null;
  }
}

function sendText(response, status, text, headers = {}) {
  const body = Buffer.from(`${text}\n`);
  response.writeHead(status, {
    "Content-Type": "text/plain; charset=utf-8",
    "Content-Length": body.length,
    ...headers,
  });
  response.end(body);
}

function sendJson(response, status, value) {
  const body = Buffer.from(JSON.stringify(value));
  response.writeHead(status, {
    "Content-Type": "application/json; charset=utf-8",
    "Content-Length": body.length,
    "Cache-Control": "no-store",
  });
  response.end(body);
}

async function readJsonBody(request) {
  const chunks = [];
  let total = 0;
  for await (const chunk of request) {
    total += chunk.length;
    if (total > MAX_CONTROL_BODY_BYTES) return undefined;
    chunks.push(chunk);
  }
  try {
    return JSON.parse(Buffer.concat(chunks).toString("utf8"));
  } catch {
    return undefined;
  }
}
