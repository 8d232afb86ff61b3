import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { after, before, describe, it } from "node:test";
import { ListObjectsV2Command, S3Client } from "@aws-sdk/client-s3";
import { choosePartSize } from "../src/portal/library.js";
import { admin, bytes, call, enqueue, login, MiB, PREFIX, startTestPortal, type TestPortal } from "./helpers.js";

interface Session {
  id: string;
  partSizeBytes: number;
  totalParts: number;
}

async function startSession(
  portal: TestPortal,
  token: string,
  assetId: string,
  contentLength: number,
): Promise<Session> {
  const answer = await call(portal, "POST", `${PREFIX}/${assetId}/multipart`, {
    token,
    body: { contentType: "video/mp4", contentLength },
  });
  assert.equal(answer.status, 200, JSON.stringify(answer.body));
  return answer.body.session;
}

async function presign(portal: TestPortal, token: string, sessionId: string, partNumbers: number[]) {
  const answer = await call(portal, "POST", `${PREFIX}/multipart/${sessionId}/presign`, {
    token,
    body: { partNumbers },
  });
  assert.equal(answer.status, 200, JSON.stringify(answer.body));
  return answer.body.parts as Array<{ partNumber: number; uploadUrl: string }>;
}

const run = promisify(execFile);

const put = (url: string, body: Buffer, headers: Record<string, string> = {}) =>
  fetch(url, { method: "PUT", body: new Blob([new Uint8Array(body)]), headers });

const md5 = (data: Buffer) => createHash("md5").update(data).digest("hex");

// Sends a whole file the way the app does: presign, PUT each range, register
// each part with its ETag, then complete.
async function uploadWhole(portal: TestPortal, token: string, assetId: string, data: Buffer) {
  const session = await startSession(portal, token, assetId, data.length);
  const parts: Array<{ partNumber: number; etag: string }> = [];
  for (let first = 1; first <= session.totalParts; first += 10) {
    const numbers = Array.from({ length: Math.min(10, session.totalParts - first + 1) }, (_, i) => first + i);
    for (const part of await presign(portal, token, session.id, numbers)) {
      const offset = (part.partNumber - 1) * session.partSizeBytes;
      const chunk = data.subarray(offset, Math.min(offset + session.partSizeBytes, data.length));
      const answer = await put(part.uploadUrl, chunk);
      assert.equal(answer.status, 200);
      const etag = answer.headers.get("etag")!;
      assert.equal(etag, `"${md5(chunk)}"`);
      const registered = await call(portal, "POST", `${PREFIX}/multipart/${session.id}/parts`, {
        token,
        body: { partNumber: part.partNumber, etag: etag.replaceAll('"', ""), sizeBytes: chunk.length },
      });
      assert.equal(registered.status, 200, JSON.stringify(registered.body));
      parts.push({ partNumber: part.partNumber, etag: etag.replaceAll('"', "") });
    }
  }
  return { session, parts };
}

describe("part size", () => {
  it("is at least 8 MiB, at most 64 MiB, and never makes more than 10,000 parts", () => {
    const cases: Array<[number, number, number]> = [
      [1, 8 * MiB, 1],
      [8 * MiB, 8 * MiB, 1],
      [8 * MiB + 1, 8 * MiB, 2],
      [80000 * MiB, 8 * MiB, 10000],
      [80000 * MiB + 1, 9 * MiB, Math.ceil((80000 * MiB + 1) / (9 * MiB))],
      [640000 * MiB, 64 * MiB, 10000],
    ];
    for (const [length, partSizeBytes, totalParts] of cases) {
      assert.deepEqual(choosePartSize(length), { partSizeBytes, totalParts }, String(length));
    }
    assert.throws(() => choosePartSize(640000 * MiB + 1), /too large/);
  });
});

