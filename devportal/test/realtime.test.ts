import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import {
  admin,
  call,
  connect,
  connected,
  enqueue,
  login,
  PREFIX,
  recorder,
  secondProducer,
  startTestPortal,
  type TestPortal,
} from "./helpers.js";

type Snapshot = { items: Array<{ id: string; pipelineStage: string; progressPercent: number; stageLabel: string }> };
const EVENT = "filmUploadQueue:update";

describe("realtime queue channel", () => {
  let portal: TestPortal;
  let owner: string;
  let other: string;
  before(async () => {
    portal = await startTestPortal();
    owner = await login(portal);
    other = await secondProducer(portal);
  });
  after(() => portal.stop());

  it("pushes the owner's whole queue to every socket of the owner and to nobody else", async () => {
    const secondSession = await login(portal);
    const ownerSockets = [connect(portal, owner), connect(portal, secondSession)];
    const otherSocket = connect(portal, other);
    try {
      const ownerEvents = ownerSockets.map((socket) => recorder<Snapshot>(socket, EVENT));
      const otherEvents = recorder<Snapshot>(otherSocket, EVENT);
      await Promise.all([...ownerSockets, otherSocket].map(connected));
      // Each connection starts with the queue as it stands.
      await Promise.all(ownerEvents.map((events) => events.next()));
      await otherEvents.next();

      const { job } = await enqueue(portal, owner, "Realtime");
      const patched = await call(portal, "PATCH", `${PREFIX}/queue/${job.id}`, {
        token: owner,
        body: { pipelineStage: "compressing", progressPercent: 27, stageLabel: "Compressing" },
      });
      assert.equal(patched.status, 200);

      for (const events of ownerEvents) {
        const update = await events.next((snapshot) =>
          snapshot.items.some((item) => item.id === job.id && item.progressPercent === 27),
        );
        const item = update.items.find((candidate) => candidate.id === job.id)!;
        assert.deepEqual([item.pipelineStage, item.stageLabel], ["compressing", "Compressing"]);
        assert.ok(
          events.seen.some((snapshot) => snapshot.items.some((x) => x.id === job.id && x.pipelineStage === "queued")),
        );
      }
      // The other producer's own change arrives after the owner's: had the
      // owner's updates gone to it, they would already be here.
      const mine = await enqueue(portal, other, "Elsewhere");
      await otherEvents.next((snapshot) => snapshot.items.some((item) => item.id === mine.job.id));
      assert.ok(otherEvents.seen.every((snapshot) => snapshot.items.every((item) => item.id !== job.id)));
      assert.ok(
        ownerEvents.every((events) =>
          events.seen.every((snapshot) => snapshot.items.every((item) => item.id !== mine.job.id)),
        ),
      );
    } finally {
      for (const socket of [...ownerSockets, otherSocket]) socket.close();
    }
  });

  it("refuses a connection without a valid token with a connect error", async () => {
    const expired = await login(portal);
    await admin(portal, "POST", "/faults/expire-token", { token: expired });
    for (const [name, token] of [
      ["none", null],
      ["unknown", "not-a-token"],
      ["expired", expired],
    ] as const) {
      const socket = connect(portal, token);
      try {
        await assert.rejects(connected(socket), (error: Error) => error.message.length > 0, name);
        assert.equal(socket.connected, false, name);
      } finally {
        socket.close();
      }
    }
  });

  it("closes a connection whose token is expired or revoked", async () => {
    for (const end of ["expire", "logout"] as const) {
      const token = await login(portal);
      const socket = connect(portal, token);
      try {
        await connected(socket);
        const closed = new Promise<string>((resolve) => socket.once("disconnect", (reason) => resolve(reason)));
        if (end === "expire") await admin(portal, "POST", "/faults/expire-token", { token });
        else await call(portal, "POST", "/api/v3/producer/auth/logout", { token });
        assert.equal(await closed, "io server disconnect", end);
      } finally {
        socket.close();
      }
    }
  });

  it("closes a connection when its token's lifetime ends", async () => {
    const shortLived = await startTestPortal({ ZORV_DEV_TOKEN_TTL_SECONDS: "3" });
    const socket = connect(shortLived, await login(shortLived));
    try {
      const closed = new Promise<string>((resolve) => socket.once("disconnect", (reason) => resolve(reason)));
      await connected(socket);
      assert.equal(await closed, "io server disconnect");
    } finally {
      socket.close();
      await shortLived.stop();
    }
  });
});
