import fs from "node:fs";
import path from "node:path";
import type { AddressInfo } from "node:net";
import cors from "@fastify/cors";
import Fastify, { type FastifyInstance, type FastifyRequest } from "fastify";
import { originAllowed, type PortalConfig } from "./config.js";
import { Faults, type DelayTarget } from "./faults.js";
import { Accounts, publicProducer } from "./portal/auth.js";
import { HttpError } from "./portal/errors.js";
import { Library, type ListParams } from "./portal/library.js";
import { Realtime } from "./portal/realtime.js";
import { Records } from "./portal/records.js";
import { downloadPage, releaseManifest } from "./portal/releases.js";
import { EmbeddedS3 } from "./s3/server.js";
import { Storage } from "./storage.js";
import { asBody } from "./portal/validate.js";

// Puts the development portal together: the embedded object storage (unless a
// real S3 endpoint is configured), the producer API, the realtime channel, the
// release manifest and, for tests only, the admin API with its fault switches.

export interface RunningPortal {
  apiUrl: string;
  s3Url: string;
  config: PortalConfig;
  faults: Faults;
  accounts: Accounts;
  library: Library;
  records: Records;
  close(): Promise<void>;
}

export const FILM_LIBRARY_PREFIX = "/api/v3/producer/film-library";

interface PatchLogEntry {
  at: string;
  body: unknown;
  status: number;
}

const urlHost = (host: string) =>
  host === "0.0.0.0" || host === "::" ? "127.0.0.1" : host.includes(":") ? `[${host}]` : host;

function bearer(request: FastifyRequest): string | null {
  const header = request.headers.authorization;
  if (!header) return null;
  const match = /^Bearer\s+(\S+)\s*$/i.exec(header);
  return match ? match[1]! : null;
}