describe("multipart upload, poster and playback", () => {
  let portal: TestPortal;
  let token: string;
  before(async () => {
    portal = await startTestPortal();
    token = await login(portal);
  });
  after(() => portal.stop());

  it("uploads a master through presigned addresses with plain fetch and plays it back with ranges", async () => {
    const { asset } = await enqueue(portal, token, "Multipart");
    const data = bytes(17 * MiB + 12345, 7);
    const { session, parts } = await uploadWhole(portal, token, asset.id, data);
    assert.deepEqual([session.partSizeBytes, session.totalParts], [8 * MiB, 3]);

    // Two completions at once: one wins, the other is refused, not raced.
    const completions = await Promise.all(
      [1, 2].map(() => call(portal, "POST", `${PREFIX}/multipart/${session.id}/complete`, { token, body: { parts } })),
    );
    assert.deepEqual(completions.map((answer) => answer.status).sort(), [200, 409]);
    const stored = (await call(portal, "GET", `${PREFIX}/${asset.id}`, { token })).body.asset;
    assert.equal(stored.status, "uploaded");
    assert.ok(stored.s3Key);
    assert.ok(!Number.isNaN(Date.parse(stored.uploadCompletedAt)));

    const playback = await call(portal, "GET", `${PREFIX}/${asset.id}/playback`, { token });
    assert.equal(playback.status, 200);
    const url: string = playback.body.playbackUrl;
    const ranges: Array<[string, number, number]> = [
      ["bytes=0-99", 0, 99],
      [`bytes=${8 * MiB - 10}-${8 * MiB + 9}`, 8 * MiB - 10, 8 * MiB + 9], // across a part boundary
      ["bytes=-500", data.length - 500, data.length - 1],
      [`bytes=${data.length - 5}-`, data.length - 5, data.length - 1],
    ];
    for (const [range, start, end] of ranges) {
      const answer = await fetch(url, { headers: { Range: range } });
      assert.equal(answer.status, 206, range);
      assert.equal(answer.headers.get("content-range"), `bytes ${start}-${end}/${data.length}`, range);
      assert.ok(Buffer.from(await answer.arrayBuffer()).equals(data.subarray(start, end + 1)), range);
    }
    const whole = await fetch(url);
    assert.equal(whole.headers.get("content-type"), "video/mp4");
    assert.equal(whole.headers.get("accept-ranges"), "bytes");
    assert.ok(Buffer.from(await whole.arrayBuffer()).equals(data));
    const beyond = await fetch(url, { headers: { Range: `bytes=${data.length}-` } });
    assert.equal(beyond.status, 416);
    assert.equal(beyond.headers.get("content-range"), `bytes */${data.length}`);

    // The job can now be reported delivered, and the session is spent.
    const queue = await call(portal, "GET", `${PREFIX}/queue`, { token });
    const job = queue.body.items.find((item: { assetId: string }) => item.assetId === asset.id);
    const done = await call(portal, "PATCH", `${PREFIX}/queue/${job.id}`, {
      token,
      body: { pipelineStage: "completed", progressPercent: 100 },
    });
    assert.equal(done.status, 200);
    assert.equal(
      (await call(portal, "POST", `${PREFIX}/multipart/${session.id}/presign`, { token, body: { partNumbers: [1] } }))
        .status,
      409,
    );
  });

  it("completes only with every part, the right ETags and parts of at least 5 MiB but the last", async () => {
    const { asset } = await enqueue(portal, token, "Strict");
    const data = bytes(8 * MiB + 4096, 3);
    const session = await startSession(portal, token, asset.id, data.length);
    const [one, two] = await presign(portal, token, session.id, [1, 2]);
    const small = data.subarray(0, 1024);
    const first = await put(one!.uploadUrl, small);
    const second = await put(two!.uploadUrl, data.subarray(8 * MiB));
    const etags = [first.headers.get("etag")!, second.headers.get("etag")!];
    const complete = (parts: unknown) =>
      call(portal, "POST", `${PREFIX}/multipart/${session.id}/complete`, { token, body: { parts } });

    const missing = await complete([{ partNumber: 2, etag: etags[1] }]);
    assert.equal(missing.status, 400);
    const wrongEtag = await complete([
      { partNumber: 1, etag: md5(Buffer.from("other")) },
      { partNumber: 2, etag: etags[1] },
    ]);
    assert.equal(wrongEtag.status, 400);
    assert.match(wrongEtag.body.msg, /InvalidPart|does not match/);
    const tooSmall = await complete([
      { partNumber: 1, etag: etags[0] },
      { partNumber: 2, etag: etags[1] },
    ]);
    assert.equal(tooSmall.status, 400);
    assert.match(tooSmall.body.msg, /smaller than the minimum/);
    assert.equal((await call(portal, "GET", `${PREFIX}/${asset.id}`, { token })).body.asset.s3Key, null);

    // A registered size that does not match the part's range is refused too.
    const badSize = await call(portal, "POST", `${PREFIX}/multipart/${session.id}/parts`, {
      token,
      body: { partNumber: 1, etag: etags[0], sizeBytes: 1024 },
    });
    assert.equal(badSize.status, 400);

    // Sending the right bytes again makes the same session completable.
    const again = await put(one!.uploadUrl, data.subarray(0, 8 * MiB));
    const fixed = await complete([
      { partNumber: 1, etag: again.headers.get("etag") },
      { partNumber: 2, etag: etags[1] },
    ]);
    assert.equal(fixed.status, 200, JSON.stringify(fixed.body));
  });

  it("aborts a session, after which its parts are refused", async () => {
    const { asset } = await enqueue(portal, token, "Aborted");
    const session = await startSession(portal, token, asset.id, 9 * MiB);
    const [part] = await presign(portal, token, session.id, [1]);
    assert.equal((await call(portal, "POST", `${PREFIX}/multipart/${session.id}/abort`, { token })).status, 200);
    const late = await put(part!.uploadUrl, bytes(8 * MiB));
    assert.equal(late.status, 404);
    assert.match(await late.text(), /<Code>NoSuchUpload<\/Code>/);
    assert.equal(
      (await call(portal, "POST", `${PREFIX}/multipart/${session.id}/complete`, { token, body: { parts: [] } })).status,
      409,
    );
  });

  it("uploads a poster through a presigned PUT and serves it through posterUrl", async () => {
    const { asset } = await enqueue(portal, token, "Poster");
    const image = bytes(3000, 11);
    assert.equal((await call(portal, "POST", `${PREFIX}/${asset.id}/poster/complete`, { token })).status, 409);
    const presigned = await call(portal, "POST", `${PREFIX}/${asset.id}/poster/presign`, {
      token,
      body: { contentLength: image.length },
    });
    assert.equal(presigned.status, 200);
    assert.equal(presigned.body.contentType, "image/jpeg");
    assert.equal(
      (await call(portal, "POST", `${PREFIX}/${asset.id}/poster/complete`, { token })).status,
      409,
      "nothing uploaded yet",
    );
    // The content type is part of the signature.
    assert.equal((await put(presigned.body.uploadUrl, image, { "Content-Type": "image/png" })).status, 403);
    assert.equal((await put(presigned.body.uploadUrl, image, { "Content-Type": "image/jpeg" })).status, 200);
    const complete = await call(portal, "POST", `${PREFIX}/${asset.id}/poster/complete`, { token });
    assert.equal(complete.status, 200);
    assert.ok(complete.body.asset.posterS3Key);
    const poster = await fetch(complete.body.asset.posterUrl);
    assert.equal(poster.headers.get("content-type"), "image/jpeg");
    assert.ok(Buffer.from(await poster.arrayBuffer()).equals(image));
    // Listing the film again gives the same address, which the page can cache.
    const listed = await call(portal, "GET", PREFIX, { token });
    assert.equal(
      listed.body.items.find((item: { id: string }) => item.id === asset.id).posterUrl,
      complete.body.asset.posterUrl,
    );
  });

  it("refuses tampered, expired and unsigned requests to object storage", async () => {
    const { asset } = await enqueue(portal, token, "Signed");
    const session = await startSession(portal, token, asset.id, 9 * MiB);
    const [one, two] = await presign(portal, token, session.id, [1, 2]);
    const url = new URL(one!.uploadUrl);
    const tamper = (change: (u: URL) => void) => {
      const copy = new URL(url);
      change(copy);
      return copy.toString();
    };
    const signature = url.searchParams.get("X-Amz-Signature")!;
    const cases: Array<[string, string, string]> = [
      [
        "signature",
        tamper((u) =>
          u.searchParams.set(
            "X-Amz-Signature",
            signature.replace(/^./, (c) => (c === "a" ? "b" : "a")),
          ),
        ),
        "SignatureDoesNotMatch",
      ],
      ["part number", tamper((u) => u.searchParams.set("partNumber", "2")), "SignatureDoesNotMatch"],
      ["key", tamper((u) => (u.pathname = u.pathname.replace(/master-/, "other-"))), "SignatureDoesNotMatch"],
      ["expiry", tamper((u) => u.searchParams.set("X-Amz-Expires", "604800")), "SignatureDoesNotMatch"],
      [
        "access key",
        tamper((u) =>
          u.searchParams.set(
            "X-Amz-Credential",
            u.searchParams.get("X-Amz-Credential")!.replace(/^[^/]+/, "SOMEONEELSE"),
          ),
        ),
        "InvalidAccessKeyId",
      ],
      [
        "unsigned",
        `${url.origin}${url.pathname}?partNumber=1&uploadId=${url.searchParams.get("uploadId")}`,
        "AccessDenied",
      ],
    ];
    const chunk = bytes(8 * MiB, 5);
    for (const [name, address, code] of cases) {
      const answer = await put(address, chunk);
      assert.equal(answer.status, 403, name);
      assert.match(await answer.text(), new RegExp(`<Code>${code}</Code>`), name);
    }

    // A header-signed request with another secret is refused as well.
    const stranger = new S3Client({
      endpoint: portal.s3Url,
      region: "us-east-1",
      forcePathStyle: true,
      credentials: { accessKeyId: portal.config.storage.accessKeyId, secretAccessKey: "not-the-secret" },
    });
    await assert.rejects(stranger.send(new ListObjectsV2Command({ Bucket: portal.config.storage.bucket })), {
      name: "SignatureDoesNotMatch",
    });
    stranger.destroy();

    // The untouched address still works until it expires.
    assert.equal((await put(one!.uploadUrl, chunk)).status, 200);
    portal.advanceClock((portal.config.storage.presignExpiresSeconds + 1) * 1000);
    try {
      const expired = await put(two!.uploadUrl, bytes(MiB));
      assert.equal(expired.status, 403);
      assert.match(await expired.text(), /<Message>Request has expired<\/Message>/);
    } finally {
      portal.advanceClock(-(portal.config.storage.presignExpiresSeconds + 1) * 1000);
    }
  });
});

