import { randomUUID } from "node:crypto";
import type { Storage } from "../storage.js";
import { StorageRefused } from "../storage.js";
import { badRequest, conflict, HttpError, notFound } from "./errors.js";
import {
  PIPELINE_STAGES,
  WORKING_STAGES,
  type AssetRecord,
  type JobRecord,
  type PipelineStage,
  type Records,
  type SessionRecord,
} from "./records.js";
import {
  asBody,
  optionalBoolean,
  optionalInteger,
  optionalNumber,
  optionalText,
  requiredInteger,
  requiredText,
  type Body,
} from "./validate.js";

// The producers' film libraries, their upload queues and multipart sessions.
// Every change to what a producer's queue shows is announced through
// `queueChanged`, which the realtime channel turns into an update event.

const MiB = 1024 * 1024;
export const MIN_PART_SIZE = 8 * MiB;
// The app reads and sends at most 64 MiB per part.
export const MAX_PART_SIZE = 64 * MiB;
export const MAX_PARTS = 10000;
const MAX_POSTER_BYTES = 20 * MiB;
const MAX_PRESIGN_BATCH = 100;

const UPLOADED_STATUSES = new Set(["ready", "uploaded", "attached"]);
const CLOSED_STAGES = new Set<PipelineStage>(["cancelled", "completed"]);

// Parts of at least 8 MiB, never more than 10,000 of them; the part size grows
// in whole MiB for large files and stops at 64 MiB, which bounds the file size.
export function choosePartSize(contentLength: number): { partSizeBytes: number; totalParts: number } {
  let partSizeBytes = MIN_PART_SIZE;
  const forCount = Math.ceil(contentLength / MAX_PARTS);
  if (forCount > partSizeBytes) partSizeBytes = Math.ceil(forCount / MiB) * MiB;
  if (partSizeBytes > MAX_PART_SIZE) {
    throw badRequest(`contentLength is too large: at most ${MAX_PART_SIZE * MAX_PARTS} bytes can be uploaded`);
  }
  return { partSizeBytes, totalParts: Math.ceil(contentLength / partSizeBytes) };
}

export const normalizeEtag = (etag: string) => etag.trim().replace(/^"/, "").replace(/"$/, "");

function storageFailure(error: unknown): never {
  if (error instanceof StorageRefused) {
    const status = error.status >= 500 ? 502 : 400;
    throw new HttpError(status, `Object storage refused the request: ${error.message}`);
  }
  throw error;
}

export interface ListParams {
  limit?: string;
  offset?: string;
  status?: string;
  include?: string;
}

export class Library {
  // Sessions whose completion is under way; a second completion of the same
  // session waits for nothing and is refused instead of racing the first.
  private readonly completing = new Set<string>();

  constructor(
    private readonly records: Records,
    private readonly storage: Storage,
    private readonly now: () => number,
    private readonly queueChanged: (producerId: string) => void,
  ) {}

  private get state() {
    return this.records.state;
  }

  private stamp(): string {
    return new Date(this.now()).toISOString();
  }

  private commit(producerId: string | null): void {
    this.records.save();
    if (producerId) this.queueChanged(producerId);
  }

  // ---- views -------------------------------------------------------------

  async assetView(asset: AssetRecord) {
    return {
      id: asset.id,
      title: asset.title,
      originalFilename: asset.originalFilename,
      notes: asset.notes,
      status: asset.status,
      catalogSource: asset.catalogSource,
      s3Key: asset.s3Key,
      posterS3Key: asset.posterS3Key,
      posterUrl: asset.posterS3Key ? await this.storage.presignStableGet(asset.posterS3Key) : null,
      uploadCompletedAt: asset.uploadCompletedAt,
      createdAt: asset.createdAt,
      updatedAt: asset.updatedAt,
      originalSizeBytes: asset.originalSizeBytes,
      optimizedSizeBytes: asset.optimizedSizeBytes,
      durationSeconds: asset.durationSeconds,
      width: asset.width,
      height: asset.height,
      frameRate: asset.frameRate,
      originalVideoCodec: asset.originalVideoCodec,
      originalAudioCodec: asset.originalAudioCodec,
      optimizedVideoCodec: asset.optimizedVideoCodec,
      videoBitrateBps: asset.videoBitrateBps,
      audioBitrateBps: asset.audioBitrateBps,
      didReencode: asset.didReencode,
      contentType: asset.contentType,
      analyzedAt: asset.analyzedAt,
      attachment: asset.attachment ?? null,
    };
  }

