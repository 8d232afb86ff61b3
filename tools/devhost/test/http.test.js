// The devhost over real HTTP and WebSocket on the loopback address: UI lookup,
// local-file scope and ranges, the control API and who may open the bridge.
import assert from "node:assert/strict";
import fs from "node:fs/promises";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { WebSocket } from "ws";

import { startDevhost } from "../src/devhost.js";

const fixtureDist = path.join(path.dirname(fileURLToPath(import.meta.url)), "fixture");

/** Reads the page token out of the bridge script of a served page. */
async function pageToken(baseUrl) {
  const html = await (await fetch(baseUrl)).text();
  return /"token":"([0-9a-f]+)"/.exec(html)[1];
}

describe("UI serving", () => {
  let devhost;
  before(async () => {
    devhost = await startDevhost({ port: 0, uiDist: fixtureDist, bridgeCli: "/nonexistent/zorv-bridge-cli" });
  });
  after(() => devhost.close());

  test("looks a path up as itself, + .html, + /index.html, then falls back to index.html", async () => {
    const cases = [
      ["/", "<title>devhost fixture</title>", "text/html; charset=utf-8"],
      ["/about", "about page", "text/html; charset=utf-8"],
      ["/about.html", "about page", "text/html; charset=utf-8"],
      ["/docs", "docs index", "text/html; charset=utf-8"],
      ["/docs/", "docs index", "text/html; charset=utf-8"],
      ["/app.js", "window.fixtureSawBridge", "text/javascript; charset=utf-8"],
      ["/films/42/play?x=1#t", "<title>devhost fixture</title>", "text/html; charset=utf-8"],
      ["/%2e%2e/%2e%2e/etc/passwd", "<title>devhost fixture</title>", "text/html; charset=utf-8"],
      ["/..%2f..%2f..%2fetc%2fpasswd", "<title>devhost fixture</title>", "text/html; charset=utf-8"],
      ["/%E0%A4%A", "<title>devhost fixture</title>", "text/html; charset=utf-8"],
    ];
    for (const [requestPath, expectedText, expectedType] of cases) {
      const response = await fetch(new URL(requestPath, devhost.url));
      assert.equal(response.status, 200, requestPath);
      assert.equal(response.headers.get("content-type"), expectedType, requestPath);
      const body = await response.text();
      assert.ok(body.includes(expectedText), `${requestPath} answered ${body.slice(0, 80)}`);
      assert.ok(!body.includes("root:x:0:0"), requestPath);
    }
  });

  test("places the bridge script before the page's own scripts, in HTML only", async () => {
    const html = await (await fetch(devhost.url)).text();
    const bridgeAt = html.indexOf("<script>(function pageBridge");
    assert.ok(bridgeAt > html.indexOf("<head>"));
    assert.ok(bridgeAt < html.indexOf('<script type="module"'));
    const script = await (await fetch(new URL("/app.js", devhost.url))).text();
    assert.ok(!script.includes("pageBridge"));
  });

  test("refuses requests addressed to another host name, and methods other than GET and HEAD", async () => {
    const port = new URL(devhost.url).port;
    const foreignHost = await new Promise((resolve, reject) => {
      http
        .request({ host: "127.0.0.1", port, path: "/", headers: { Host: `rebound.example:${port}` } }, resolve)
        .on("error", reject)
        .end();
    });
    assert.equal(foreignHost.statusCode, 403);
    foreignHost.resume();
    assert.equal((await fetch(devhost.url, { method: "POST" })).status, 405);
  });
});