describe("fault switches", () => {
  let portal: TestPortal;
  let token: string;
  before(async () => {
    portal = await startTestPortal();
    token = await login(portal);
  });
  after(() => portal.stop());

  it("fails the next part PUTs with a status or a dropped connection, then lets them through", async () => {
    const { asset } = await enqueue(portal, token, "Faulty");
    const session = await startSession(portal, token, asset.id, 9 * MiB);
    const [part] = await presign(portal, token, session.id, [1]);
    const chunk = bytes(8 * MiB, 9);

    assert.equal((await admin(portal, "POST", "/faults/part-puts", { count: 2, status: 503 })).status, 200);
    assert.equal((await put(part!.uploadUrl, chunk)).status, 503);
    assert.equal((await put(part!.uploadUrl, chunk)).status, 503);
    assert.equal((await put(part!.uploadUrl, chunk)).status, 200);

    await admin(portal, "POST", "/faults/part-puts", { count: 1, mode: "drop" });
    await assert.rejects(put(part!.uploadUrl, chunk), TypeError);
    assert.equal((await put(part!.uploadUrl, chunk)).status, 200);
  });

  it("lets libcurl, as the app's native side uses it, read refusals of a whole part", async () => {
    const { asset } = await enqueue(portal, token, "Curl");
    const session = await startSession(portal, token, asset.id, 9 * MiB);
    const [part] = await presign(portal, token, session.id, [1]);
    const file = path.join(portal.dataDir, "curl-part.bin");
    fs.writeFileSync(file, bytes(8 * MiB, 13));
    const curl = (url: string) =>
      run("curl", ["-sS", "-o", "/dev/null", "-w", "%{http_code}", "-H", "Content-Type:", "-T", file, url]).then(
        (result) => result.stdout,
        (error: { code: number }) => `exit ${error.code}`,
      );
    await admin(portal, "POST", "/faults/part-puts", { count: 1, status: 503 });
    assert.equal(await curl(part!.uploadUrl), "503");
    const tampered = new URL(part!.uploadUrl);
    tampered.searchParams.set("partNumber", "2");
    assert.equal(await curl(tampered.toString()), "403");
    await admin(portal, "POST", "/faults/part-puts", { count: 1, mode: "drop" });
    assert.match(await curl(part!.uploadUrl), /^exit [1-9]/);
    assert.equal(await curl(part!.uploadUrl), "200");
  });

  it("answers a job's PATCH with 404 or 409 as told, and records every PATCH in order", async () => {
    const { job } = await enqueue(portal, token, "Patched");
    const patch = (body: unknown) => call(portal, "PATCH", `${PREFIX}/queue/${job.id}`, { token, body });
    await admin(portal, "POST", "/faults/job-patch", { jobId: job.id, status: 404 });
    const gone = await patch({ progressPercent: 10 });
    assert.equal(gone.status, 404);
    assert.equal(typeof gone.body.msg, "string");
    await admin(portal, "POST", "/faults/job-patch", { jobId: job.id, status: 409, count: 2 });
    assert.equal((await patch({ progressPercent: 20 })).status, 409);
    assert.equal((await patch({ progressPercent: 30 })).status, 409);
    assert.equal((await patch({ progressPercent: 40, stageLabel: "Going" })).status, 200);

    const log = await admin(portal, "GET", `/jobs/${job.id}/patches`);
    assert.deepEqual(
      log.body.patches.map((entry: { body: unknown; status: number }) => [entry.body, entry.status]),
      [
        [{ progressPercent: 10 }, 404],
        [{ progressPercent: 20 }, 409],
        [{ progressPercent: 30 }, 409],
        [{ progressPercent: 40, stageLabel: "Going" }, 200],
      ],
    );
    const times = log.body.patches.map((entry: { at: string }) => Date.parse(entry.at));
    assert.deepEqual(
      times,
      [...times].sort((a, b) => a - b),
    );
    // Faulted PATCHes changed nothing.
    const queue = await call(portal, "GET", `${PREFIX}/queue`, { token });
    assert.equal(queue.body.items.find((item: { id: string }) => item.id === job.id).progressPercent, 40);
  });

  it("holds answers back while a delay is set, and clears every fault at once", async () => {
    await admin(portal, "POST", "/faults/delay", { ms: 1500, target: "api" });
    const pending = call(portal, "GET", `${PREFIX}/queue`, { token });
    const early = await Promise.race([
      pending.then(() => "answered"),
      new Promise((r) => setTimeout(() => r("waiting"), 300)),
    ]);
    assert.equal(early, "waiting");
    assert.equal((await pending).status, 200);

    await admin(portal, "POST", "/faults/part-puts", { count: 5 });
    const cleared = await admin(portal, "DELETE", "/faults");
    assert.deepEqual(cleared.body, { partPuts: null, jobPatches: {}, delays: { api: 0, s3: 0 } });
  });
});