export async function startPortal(
  config: PortalConfig,
  log: (message: string) => void = () => {},
): Promise<RunningPortal> {
  const now = config.now ?? Date.now;
  fs.mkdirSync(config.dataDir, { recursive: true });
  const faults = new Faults();

  let embedded: EmbeddedS3 | null = null;
  let s3Url = config.storage.externalEndpoint;
  if (!s3Url) {
    embedded = new EmbeddedS3({
      dataDir: path.join(config.dataDir, "objects"),
      host: config.host,
      port: config.storage.port,
      bucket: config.storage.bucket,
      region: config.storage.region,
      credentials: { accessKeyId: config.storage.accessKeyId, secretAccessKey: config.storage.secretAccessKey },
      faults,
      now,
      log,
    });
    const port = await embedded.listen();
    s3Url = config.storage.publicUrl || `http://${urlHost(config.host)}:${port}`;
  }
  const storage = new Storage({
    endpoint: s3Url,
    region: config.storage.region,
    bucket: config.storage.bucket,
    accessKeyId: config.storage.accessKeyId,
    secretAccessKey: config.storage.secretAccessKey,
    forcePathStyle: config.storage.forcePathStyle,
    presignExpiresSeconds: config.storage.presignExpiresSeconds,
  });

  const records = new Records(config.dataDir);
  const accounts = new Accounts(records, config.tokenTtlSeconds, now);
  const seedProducer = () =>
    accounts.ensureProducer(config.producer.email, config.producer.password, config.producer.fullName);
  await seedProducer();

  const app: FastifyInstance = Fastify({ logger: false, bodyLimit: 4 * 1024 * 1024 });
  // An empty body labelled as JSON counts as no body, as it does for the app.
  app.addContentTypeParser("application/json", { parseAs: "string" }, (_request, body, done) => {
    const text = String(body);
    if (text.trim() === "") return done(null, undefined);
    try {
      done(null, JSON.parse(text));
    } catch {
      done(new HttpError(400, "The request body is not valid JSON"), undefined);
    }
  });
  const allowOrigin = (origin: string | undefined) => origin !== undefined && originAllowed(origin, config.corsOrigins);
  await app.register(cors, {
    origin: (origin, callback) => callback(null, allowOrigin(origin)),
    methods: ["GET", "POST", "PATCH", "DELETE"],
    allowedHeaders: ["Authorization", "Content-Type"],
    maxAge: 600,
  });
  app.setErrorHandler((error: Error & { statusCode?: number }, _request, reply) => {
    if (error instanceof HttpError) return reply.code(error.status).send({ msg: error.msg });
    const status = error.statusCode ?? 500;
    if (status < 500) return reply.code(status).send({ msg: error.message });
    log(`portal: ${error.stack ?? error.message}`);
    return reply.code(500).send({ msg: "Internal server error" });
  });
  app.setNotFoundHandler((request, reply) =>
    reply.code(404).send({ msg: `No route for ${request.method} ${request.url.split("?")[0]}` }),
  );

  const realtime = new Realtime(
    app.server,
    accounts,
    allowOrigin,
    (producerId) => library.queueSnapshot(producerId),
    now,
  );
  const library: Library = new Library(records, storage, now, (producerId) =>
    realtime.queueChanged(producerId, library.queueSnapshot(producerId)),
  );
  let publicBaseUrl = config.publicBaseUrl;
  const patchLog = new Map<string, PatchLogEntry[]>();

  app.addHook("onRequest", async (request) => {
    if (request.url.startsWith("/api/")) await faults.delay("api");
  });

  const producerOf = (request: FastifyRequest) => {
    const check = accounts.check(bearer(request));
    if (!check.ok) throw new HttpError(401, check.msg);
    return check.producer;
  };
  type Params = { id: string };

  // ---- accounts ----
  app.post("/api/v3/producer/auth/login", async (request) => {
    const body = asBody(request.body);
    if (typeof body.email !== "string" || typeof body.password !== "string" || !body.email.trim() || !body.password) {
      throw new HttpError(400, "email and password are required");
    }
    const session = await accounts.login(body.email, body.password);
    if (!session) throw new HttpError(401, "Invalid email or password");
    return { token: session.token, producer: publicProducer(session.producer) };
  });
  app.get("/api/v3/producer/auth/me", async (request) => ({ producer: publicProducer(producerOf(request)) }));
  app.post("/api/v3/producer/auth/logout", async (request) => {
    producerOf(request);
    const token = bearer(request)!;
    accounts.revoke(token);
    realtime.disconnectToken(token);
    return { ok: true };
  });

  // ---- library ----
  const P = FILM_LIBRARY_PREFIX;
  app.get(P, async (request) => library.list(producerOf(request).id, request.query as ListParams));
  app.post(P + "/assets", async (request, reply) => {
    reply.code(201);
    return library.createAsset(producerOf(request).id, request.body);
  });
  app.get(P + "/queue", async (request) => library.queueSnapshot(producerOf(request).id));
  app.post(P + "/queue", async (request, reply) => {
    reply.code(201);
    return library.enqueue(producerOf(request).id, request.body);
  });
  app.post(P + "/queue/reorder", async (request) => library.reorder(producerOf(request).id, request.body));
  app.patch<{ Params: Params }>(P + "/queue/:id", async (request) => {
    const producer = producerOf(request);
    const entry: PatchLogEntry = { at: new Date(now()).toISOString(), body: request.body ?? null, status: 200 };
    if (config.faultsEnabled) {
      const list = patchLog.get(request.params.id) ?? [];
      list.push(entry);
      patchLog.set(request.params.id, list);
    }
    try {
      library.job(producer.id, request.params.id);
      const injected = faults.takeJobPatch(request.params.id);
      if (injected === 404) throw new HttpError(404, "Queue job not found");
      if (injected === 409) throw new HttpError(409, "This upload was changed elsewhere");
      return library.patchJob(producer.id, request.params.id, request.body);
    } catch (error) {
      entry.status = error instanceof HttpError ? error.status : 500;
      throw error;
    }
  });
  app.post<{ Params: Params }>(P + "/queue/:id/cancel", async (request) =>
    library.cancelJob(producerOf(request).id, request.params.id),
  );
  app.post<{ Params: Params }>(P + "/multipart/:id/presign", async (request) =>
    library.presignParts(producerOf(request).id, request.params.id, request.body),
  );
  app.post<{ Params: Params }>(P + "/multipart/:id/parts", async (request) =>
    library.registerPart(producerOf(request).id, request.params.id, request.body),
  );
  app.post<{ Params: Params }>(P + "/multipart/:id/complete", async (request) =>
    library.completeMultipart(producerOf(request).id, request.params.id, request.body),
  );
  app.post<{ Params: Params }>(P + "/multipart/:id/abort", async (request) =>
    library.abortMultipart(producerOf(request).id, request.params.id),
  );
  app.get<{ Params: Params }>(P + "/:id", async (request) =>
    library.getAsset(producerOf(request).id, request.params.id),
  );
  app.patch<{ Params: Params }>(P + "/:id", async (request) =>
    library.updateAsset(producerOf(request).id, request.params.id, request.body),
  );
  app.delete<{ Params: Params }>(P + "/:id", async (request) =>
    library.deleteAsset(producerOf(request).id, request.params.id),
  );
  app.get<{ Params: Params }>(P + "/:id/playback", async (request) =>
    library.playback(producerOf(request).id, request.params.id),
  );
  app.post<{ Params: Params }>(P + "/:id/attach", async (request) =>
    library.attach(producerOf(request).id, request.params.id, request.body),
  );
  app.post<{ Params: Params }>(P + "/:id/detach", async (request) =>
    library.detach(producerOf(request).id, request.params.id),
  );
  app.post<{ Params: Params }>(P + "/:id/analyze", async (request) =>
    library.analyze(producerOf(request).id, request.params.id, request.body),
  );
  app.post<{ Params: Params }>(P + "/:id/poster/presign", async (request) =>
    library.presignPoster(producerOf(request).id, request.params.id, request.body),
  );
  app.post<{ Params: Params }>(P + "/:id/poster/complete", async (request) =>
    library.completePoster(producerOf(request).id, request.params.id),
  );
  app.post<{ Params: Params }>(P + "/:id/multipart", async (request) =>
    library.startMultipart(producerOf(request).id, request.params.id, request.body),
  );

  // ---- releases ----
  app.get("/api/v3/zorv-transfer/releases", async (_request, reply) => {
    reply.header("Cache-Control", "no-store");
    return releaseManifest(config.release, publicBaseUrl);
  });
  app.get("/downloads", async (_request, reply) =>
    reply.type("text/html; charset=utf-8").send(downloadPage(config.release)),
  );
  app.get("/healthz", async () => ({ ok: true }));

  // ---- admin (tests only) ----
  if (config.faultsEnabled) {
    app.register(
      async (admin) => {
        admin.addHook("onRequest", async (request) => {
          if (request.headers["x-admin-secret"] !== config.adminSecret) throw new HttpError(403, "Wrong admin secret");
        });
        admin.get("/faults", async () => faults.describe());
        admin.delete("/faults", async () => {
          faults.clear();
          return faults.describe();
        });
        admin.post("/faults/part-puts", async (request) => {
          const body = asBody(request.body);
          const count = Number(body.count ?? 1);
          const mode = body.mode === "drop" ? "drop" : "status";
          const status = Number(body.status ?? 500);
          if (!Number.isInteger(count) || count < 0) throw new HttpError(400, "count must be a whole number");
          if (!Number.isInteger(status) || status < 400 || status > 599)
            throw new HttpError(400, "status must be 4xx or 5xx");
          faults.partPuts = count > 0 ? { remaining: count, status, mode } : null;
          return faults.describe();
        });
        admin.post("/faults/job-patch", async (request) => {
          const body = asBody(request.body);
          if (typeof body.jobId !== "string") throw new HttpError(400, "jobId is required");
          if (body.status !== 404 && body.status !== 409) throw new HttpError(400, "status must be 404 or 409");
          const remaining = body.count === undefined ? 1 : body.count === null ? null : Number(body.count);
          if (remaining !== null && (!Number.isInteger(remaining) || remaining < 1)) {
            throw new HttpError(400, "count must be a whole number of at least 1, or null for every PATCH");
          }
          faults.jobPatches.set(body.jobId, { status: body.status, remaining });
          return faults.describe();
        });
        admin.post("/faults/expire-token", async (request) => {
          const body = asBody(request.body);
          if (typeof body.token !== "string" || !accounts.expire(body.token)) throw new HttpError(404, "Unknown token");
          realtime.disconnectToken(body.token);
          return { ok: true };
        });
        admin.post("/faults/delay", async (request) => {
          const body = asBody(request.body);
          const ms = Number(body.ms ?? 0);
          const target = (body.target ?? "api") as DelayTarget | "all";
          if (!Number.isInteger(ms) || ms < 0 || ms > 120000) throw new HttpError(400, "ms must be from 0 to 120000");
          if (target !== "api" && target !== "s3" && target !== "all")
            throw new HttpError(400, "target must be api, s3 or all");
          if (target !== "s3") faults.delays.api = ms;
          if (target !== "api") faults.delays.s3 = ms;
          return faults.describe();
        });
        admin.get<{ Params: Params }>("/jobs/:id/patches", async (request) => ({
          patches: patchLog.get(request.params.id) ?? [],
        }));
        admin.post("/producers", async (request) => {
          const body = asBody(request.body);
          if (
            typeof body.email !== "string" ||
            typeof body.password !== "string" ||
            !body.email.trim() ||
            !body.password
          ) {
            throw new HttpError(400, "email and password are required");
          }
          const fullName = typeof body.fullName === "string" ? body.fullName : "";
          return { producer: publicProducer(await accounts.ensureProducer(body.email, body.password, fullName)) };
        });
        admin.post("/reset", async () => {
          records.reset();
          patchLog.clear();
          faults.clear();
          await seedProducer();
          return { ok: true };
        });
      },
      { prefix: "/__admin" },
    );
  }

  try {
    await app.listen({ port: config.port, host: config.host });
  } catch (error) {
    // Leave nothing listening behind when the API cannot start.
    storage.destroy();
    await embedded?.close();
    throw error;
  }
  const apiPort = (app.server.address() as AddressInfo).port;
  const apiUrl = `http://${urlHost(config.host)}:${apiPort}`;
  publicBaseUrl ||= apiUrl;

  return {
    apiUrl: publicBaseUrl,
    s3Url,
    config,
    faults,
    accounts,
    library,
    records,
    async close() {
      realtime.close();
      await app.close();
      storage.destroy();
      await embedded?.close();
    },
  };
}