  jobView(job: JobRecord) {
    const asset = this.state.assets.find((candidate) => candidate.id === job.assetId);
    return {
      id: job.id,
      assetId: job.assetId,
      pipelineStage: job.pipelineStage,
      queuePosition: job.queuePosition,
      clientLocalId: job.clientLocalId,
      progressPercent: job.progressPercent,
      stageLabel: job.stageLabel,
      errorCode: job.errorCode,
      errorMessage: job.errorMessage,
      metadata: job.metadata,
      title: job.title,
      originalFilename: job.originalFilename,
      startedAt: job.startedAt,
      completedAt: job.completedAt,
      cancelledAt: job.cancelledAt,
      createdAt: job.createdAt,
      updatedAt: job.updatedAt,
      asset: asset
        ? {
            id: asset.id,
            title: asset.title,
            originalFilename: asset.originalFilename,
            status: asset.status,
            s3Key: asset.s3Key,
            posterS3Key: asset.posterS3Key,
            uploadCompletedAt: asset.uploadCompletedAt,
          }
        : null,
    };
  }

  sessionView(session: SessionRecord) {
    return {
      id: session.id,
      assetId: session.assetId,
      partSizeBytes: session.partSizeBytes,
      totalParts: session.totalParts,
      contentType: session.contentType,
      contentLength: session.contentLength,
      status: session.status,
      registeredParts: Object.keys(session.parts).length,
      createdAt: session.createdAt,
      updatedAt: session.updatedAt,
    };
  }

  queueSnapshot(producerId: string) {
    const items = this.state.jobs
      .filter((job) => job.producerId === producerId)
      .sort((a, b) => a.queuePosition - b.queuePosition || a.createdAt.localeCompare(b.createdAt))
      .map((job) => this.jobView(job));
    return { items };
  }

  // ---- lookups -----------------------------------------------------------

  asset(producerId: string, assetId: string): AssetRecord {
    const asset = this.state.assets.find(
      (candidate) => candidate.id === assetId && candidate.producerId === producerId,
    );
    if (!asset) throw notFound("Film not found");
    return asset;
  }

  job(producerId: string, jobId: string): JobRecord {
    const job = this.state.jobs.find((candidate) => candidate.id === jobId && candidate.producerId === producerId);
    if (!job) throw notFound("Queue job not found");
    return job;
  }

  session(producerId: string, sessionId: string): SessionRecord {
    const session = this.state.sessions.find(
      (candidate) => candidate.id === sessionId && candidate.producerId === producerId,
    );
    if (!session) throw notFound("Upload session not found");
    return session;
  }

  private jobOfAsset(assetId: string): JobRecord | undefined {
    return this.state.jobs.find((job) => job.assetId === assetId);
  }

  private requireWritable(asset: AssetRecord): void {
    if (asset.status === "cancelled") throw conflict("This film was cancelled");
  }

  // ---- library -----------------------------------------------------------

  async list(producerId: string, params: ListParams) {
    const limit = params.limit === undefined ? 50 : Number(params.limit);
    const offset = params.offset === undefined ? 0 : Number(params.offset);
    if (!Number.isInteger(limit) || limit < 0 || limit > 500)
      throw badRequest("limit must be a whole number from 0 to 500");
    if (!Number.isInteger(offset) || offset < 0) throw badRequest("offset must be a whole number of at least 0");
    const statuses = params.status ? new Set(params.status.split(",").map((status) => status.trim())) : null;
    const mine = this.state.assets
      .filter((asset) => asset.producerId === producerId && (!statuses || statuses.has(asset.status)))
      .sort((a, b) => b.createdAt.localeCompare(a.createdAt) || b.id.localeCompare(a.id));
    const items = await Promise.all(mine.slice(offset, offset + limit).map((asset) => this.assetView(asset)));
    return { items, total: mine.length, limit, offset };
  }