describe("a real S3 endpoint named in the settings", () => {
  it("is used instead of an embedded one, for sessions, presigned parts and playback", async () => {
    // The storage of one portal stands in for an outside S3 service.
    const storage = await startTestPortal();
    const portal = await startTestPortal({ S3_ENDPOINT: storage.s3Url, S3_BUCKET: storage.config.storage.bucket });
    try {
      assert.equal(portal.s3Url, storage.s3Url);
      const token = await login(portal);
      const { asset } = await enqueue(portal, token, "Outside");
      const data = bytes(8 * MiB + 77, 21);
      const { session, parts } = await uploadWhole(portal, token, asset.id, data);
      const complete = await call(portal, "POST", `${PREFIX}/multipart/${session.id}/complete`, {
        token,
        body: { parts },
      });
      assert.equal(complete.status, 200, JSON.stringify(complete.body));
      const playback = await call(portal, "GET", `${PREFIX}/${asset.id}/playback`, { token });
      assert.ok(playback.body.playbackUrl.startsWith(storage.s3Url));
      assert.ok(Buffer.from(await (await fetch(playback.body.playbackUrl)).arrayBuffer()).equals(data));
      assert.ok(fs.existsSync(path.join(storage.dataDir, "objects", "index.json")));
      assert.ok(!fs.existsSync(path.join(portal.dataDir, "objects")), "no embedded storage of its own");
    } finally {
      await portal.stop();
      await storage.stop();
    }
  });
});
