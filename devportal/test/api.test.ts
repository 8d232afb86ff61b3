import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { admin, call, enqueue, login, PREFIX, secondProducer, startTestPortal, type TestPortal } from "./helpers.js";

describe("producer accounts and bearer tokens", () => {
  let portal: TestPortal;
  before(async () => {
    portal = await startTestPortal();
  });
  after(() => portal.stop());

  it("signs the demo producer in and answers the profile for the token", async () => {
    const answer = await call(portal, "POST", "/api/v3/producer/auth/login", {
      body: { email: "Producer@Zorv.Test ", password: "zorv-dev-password" },
    });
    assert.equal(answer.status, 200);
    assert.match(answer.body.token, /^[A-Za-z0-9_-]{43}$/);
    assert.equal(answer.body.producer.email, "producer@zorv.test");
    assert.equal(answer.body.producer.fullName, "Demo Producer");
    assert.equal(answer.body.producer.passwordHash, undefined);

    const me = await call(portal, "GET", "/api/v3/producer/auth/me", { token: answer.body.token });
    assert.equal(me.status, 200);
    assert.deepEqual(me.body.producer, answer.body.producer);
  });

  it("keeps only a scrypt hash of the password and no usable token on disk", async () => {
    const token = await login(portal);
    const text = fs.readFileSync(path.join(portal.dataDir, "portal.json"), "utf8");
    assert.match(text, /"passwordHash": "scrypt\$/);
    assert.ok(!text.includes("zorv-dev-password"));
    assert.ok(!text.includes(token));
  });

  it("refuses with 401 and a msg body", async () => {
    const expired = await login(portal);
    await admin(portal, "POST", "/faults/expire-token", { token: expired });
    const revoked = await login(portal);
    assert.equal((await call(portal, "POST", "/api/v3/producer/auth/logout", { token: revoked })).status, 200);

    const cases: Array<[string, () => Promise<{ status: number; body: any }>]> = [
      [
        "wrong password",
        () =>
          call(portal, "POST", "/api/v3/producer/auth/login", {
            body: { email: "producer@zorv.test", password: "nope" },
          }),
      ],
      [
        "unknown producer",
        () =>
          call(portal, "POST", "/api/v3/producer/auth/login", {
            body: { email: "nobody@zorv.test", password: "zorv-dev-password" },
          }),
      ],
      ["no token", () => call(portal, "GET", "/api/v3/producer/auth/me")],
      ["unknown token", () => call(portal, "GET", PREFIX, { token: "x".repeat(43) })],
      ["not a bearer header", () => call(portal, "GET", PREFIX, { headers: { Authorization: "Basic abc" } })],
      ["expired token", () => call(portal, "GET", `${PREFIX}/queue`, { token: expired })],
      ["revoked token", () => call(portal, "GET", "/api/v3/producer/auth/me", { token: revoked })],
    ];
    for (const [name, request] of cases) {
      const answer = await request();
      assert.equal(answer.status, 401, name);
      assert.equal(typeof answer.body.msg, "string", name);
    }
  });
});

describe("library and queue", () => {
  let portal: TestPortal;
  let token: string;
  before(async () => {
    portal = await startTestPortal();
    token = await login(portal);
  });
  after(() => portal.stop());

  it("answers every error with a msg: 400 for bad input, 404 for unknown ids or someone else's", async () => {
    const { job, asset } = await enqueue(portal, token, "Owned");
    const other = await secondProducer(portal);
    const cases: Array<[number, string, string, unknown?, string?]> = [
      [404, "GET", `${PREFIX}/no-such-asset`],
      [404, "GET", `${PREFIX}/no-such-asset/playback`],
      [404, "PATCH", `${PREFIX}/queue/no-such-job`, { progressPercent: 5 }],
      [404, "POST", `${PREFIX}/queue/no-such-job/cancel`],
      [404, "POST", `${PREFIX}/multipart/no-such-session/presign`, { partNumbers: [1] }],
      [404, "DELETE", `${PREFIX}/${asset.id}`, undefined, other],
      [404, "PATCH", `${PREFIX}/queue/${job.id}`, { progressPercent: 5 }, other],
      [404, "GET", "/api/v3/producer/nothing-here"],
      [400, "POST", `${PREFIX}/queue`, { title: "No file name" }],
      [400, "PATCH", `${PREFIX}/queue/${job.id}`, { progressPercent: 150 }],
      [400, "PATCH", `${PREFIX}/queue/${job.id}`, { pipelineStage: "teleporting" }],
      [400, "PATCH", `${PREFIX}/queue/${job.id}`, { metadata: [1] }],
      [400, "POST", `${PREFIX}/${asset.id}/multipart`, { contentType: "video/mp4", contentLength: 0 }],
      [400, "POST", `${PREFIX}/${asset.id}/analyze`, { width: -3 }],
      [400, "GET", `${PREFIX}?limit=abc`],
    ];
    for (const [status, method, pathname, body, who] of cases) {
      const answer = await call(portal, method, pathname, { token: who ?? token, body });
      assert.equal(answer.status, status, `${method} ${pathname} ${JSON.stringify(body)}`);
      assert.equal(typeof answer.body.msg, "string", `${method} ${pathname}`);
    }
    const broken = await fetch(`${portal.apiUrl}${PREFIX}/queue`, {
      method: "POST",
      headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
      body: "{not json",
    });
    assert.equal(broken.status, 400);
    assert.equal(typeof ((await broken.json()) as { msg: unknown }).msg, "string");
  });

  it("enqueues a draft asset with a queued job at the next position", async () => {
    const first = await enqueue(portal, token, "First Light");
    const second = await enqueue(portal, token, "Second Wind");
    assert.equal(first.asset.status, "draft");
    assert.equal(first.asset.title, "First Light");
    assert.equal(first.asset.s3Key, null);
    assert.deepEqual(
      {
        assetId: first.job.assetId,
        pipelineStage: first.job.pipelineStage,
        clientLocalId: first.job.clientLocalId,
        progressPercent: first.job.progressPercent,
        errorCode: first.job.errorCode,
        startedAt: first.job.startedAt,
        originalFilename: first.job.originalFilename,
      },
      {
        assetId: first.asset.id,
        pipelineStage: "queued",
        clientLocalId: "local-First Light",
        progressPercent: 0,
        errorCode: null,
        startedAt: null,
        originalFilename: "First Light.mov",
      },
    );
    assert.equal(second.job.queuePosition, first.job.queuePosition + 1);
    const queue = await call(portal, "GET", `${PREFIX}/queue`, { token });
    const ids = queue.body.items.map((item: { id: string }) => item.id);
    assert.ok(ids.indexOf(first.job.id) < ids.indexOf(second.job.id));
    assert.equal(queue.body.items.find((item: any) => item.id === first.job.id).asset.title, "First Light");
  });

  it("applies any subset of job members and moves the asset along", async () => {
    const { job, asset } = await enqueue(portal, token, "Patched");
    const patch = (body: unknown) => call(portal, "PATCH", `${PREFIX}/queue/${job.id}`, { token, body });

    let answer = await patch({ pipelineStage: "analyzing", progressPercent: 2, stageLabel: "Analyzing source" });
    assert.equal(answer.status, 200);
    assert.equal(answer.body.job.pipelineStage, "analyzing");
    const startedAt = answer.body.job.startedAt;
    assert.ok(startedAt);

    answer = await patch({ progressPercent: 41.5 });
    assert.deepEqual(
      [
        answer.body.job.pipelineStage,
        answer.body.job.progressPercent,
        answer.body.job.stageLabel,
        answer.body.job.startedAt,
      ],
      ["analyzing", 41.5, "Analyzing source", startedAt],
    );
    answer = await patch({ metadata: { compressRequeueCount: 1, lastCompressError: "boom" }, errorCode: null });
    assert.deepEqual(answer.body.job.metadata, { compressRequeueCount: 1, lastCompressError: "boom" });
    assert.equal((await call(portal, "GET", `${PREFIX}/${asset.id}`, { token })).body.asset.status, "analyzing");

    answer = await patch({ pipelineStage: "failed", errorCode: "worker_error", errorMessage: "It broke" });
    assert.equal(answer.body.job.errorMessage, "It broke");
    assert.equal((await call(portal, "GET", `${PREFIX}/${asset.id}`, { token })).body.asset.status, "failed");
  });

  it("refuses to report a job delivered while its master is not in storage", async () => {
    const { job } = await enqueue(portal, token, "Not yet");
    const answer = await call(portal, "PATCH", `${PREFIX}/queue/${job.id}`, {
      token,
      body: { pipelineStage: "completed", progressPercent: 100 },
    });
    assert.equal(answer.status, 409);
    assert.equal(typeof answer.body.msg, "string");
  });

  it("cancels a job and its asset, after which PATCHes conflict", async () => {
    const { job, asset } = await enqueue(portal, token, "Cancelled");
    const cancel = await call(portal, "POST", `${PREFIX}/queue/${job.id}/cancel`, { token });
    assert.equal(cancel.status, 200);
    assert.equal(cancel.body.job.pipelineStage, "cancelled");
    assert.equal((await call(portal, "GET", `${PREFIX}/${asset.id}`, { token })).body.asset.status, "cancelled");
    const late = await call(portal, "PATCH", `${PREFIX}/queue/${job.id}`, { token, body: { progressPercent: 50 } });
    assert.equal(late.status, 409);
    assert.equal(typeof late.body.msg, "string");
    // Cancelling again changes nothing and is no error.
    assert.equal((await call(portal, "POST", `${PREFIX}/queue/${job.id}/cancel`, { token })).status, 200);
  });

  it("deletes an asset and cancels its job", async () => {
    const { job, asset } = await enqueue(portal, token, "Deleted");
    assert.equal((await call(portal, "DELETE", `${PREFIX}/${asset.id}`, { token })).status, 200);
    assert.equal((await call(portal, "GET", `${PREFIX}/${asset.id}`, { token })).status, 404);
    const queue = await call(portal, "GET", `${PREFIX}/queue`, { token });
    const left = queue.body.items.find((item: { id: string }) => item.id === job.id);
    assert.equal(left.pipelineStage, "cancelled");
    assert.equal(left.asset, null);
  });

  it("fills an asset's facts from the analysis and lists with limit, offset and status", async () => {
    const { asset } = await enqueue(portal, token, "Analyzed");
    const facts = {
      originalFilename: "analyzed-source.mov",
      originalSizeBytes: 123456789,
      optimizedSizeBytes: 98765432,
      durationSeconds: 5421.12,
      width: 1920,
      height: 1080,
      frameRate: 23.976,
      originalVideoCodec: "prores",
      originalAudioCodec: "pcm_s24le",
      optimizedVideoCodec: "h264",
      videoBitrateBps: 8000000,
      audioBitrateBps: 192000,
      didReencode: true,
      contentType: "video/mp4",
    };
    const answer = await call(portal, "POST", `${PREFIX}/${asset.id}/analyze`, { token, body: facts });
    assert.equal(answer.status, 200);
    const stored = (await call(portal, "GET", `${PREFIX}/${asset.id}`, { token })).body.asset;
    for (const [name, value] of Object.entries(facts)) assert.deepEqual(stored[name], value, name);

    const all = await call(portal, "GET", PREFIX, { token });
    assert.equal(all.body.total, all.body.items.length);
    assert.equal(all.body.items[0].id, asset.id, "newest first");
    const page = await call(portal, "GET", `${PREFIX}?limit=2&offset=1&include=legacy`, { token });
    assert.deepEqual(
      page.body.items.map((item: { id: string }) => item.id),
      all.body.items.slice(1, 3).map((item: { id: string }) => item.id),
    );
    const drafts = await call(portal, "GET", `${PREFIX}?status=draft`, { token });
    assert.ok(drafts.body.items.length > 0);
    assert.ok(drafts.body.items.every((item: { status: string }) => item.status === "draft"));
  });

  it("reorders the queue", async () => {
    const a = await enqueue(portal, token, "Reorder A");
    const b = await enqueue(portal, token, "Reorder B");
    const answer = await call(portal, "POST", `${PREFIX}/queue/reorder`, {
      token,
      body: { jobIds: [b.job.id, a.job.id] },
    });
    assert.equal(answer.status, 200);
    assert.deepEqual(
      answer.body.items.slice(0, 2).map((item: { id: string }) => item.id),
      [b.job.id, a.job.id],
    );
    assert.deepEqual(
      answer.body.items.map((item: { queuePosition: number }) => item.queuePosition),
      [...answer.body.items.keys()],
    );
  });
});

describe("release manifest, CORS and the admin switch", () => {
  let portal: TestPortal;
  before(async () => {
    portal = await startTestPortal({ ZORV_DEV_RELEASE_VERSION: "1.4.0", ZORV_DEV_RELEASE_SUMMARY: "Faster uploads." });
  });
  after(() => portal.stop());

  it("publishes the release manifest from the settings, without a token", async () => {
    const answer = await call(portal, "GET", "/api/v3/zorv-transfer/releases");
    assert.equal(answer.status, 200);
    assert.equal(answer.headers.get("cache-control"), "no-store");
    assert.deepEqual(answer.body, {
      productName: "ZORV Transfer",
      downloadPageUrl: `${portal.apiUrl}/downloads`,
      latest: { version: "1.4.0", summary: "Faster uploads.", releasedAt: "2026-01-01T00:00:00.000Z" },
      history: [{ version: "1.4.0", summary: "Faster uploads.", releasedAt: "2026-01-01T00:00:00.000Z" }],
    });
    const page = await fetch(answer.body.downloadPageUrl);
    assert.equal(page.status, 200);
    assert.match(await page.text(), /v1\.4\.0/);
  });

  it("answers preflights for the app's and the devhost's origins only", async () => {
    const preflight = (origin: string) =>
      fetch(`${portal.apiUrl}${PREFIX}/queue/some-job`, {
        method: "OPTIONS",
        headers: {
          Origin: origin,
          "Access-Control-Request-Method": "PATCH",
          "Access-Control-Request-Headers": "authorization,content-type",
        },
      });
    for (const origin of ["zorv://localhost", "http://127.0.0.1:5173", "http://localhost:4173"]) {
      const answer = await preflight(origin);
      assert.ok(answer.status === 204 || answer.status === 200, origin);
      assert.equal(answer.headers.get("access-control-allow-origin"), origin);
      assert.match(answer.headers.get("access-control-allow-methods") ?? "", /PATCH/);
      assert.match((answer.headers.get("access-control-allow-headers") ?? "").toLowerCase(), /authorization/);
    }
    for (const origin of ["https://evil.example", "http://127.0.0.1.evil.example:80"]) {
      assert.equal((await preflight(origin)).headers.get("access-control-allow-origin"), null, origin);
    }
  });

  it("guards the admin API with its secret, and has none unless faults are enabled", async () => {
    const wrong = await call(portal, "GET", "/__admin/faults", { headers: { "x-admin-secret": "guess" } });
    assert.equal(wrong.status, 403);
    const plain = await startTestPortal({ ZORV_DEV_FAULTS: "0" });
    try {
      assert.equal((await admin(plain, "GET", "/faults")).status, 404);
    } finally {
      await plain.stop();
    }
  });
});

describe("data folder", () => {
  it("keeps producers, tokens, assets and jobs across a restart; reset starts fresh", async () => {
    let portal = await startTestPortal();
    try {
      const token = await login(portal);
      const { job, asset } = await enqueue(portal, token, "Survivor");
      await call(portal, "PATCH", `${PREFIX}/queue/${job.id}`, {
        token,
        body: { pipelineStage: "compressing", progressPercent: 12 },
      });
      const poster = Buffer.from("a poster that must outlive the restart");
      const presigned = await call(portal, "POST", `${PREFIX}/${asset.id}/poster/presign`, {
        token,
        body: { contentLength: poster.length },
      });
      await fetch(presigned.body.uploadUrl, { method: "PUT", body: poster, headers: { "Content-Type": "image/jpeg" } });
      assert.equal((await call(portal, "POST", `${PREFIX}/${asset.id}/poster/complete`, { token })).status, 200);
      portal = await portal.restart();
      const queue = await call(portal, "GET", `${PREFIX}/queue`, { token });
      assert.equal(queue.status, 200, "the token is still valid");
      assert.deepEqual(
        queue.body.items.map((item: any) => [item.id, item.pipelineStage, item.progressPercent]),
        [[job.id, "compressing", 12]],
      );
      const stored = (await call(portal, "GET", `${PREFIX}/${asset.id}`, { token })).body.asset;
      assert.equal(stored.title, "Survivor");
      assert.equal(await (await fetch(stored.posterUrl)).text(), poster.toString());

      assert.equal((await admin(portal, "POST", "/reset")).status, 200);
      assert.equal((await call(portal, "GET", `${PREFIX}/queue`, { token })).status, 401);
      const fresh = await login(portal);
      assert.deepEqual((await call(portal, "GET", `${PREFIX}/queue`, { token: fresh })).body.items, []);
    } finally {
      await portal.stop();
    }
  });
});