  private newAsset(
    producerId: string,
    fields: Partial<AssetRecord> & Pick<AssetRecord, "title" | "originalFilename">,
  ): AssetRecord {
    const now = this.stamp();
    return {
      id: randomUUID(),
      producerId,
      notes: null,
      status: "draft",
      catalogSource: "zorv-transfer",
      s3Key: null,
      posterS3Key: null,
      pendingPoster: null,
      uploadCompletedAt: null,
      analyzedAt: null,
      attachment: null,
      originalSizeBytes: null,
      optimizedSizeBytes: null,
      durationSeconds: null,
      width: null,
      height: null,
      frameRate: null,
      originalVideoCodec: null,
      originalAudioCodec: null,
      optimizedVideoCodec: null,
      videoBitrateBps: null,
      audioBitrateBps: null,
      didReencode: null,
      contentType: null,
      createdAt: now,
      updatedAt: now,
      ...fields,
    };
  }

  // Films created straight through the API rather than through the app's
  // queue count as catalogued by the portal itself.
  async createAsset(producerId: string, raw: unknown) {
    const body = asBody(raw);
    const title = requiredText(body, "title");
    const asset = this.newAsset(producerId, {
      title,
      originalFilename: optionalText(body, "originalFilename")?.trim() || title,
      notes: optionalText(body, "notes") ?? null,
      catalogSource: optionalText(body, "catalogSource")?.trim() || "portal",
    });
    this.state.assets.push(asset);
    this.commit(null);
    return { asset: await this.assetView(asset) };
  }

  async getAsset(producerId: string, assetId: string) {
    return { asset: await this.assetView(this.asset(producerId, assetId)) };
  }

  async updateAsset(producerId: string, assetId: string, raw: unknown) {
    const asset = this.asset(producerId, assetId);
    const body = asBody(raw);
    if (body.title !== undefined) asset.title = requiredText(body, "title");
    const notes = optionalText(body, "notes");
    if (notes !== undefined) asset.notes = notes;
    asset.updatedAt = this.stamp();
    this.commit(producerId);
    return { asset: await this.assetView(asset) };
  }

  async attach(producerId: string, assetId: string, raw: unknown) {
    const asset = this.asset(producerId, assetId);
    if (!asset.s3Key) throw conflict("Only a film whose master is in the library can be attached");
    asset.attachment = { ...asBody(raw), attachedAt: this.stamp() };
    asset.status = "attached";
    asset.updatedAt = this.stamp();
    this.commit(producerId);
    return { asset: await this.assetView(asset) };
  }

  async detach(producerId: string, assetId: string) {
    const asset = this.asset(producerId, assetId);
    if (asset.status !== "attached") throw conflict("This film is not attached to a submission");
    asset.attachment = null;
    asset.status = "uploaded";
    asset.updatedAt = this.stamp();
    this.commit(producerId);
    return { asset: await this.assetView(asset) };
  }

  async deleteAsset(producerId: string, assetId: string) {
    const asset = this.asset(producerId, assetId);
    if (asset.status === "attached") throw conflict("Detach from your submission before deleting.");
    const job = this.jobOfAsset(asset.id);
    if (job && !CLOSED_STAGES.has(job.pipelineStage)) this.markCancelled(job);
    this.state.assets = this.state.assets.filter((candidate) => candidate !== asset);
    const sessions = this.state.sessions.filter((session) => session.assetId === asset.id);
    this.state.sessions = this.state.sessions.filter((session) => session.assetId !== asset.id);
    this.commit(producerId);
    // Storage is tidied after the records: a film is gone for the producer
    // even when object storage is slow to forget it.
    for (const session of sessions) {
      if (session.status === "open") await this.storage.abortMultipart(session.key, session.uploadId).catch(() => {});
    }
    for (const key of [asset.s3Key, asset.posterS3Key, asset.pendingPoster?.key]) {
      if (key) await this.storage.deleteObject(key).catch(() => {});
    }
    return { deleted: true, id: asset.id };
  }