describe("local-file addresses", () => {
  let devhost, token, base, temp, home;
  const bytes = Buffer.from(Array.from({ length: 1024 }, (_, i) => i % 256));

  before(async () => {
    // "temp" stands in for the system temporary folder and "home" for a
    // folder outside it, so the scope rules show wherever the tests run.
    base = await fs.realpath(await fs.mkdtemp(path.join(os.tmpdir(), "devhost-scope-")));
    temp = path.join(base, "temp");
    home = path.join(base, "home");
    for (const dir of ["nested", "%2e%2e"]) await fs.mkdir(path.join(temp, dir), { recursive: true });
    for (const dir of ["zorvupload-encode", "zorvupload-encode-old", "plain", "deep/zorvupload-encode/job"]) {
      await fs.mkdir(path.join(home, dir), { recursive: true });
    }
    await fs.writeFile(path.join(temp, "inside.bin"), bytes);
    await fs.writeFile(path.join(temp, "empty.bin"), "");
    await fs.writeFile(path.join(temp, "nested", "deep.mp4"), "deep");
    await fs.writeFile(path.join(home, "zorvupload-encode", "job.mp4"), "master");
    await fs.writeFile(path.join(home, "deep/zorvupload-encode/job", "poster.jpg"), "poster");
    await fs.writeFile(path.join(home, "zorvupload-encode-old", "job.mp4"), "old");
    await fs.writeFile(path.join(home, "plain", "secret.txt"), "secret");
    await fs.writeFile(path.join(home, "plain", "zorvupload-encode"), "a file, not a folder");
    await fs.symlink(path.join(home, "plain", "secret.txt"), path.join(temp, "link-out"));
    await fs.symlink(home, path.join(temp, "home-link"));
    await fs.symlink(path.join(temp, "inside.bin"), path.join(temp, "link-in"));
    await fs.symlink(path.join(home, "plain", "secret.txt"), path.join(home, "zorvupload-encode", "link-out"));

    devhost = await startDevhost({ port: 0, uiDist: fixtureDist, bridgeCli: "/nonexistent", tempRoot: temp });
    token = await pageToken(devhost.url);
  });
  after(async () => {
    await devhost.close();
    await fs.rm(base, { recursive: true, force: true });
  });

  const fileUrl = (query, fileToken = token) => new URL(`/__devhost/file/${fileToken}?${query}`, devhost.url);
  const forPath = (p) => `path=${encodeURIComponent(p)}`;

  test("serves only files whose real path lies in the temporary folder or an encode folder", async () => {
    const cases = [
      [forPath(path.join(temp, "inside.bin")), 200],
      [forPath(path.join(temp, "nested", "deep.mp4")), 200],
      [forPath(path.join(temp, "link-in")), 200],
      [forPath(path.join(temp, "nested", "..", "inside.bin")), 200],
      [forPath(path.join(home, "zorvupload-encode", "job.mp4")), 200],
      [forPath(path.join(home, "deep/zorvupload-encode/job", "poster.jpg")), 200],
      [forPath(path.join(home, "plain", "secret.txt")), 403],
      [forPath(path.join(home, "zorvupload-encode-old", "job.mp4")), 403],
      [forPath(path.join(home, "plain", "zorvupload-encode")), 403],
      [forPath(path.join(temp, "link-out")), 403],
      [forPath(path.join(temp, "home-link", "plain", "secret.txt")), 403],
      [forPath(path.join(home, "zorvupload-encode", "link-out")), 403],
      [forPath(`${temp}/../home/plain/secret.txt`), 403],
      [forPath(`${home}/zorvupload-encode/../plain/secret.txt`), 403],
      [forPath("/tmp/../etc/passwd"), 403],
      [forPath("/etc/passwd"), 403],
      [`path=${temp}/%2e%2e/home/plain/secret.txt`, 403],
      [`path=${encodeURIComponent(temp)}%2F%2E%2E%2Fhome%2Fplain%2Fsecret.txt`, 403],
      // Encoded twice, the dots stay a folder's literal name once decoded.
      [`path=${temp}/%252e%252e/home/plain/secret.txt`, 404],
      [forPath("inside.bin"), 403],
      [forPath(path.join(temp, "missing.mp4")), 404],
      [forPath(path.join(temp, "nested")), 404],
      [forPath(`${temp}/inside.bin\0.mp4`), 400],
      ["", 400],
    ];
    for (const [query, expected] of cases) {
      const response = await fetch(fileUrl(query));
      const body = await response.text();
      assert.equal(response.status, expected, `${query} answered ${response.status}`);
      assert.ok(!body.includes("secret") && !body.includes("root:x:0:0"), query);
    }
  });

  test("refuses a missing or wrong token whatever the path", async () => {
    const inside = forPath(path.join(temp, "inside.bin"));
    for (const wrong of ["", "0".repeat(token.length), `${token}0`, token.toUpperCase()]) {
      assert.equal((await fetch(fileUrl(inside, wrong))).status, 403, JSON.stringify(wrong));
    }
  });

  test("answers byte ranges with 206 and Content-Range, 416 when unsatisfiable", async () => {
    const cases = [
      [undefined, 200, null, 0, 1023],
      ["bytes=0-99", 206, "bytes 0-99/1024", 0, 99],
      ["bytes=1000-", 206, "bytes 1000-1023/1024", 1000, 1023],
      ["bytes=-24", 206, "bytes 1000-1023/1024", 1000, 1023],
      ["bytes=-5000", 206, "bytes 0-1023/1024", 0, 1023],
      ["bytes=1000-5000", 206, "bytes 1000-1023/1024", 1000, 1023],
      ["bytes=1023-1023", 206, "bytes 1023-1023/1024", 1023, 1023],
      ["bytes=1024-", 416, "bytes */1024"],
      ["bytes=4096-5000", 416, "bytes */1024"],
      ["bytes=-0", 416, "bytes */1024"],
      // Malformed or multi-part ranges are ignored, as HTTP allows: the whole file.
      ["bytes=5-2", 200, null, 0, 1023],
      ["bytes=0-1,5-6", 200, null, 0, 1023],
      ["items=0-9", 200, null, 0, 1023],
    ];
    for (const [range, status, contentRange, start, end] of cases) {
      const response = await fetch(fileUrl(forPath(path.join(temp, "inside.bin"))), {
        headers: range ? { Range: range } : {},
      });
      const body = Buffer.from(await response.arrayBuffer());
      assert.equal(response.status, status, range);
      assert.equal(response.headers.get("content-range"), contentRange, range);
      if (status === 416) continue;
      assert.equal(response.headers.get("accept-ranges"), "bytes");
      assert.deepEqual(body, bytes.subarray(start, end + 1), range);
      assert.equal(response.headers.get("content-length"), String(end - start + 1), range);
    }
    const empty = await fetch(fileUrl(forPath(path.join(temp, "empty.bin"))), { headers: { Range: "bytes=0-" } });
    assert.equal(empty.status, 416);
    assert.equal(empty.headers.get("content-range"), "bytes */0");
  });

  test("reads a range beyond 4 GiB of a large file", async () => {
    const big = path.join(temp, "big.mp4");
    const size = 5 * 1024 ** 3;
    const handle = await fs.open(big, "w");
    await handle.truncate(size);
    await handle.write(Buffer.from("tail-bytes"), 0, 10, size - 10);
    await handle.close();
    const response = await fetch(fileUrl(forPath(big)), { headers: { Range: `bytes=${size - 10}-` } });
    assert.equal(response.status, 206);
    assert.equal(response.headers.get("content-range"), `bytes ${size - 10}-${size - 1}/${size}`);
    assert.equal(response.headers.get("content-type"), "video/mp4");
    assert.equal(await response.text(), "tail-bytes");
    await fs.rm(big);
  });
});