  async analyze(producerId: string, assetId: string, raw: unknown) {
    const asset = this.asset(producerId, assetId);
    this.requireWritable(asset);
    const body = asBody(raw);
    const facts = {
      originalSizeBytes: optionalInteger(body, "originalSizeBytes"),
      optimizedSizeBytes: optionalInteger(body, "optimizedSizeBytes"),
      durationSeconds: optionalNumber(body, "durationSeconds"),
      width: optionalInteger(body, "width"),
      height: optionalInteger(body, "height"),
      frameRate: optionalNumber(body, "frameRate"),
      originalVideoCodec: optionalText(body, "originalVideoCodec") ?? undefined,
      originalAudioCodec: optionalText(body, "originalAudioCodec") ?? undefined,
      optimizedVideoCodec: optionalText(body, "optimizedVideoCodec") ?? undefined,
      videoBitrateBps: optionalInteger(body, "videoBitrateBps"),
      audioBitrateBps: optionalInteger(body, "audioBitrateBps"),
      didReencode: optionalBoolean(body, "didReencode"),
      contentType: optionalText(body, "contentType") ?? undefined,
    };
    const originalFilename = optionalText(body, "originalFilename");
    if (originalFilename) asset.originalFilename = originalFilename;
    for (const [name, value] of Object.entries(facts)) {
      if (value !== undefined) (asset as unknown as Record<string, unknown>)[name] = value;
    }
    asset.analyzedAt = this.stamp();
    asset.updatedAt = asset.analyzedAt;
    this.commit(producerId);
    return { asset: await this.assetView(asset) };
  }

  async playback(producerId: string, assetId: string) {
    const asset = this.asset(producerId, assetId);
    if (!asset.s3Key) throw notFound("This film has no master in the library yet");
    const playbackUrl = await this.storage.presignGet(asset.s3Key);
    return { playbackUrl, expiresAt: new Date(this.now() + this.storage.expiresSeconds * 1000).toISOString() };
  }

  // ---- poster ------------------------------------------------------------

  async presignPoster(producerId: string, assetId: string, raw: unknown) {
    const asset = this.asset(producerId, assetId);
    this.requireWritable(asset);
    const contentLength = requiredInteger(asBody(raw), "contentLength", 1);
    if (contentLength > MAX_POSTER_BYTES) throw badRequest(`contentLength must be at most ${MAX_POSTER_BYTES} bytes`);
    const contentType = "image/jpeg";
    const key = `producers/${producerId}/assets/${asset.id}/poster-${randomUUID()}.jpg`;
    const uploadUrl = await this.storage.presignPut(key, contentType);
    if (asset.pendingPoster) await this.storage.deleteObject(asset.pendingPoster.key).catch(() => {});
    asset.pendingPoster = { key, contentLength, contentType };
    asset.updatedAt = this.stamp();
    this.commit(null);
    return {
      uploadUrl,
      contentType,
      expiresAt: new Date(this.now() + this.storage.expiresSeconds * 1000).toISOString(),
    };
  }

  async completePoster(producerId: string, assetId: string) {
    const asset = this.asset(producerId, assetId);
    this.requireWritable(asset);
    const pending = asset.pendingPoster;
    if (!pending) throw conflict("No poster upload is waiting to be confirmed");
    const stored = await this.storage.head(pending.key).catch(storageFailure);
    if (!stored) throw conflict("The poster has not reached storage");
    if (stored.size !== pending.contentLength) {
      throw badRequest(`The stored poster has ${stored.size} bytes, but ${pending.contentLength} were announced`);
    }
    const previous = asset.posterS3Key;
    asset.posterS3Key = pending.key;
    asset.pendingPoster = null;
    asset.updatedAt = this.stamp();
    this.commit(producerId);
    if (previous && previous !== asset.posterS3Key) await this.storage.deleteObject(previous).catch(() => {});
    return { asset: await this.assetView(asset) };
  }

  // ---- multipart ---------------------------------------------------------

  async startMultipart(producerId: string, assetId: string, raw: unknown) {
    const asset = this.asset(producerId, assetId);
    this.requireWritable(asset);
    if (asset.status === "attached") throw conflict("Detach from your submission before replacing the master.");
    const body = asBody(raw);
    const contentType = optionalText(body, "contentType")?.trim() || "video/mp4";
    const contentLength = requiredInteger(body, "contentLength", 1);
    const { partSizeBytes, totalParts } = choosePartSize(contentLength);
    // An interrupted upload starts over: its unfinished sessions are dropped.
    for (const session of this.state.sessions) {
      if (session.assetId === asset.id && session.status === "open") {
        session.status = "aborted";
        session.updatedAt = this.stamp();
        await this.storage.abortMultipart(session.key, session.uploadId).catch(() => {});
      }
    }
    const id = randomUUID();
    const key = `producers/${producerId}/assets/${asset.id}/master-${id}.mp4`;
    const uploadId = await this.storage.createMultipart(key, contentType).catch(storageFailure);
    const now = this.stamp();
    const session: SessionRecord = {
      id,
      producerId,
      assetId: asset.id,
      key,
      uploadId,
      contentType,
      contentLength,
      partSizeBytes,
      totalParts,
      parts: {},
      status: "open",
      createdAt: now,
      updatedAt: now,
    };
    this.state.sessions.push(session);
    this.commit(null);
    return { session: this.sessionView(session) };
  }

  private openSession(producerId: string, sessionId: string): SessionRecord {
    const session = this.session(producerId, sessionId);
    if (session.status !== "open") throw conflict(`This upload session is ${session.status}`);
    return session;
  }

  private partNumber(session: SessionRecord, value: unknown, name = "partNumber"): number {
    if (typeof value !== "number" || !Number.isInteger(value) || value < 1 || value > session.totalParts) {
      throw badRequest(`${name} must be a whole number from 1 to ${session.totalParts}`);
    }
    return value;
  }

  private partLength(session: SessionRecord, partNumber: number): number {
    return Math.min(session.partSizeBytes, session.contentLength - (partNumber - 1) * session.partSizeBytes);
  }

  async presignParts(producerId: string, sessionId: string, raw: unknown) {
    const session = this.openSession(producerId, sessionId);
    const numbers = asBody(raw).partNumbers;
    if (!Array.isArray(numbers) || numbers.length === 0) throw badRequest("partNumbers must be a non-empty array");
    if (numbers.length > MAX_PRESIGN_BATCH)
      throw badRequest(`At most ${MAX_PRESIGN_BATCH} parts can be presigned at once`);
    const valid = numbers.map((value) => this.partNumber(session, value, "partNumbers"));
    const parts = await Promise.all(
      valid.map(async (partNumber) => ({
        partNumber,
        uploadUrl: await this.storage.presignPart(session.key, session.uploadId, partNumber),
      })),
    );
    return { parts, expiresAt: new Date(this.now() + this.storage.expiresSeconds * 1000).toISOString() };
  }

  registerPart(producerId: string, sessionId: string, raw: unknown) {
    const session = this.openSession(producerId, sessionId);
    const body = asBody(raw);
    const partNumber = this.partNumber(session, body.partNumber);
    const etag = normalizeEtag(requiredText(body, "etag"));
    if (etag === "") throw badRequest("etag is required");
    const sizeBytes = requiredInteger(body, "sizeBytes", 1);
    const expected = this.partLength(session, partNumber);
    if (sizeBytes !== expected) throw badRequest(`sizeBytes of part ${partNumber} must be ${expected}`);
    session.parts[String(partNumber)] = { etag, sizeBytes, registeredAt: this.stamp() };
    session.updatedAt = this.stamp();
    this.commit(null);
    return { session: this.sessionView(session) };
  }

  async completeMultipart(producerId: string, sessionId: string, raw: unknown) {
    const session = this.openSession(producerId, sessionId);
    if (this.completing.has(session.id)) throw conflict("This upload session is already being completed");
    this.completing.add(session.id);
    try {
      return await this.finishSession(producerId, session, raw);
    } finally {
      this.completing.delete(session.id);
    }
  }