describe("control API and bridge admission", () => {
  let devhost, token;
  before(async () => {
    devhost = await startDevhost({
      port: 0,
      uiDist: fixtureDist,
      bridgeCli: "/nonexistent/zorv-bridge-cli",
      controlToken: "control-secret",
    });
    token = await pageToken(devhost.url);
  });
  after(() => devhost.close());

  const control = (route, init = {}, controlToken = "control-secret") =>
    fetch(new URL(`/__devhost/control/${route}`, devhost.url), {
      ...init,
      headers: { "X-Devhost-Token": controlToken, "Content-Type": "application/json", ...init.headers },
    });

  test("control requests need the control token", async () => {
    for (const wrong of ["", "control-secreT", token]) {
      assert.equal((await control("opened-urls", {}, wrong)).status, 403, wrong);
    }
    assert.equal((await control("opened-urls")).status, 200);
  });

  test("dialog answers are checked, kept in order and cleared by reset", async () => {
    const bad = [{ answers: "x" }, { answers: [1] }, { answers: [["a", 2]] }, {}];
    for (const body of bad) {
      const response = await control("dialog-answers", { method: "POST", body: JSON.stringify(body) });
      assert.equal(response.status, 400, JSON.stringify(body));
    }
    const answers = ["/tmp/a.mov", null, ["/tmp/b.mov", "/tmp/c.mov"]];
    assert.equal((await control("dialog-answers", { method: "POST", body: JSON.stringify({ answers }) })).status, 200);
    assert.deepEqual(await (await control("dialog-answers")).json(), { answers });
    assert.equal((await control("message-answers", { method: "POST", body: '{"answers":["yes"]}' })).status, 400);
    await control("reset", { method: "POST" });
    assert.deepEqual(await (await control("dialog-answers")).json(), { answers: [] });
  });

  const socketUrl = (pageTokenValue) => {
    const url = new URL(`/__devhost/bridge`, devhost.url);
    url.protocol = "ws:";
    if (pageTokenValue !== undefined) url.searchParams.set("token", pageTokenValue);
    return url;
  };
  const openSocket = (url, origin) =>
    new Promise((resolve) => {
      const socket = new WebSocket(url, origin ? { origin } : {});
      socket.once("open", () => resolve({ socket, status: 101 }));
      socket.once("unexpected-response", (_request, response) => resolve({ status: response.statusCode }));
      socket.once("error", () => {});
    });

  test("the bridge opens only for this run's token from the devhost's own origin", async () => {
    const ownOrigin = devhost.url.replace(/\/$/, "");
    const cases = [
      [token, ownOrigin, 101],
      [undefined, ownOrigin, 403],
      ["0".repeat(token.length), ownOrigin, 403],
      [token, "http://evil.example", 403],
      [token, "null", 403],
      [token, undefined, 403],
    ];
    for (const [tokenValue, origin, expected] of cases) {
      const opened = await openSocket(socketUrl(tokenValue), origin);
      assert.equal(opened.status, expected, `${tokenValue} from ${origin}`);
      opened.socket?.close();
    }
  });

  test("a bridge program that cannot be started fails each call with a plain string", async () => {
    const { socket } = await openSocket(socketUrl(token), devhost.url.replace(/\/$/, ""));
    const answers = [];
    socket.on("message", (data) => answers.push(JSON.parse(data.toString())));
    socket.send(JSON.stringify({ id: 1, cmd: "media_ffmpeg_version", args: {} }));
    socket.send(JSON.stringify({ id: 2, cmd: "host_app_version" }));
    socket.send(JSON.stringify({ id: 3, cmd: "media_ffmpeg_version", args: {} }));
    while (answers.length < 3) await new Promise((resolve) => setTimeout(resolve, 20));
    socket.close();
    const byId = Object.fromEntries(answers.map((answer) => [answer.id, answer]));
    assert.deepEqual(byId[2], { id: 2, ok: "0.1.0" });
    for (const id of [1, 3]) {
      assert.match(byId[id].err, /^zorv-bridge-cli could not be run: .*ENOENT/);
    }
  });
});