  private async finishSession(producerId: string, session: SessionRecord, raw: unknown) {
    const asset = this.asset(producerId, session.assetId);
    this.requireWritable(asset);
    const listed = asBody(raw).parts;
    if (!Array.isArray(listed)) throw badRequest("parts must be an array");
    const parts = listed.map((entry) => {
      const part = asBody(entry);
      const etag = typeof part.etag === "string" ? normalizeEtag(part.etag) : "";
      if (etag === "") throw badRequest("Every part needs an etag");
      return { partNumber: this.partNumber(session, part.partNumber, "parts[].partNumber"), etag };
    });
    parts.sort((a, b) => a.partNumber - b.partNumber);
    const complete = parts.length === session.totalParts && parts.every((part, index) => part.partNumber === index + 1);
    if (!complete) throw badRequest(`parts must name every part from 1 to ${session.totalParts} once`);
    for (const part of parts) {
      const registered = session.parts[String(part.partNumber)];
      if (registered && registered.etag !== part.etag) {
        throw badRequest(`The ETag of part ${part.partNumber} differs from the one registered`);
      }
    }
    await this.storage.completeMultipart(session.key, session.uploadId, parts).catch(storageFailure);
    // Whatever the client said, the stored master must be the announced file.
    const stored = await this.storage.head(session.key).catch(storageFailure);
    if (!stored || stored.size !== session.contentLength) {
      session.status = "aborted";
      session.updatedAt = this.stamp();
      this.commit(null);
      await this.storage.deleteObject(session.key).catch(() => {});
      throw badRequest(
        `The uploaded master has ${stored?.size ?? 0} bytes, but ${session.contentLength} were announced`,
      );
    }
    const previous = asset.s3Key;
    const now = this.stamp();
    session.status = "completed";
    session.updatedAt = now;
    asset.s3Key = session.key;
    if (asset.status !== "attached") asset.status = "uploaded";
    asset.uploadCompletedAt = now;
    asset.optimizedSizeBytes ??= session.contentLength;
    asset.updatedAt = now;
    this.commit(producerId);
    if (previous && previous !== session.key) await this.storage.deleteObject(previous).catch(() => {});
    return { session: this.sessionView(session), asset: await this.assetView(asset) };
  }

  async abortMultipart(producerId: string, sessionId: string) {
    const session = this.session(producerId, sessionId);
    if (session.status === "completed") throw conflict("This upload session is completed");
    if (session.status === "open") {
      await this.storage.abortMultipart(session.key, session.uploadId).catch(storageFailure);
      session.status = "aborted";
      session.updatedAt = this.stamp();
      this.commit(null);
    }
    return { session: this.sessionView(session) };
  }

  // ---- queue -------------------------------------------------------------

  async enqueue(producerId: string, raw: unknown) {
    const body = asBody(raw);
    const title = requiredText(body, "title");
    const originalFilename = requiredText(body, "originalFilename");
    const notes = optionalText(body, "notes") ?? null;
    const clientLocalId = optionalText(body, "clientLocalId") ?? null;
    const asset = this.newAsset(producerId, { title, originalFilename, notes });
    const mine = this.state.jobs.filter((job) => job.producerId === producerId);
    const now = this.stamp();
    const job: JobRecord = {
      id: randomUUID(),
      producerId,
      assetId: asset.id,
      pipelineStage: "queued",
      queuePosition: mine.reduce((max, other) => Math.max(max, other.queuePosition + 1), 0),
      clientLocalId,
      progressPercent: 0,
      stageLabel: "Queued",
      errorCode: null,
      errorMessage: null,
      metadata: {},
      title,
      originalFilename,
      startedAt: null,
      completedAt: null,
      cancelledAt: null,
      createdAt: now,
      updatedAt: now,
    };
    this.state.assets.push(asset);
    this.state.jobs.push(job);
    this.commit(producerId);
    return { job: this.jobView(job), asset: await this.assetView(asset) };
  }

  patchJob(producerId: string, jobId: string, raw: unknown) {
    const job = this.job(producerId, jobId);
    if (CLOSED_STAGES.has(job.pipelineStage)) throw conflict(`This upload is ${job.pipelineStage}`);
    const body = asBody(raw);
    const stage = body.pipelineStage;
    if (stage !== undefined && !PIPELINE_STAGES.includes(stage as PipelineStage)) {
      throw badRequest(`pipelineStage must be one of ${PIPELINE_STAGES.join(", ")}`);
    }
    const percent = body.progressPercent;
    if (
      percent !== undefined &&
      (typeof percent !== "number" || !Number.isFinite(percent) || percent < 0 || percent > 100)
    ) {
      throw badRequest("progressPercent must be a number from 0 to 100");
    }
    const stageLabel = optionalText(body, "stageLabel");
    const errorCode = optionalText(body, "errorCode");
    const errorMessage = optionalText(body, "errorMessage");
    const metadata = body.metadata;
    if (metadata !== undefined && (metadata === null || typeof metadata !== "object" || Array.isArray(metadata))) {
      throw badRequest("metadata must be an object");
    }
    const asset = this.state.assets.find((candidate) => candidate.id === job.assetId);
    // A job is only reported delivered once its master really is in storage.
    if (stage === "completed" && !asset?.s3Key) throw conflict("The film's master has not reached the library yet");

    const now = this.stamp();
    if (stage !== undefined) {
      job.pipelineStage = stage as PipelineStage;
      if (WORKING_STAGES.includes(job.pipelineStage)) job.startedAt ??= now;
      if (job.pipelineStage === "completed") job.completedAt = now;
      if (job.pipelineStage === "cancelled") job.cancelledAt = now;
      if (asset) this.followStage(asset, job.pipelineStage, now);
    }
    if (percent !== undefined) job.progressPercent = percent as number;
    if (stageLabel !== undefined) job.stageLabel = stageLabel ?? "";
    if (errorCode !== undefined) job.errorCode = errorCode;
    if (errorMessage !== undefined) job.errorMessage = errorMessage;
    if (metadata !== undefined) job.metadata = metadata as Record<string, unknown>;
    job.updatedAt = now;
    this.commit(producerId);
    return { job: this.jobView(job) };
  }

  // The library status of a film follows its job, except that a film whose
  // master is already in the library keeps saying so.
  private followStage(asset: AssetRecord, stage: PipelineStage, now: string): void {
    if (asset.s3Key && UPLOADED_STATUSES.has(asset.status)) return;
    const status: Partial<Record<PipelineStage, string>> = {
      queued: "draft",
      analyzing: "analyzing",
      compressing: "analyzing",
      ready_to_upload: "analyzing",
      uploading: "uploading",
      verifying: "uploading",
      failed: "failed",
      cancelled: "cancelled",
    };
    const next = status[stage];
    if (next && next !== asset.status) {
      asset.status = next;
      asset.updatedAt = now;
    }
  }

  private markCancelled(job: JobRecord): void {
    const now = this.stamp();
    job.pipelineStage = "cancelled";
    job.stageLabel = "Cancelled";
    job.cancelledAt = now;
    job.updatedAt = now;
  }

  async cancelJob(producerId: string, jobId: string) {
    const job = this.job(producerId, jobId);
    if (job.pipelineStage === "completed") throw conflict("This upload is completed");
    if (job.pipelineStage !== "cancelled") {
      this.markCancelled(job);
      const asset = this.state.assets.find((candidate) => candidate.id === job.assetId);
      const sessions = this.state.sessions.filter(
        (session) => session.assetId === job.assetId && session.status === "open",
      );
      for (const session of sessions) {
        session.status = "aborted";
        session.updatedAt = job.updatedAt;
      }
      if (asset && !(asset.s3Key && UPLOADED_STATUSES.has(asset.status))) {
        asset.status = "cancelled";
        asset.updatedAt = job.updatedAt;
      }
      this.commit(producerId);
      // Parts still on their way are refused from here on.
      for (const session of sessions) await this.storage.abortMultipart(session.key, session.uploadId).catch(() => {});
    }
    return { job: this.jobView(job) };
  }

  reorder(producerId: string, raw: unknown) {
    const body: Body = asBody(raw);
    const ids = body.jobIds;
    if (!Array.isArray(ids) || ids.some((id) => typeof id !== "string")) {
      throw badRequest("jobIds must be an array of job ids");
    }
    const ordered = (ids as string[]).map((id) => this.job(producerId, id));
    const rest = this.state.jobs
      .filter((job) => job.producerId === producerId && !ordered.includes(job))
      .sort((a, b) => a.queuePosition - b.queuePosition);
    const now = this.stamp();
    [...new Set([...ordered, ...rest])].forEach((job, position) => {
      if (job.queuePosition !== position) {
        job.queuePosition = position;
        job.updatedAt = now;
      }
    });
    this.commit(producerId);
    return this.queueSnapshot(producerId);
  }
}
