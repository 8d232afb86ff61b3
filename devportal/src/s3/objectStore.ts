import { createHash, randomBytes, randomUUID } from "node:crypto";
import fs from "node:fs";
import fsp from "node:fs/promises";
import path from "node:path";
import { pipeline } from "node:stream/promises";
import type { Readable } from "node:stream";
import { JsonFile } from "../jsonFile.js";

// The bytes and records of the embedded object storage. Objects and parts are
// plain files; their records (size, ETag, content type, open multipart uploads)
// live in one JSON index next to them, so a restart finds everything again.

export const MIN_PART_BYTES = 5 * 1024 * 1024;
export const MAX_PART_NUMBER = 10000;

export interface ObjectRecord {
  bucket: string;
  key: string;
  size: number;
  etag: string; // quoted, as object storage answers it
  contentType: string;
  lastModified: string;
  blob: string;
}

export interface PartRecord {
  etag: string; // quoted
  size: number;
  lastModified: string;
}

export interface UploadRecord {
  id: string;
  bucket: string;
  key: string;
  contentType: string;
  initiated: string;
  parts: Record<string, PartRecord>;
}

interface Index {
  objects: Record<string, ObjectRecord>;
  uploads: Record<string, UploadRecord>;
}

export interface Received {
  file: string;
  size: number;
  md5: Buffer;
  sha256: string;
}

export class StorageError extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
    message: string,
  ) {
    super(message);
  }
}

const objectId = (bucket: string, key: string) => `${bucket}/${key}`;

export class ObjectStore {
  private readonly index: Index;
  private readonly indexFile: JsonFile<Index>;
  private readonly blobDir: string;
  private readonly partDir: string;
  private readonly tmpDir: string;

  constructor(root: string) {
    this.indexFile = new JsonFile<Index>(path.join(root, "index.json"));
    this.index = this.indexFile.read(() => ({ objects: {}, uploads: {} }));
    this.blobDir = path.join(root, "blobs");
    this.partDir = path.join(root, "parts");
    this.tmpDir = path.join(root, "tmp");
    for (const dir of [this.blobDir, this.partDir, this.tmpDir]) fs.mkdirSync(dir, { recursive: true });
    // Half-received bodies of a previous run are of no use to anyone.
    for (const leftover of fs.readdirSync(this.tmpDir)) fs.rmSync(path.join(this.tmpDir, leftover), { force: true });
  }

  private save(): void {
    this.indexFile.write(this.index);
  }

  // Streams a request body into a temporary file, hashing it on the way.
  async receive(body: Readable): Promise<Received> {
    const file = path.join(this.tmpDir, randomBytes(12).toString("hex"));
    const md5 = createHash("md5");
    const sha256 = createHash("sha256");
    let size = 0;
    body.on("data", (chunk: Buffer) => {
      size += chunk.length;
      md5.update(chunk);
      sha256.update(chunk);
    });
    try {
      await pipeline(body, fs.createWriteStream(file));
    } catch (error) {
      await fsp.rm(file, { force: true });
      throw error;
    }
    return { file, size, md5: md5.digest(), sha256: sha256.digest("hex") };
  }

  async discard(received: Received): Promise<void> {
    await fsp.rm(received.file, { force: true });
  }

  head(bucket: string, key: string): ObjectRecord | null {
    return this.index.objects[objectId(bucket, key)] ?? null;
  }

  blobPath(record: ObjectRecord): string {
    return path.join(this.blobDir, record.blob);
  }

  list(bucket: string, prefix: string): ObjectRecord[] {
    return Object.values(this.index.objects)
      .filter((record) => record.bucket === bucket && record.key.startsWith(prefix))
      .sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
  }

  async putObject(bucket: string, key: string, contentType: string, received: Received): Promise<ObjectRecord> {
    const blob = randomUUID();
    await fsp.rename(received.file, path.join(this.blobDir, blob));
    return this.store({
      bucket,
      key,
      size: received.size,
      etag: `"${received.md5.toString("hex")}"`,
      contentType,
      lastModified: new Date().toISOString(),
      blob,
    });
  }

  private async store(record: ObjectRecord): Promise<ObjectRecord> {
    const id = objectId(record.bucket, record.key);
    const previous = this.index.objects[id];
    this.index.objects[id] = record;
    this.save();
    if (previous) await fsp.rm(path.join(this.blobDir, previous.blob), { force: true });
    return record;
  }

  async deleteObject(bucket: string, key: string): Promise<void> {
    const id = objectId(bucket, key);
    const previous = this.index.objects[id];
    if (!previous) return;
    delete this.index.objects[id];
    this.save();
    await fsp.rm(path.join(this.blobDir, previous.blob), { force: true });
  }

  createUpload(bucket: string, key: string, contentType: string): UploadRecord {
    const upload: UploadRecord = {
      id: randomBytes(24).toString("base64url"),
      bucket,
      key,
      contentType,
      initiated: new Date().toISOString(),
      parts: {},
    };
    this.index.uploads[upload.id] = upload;
    this.save();
    return upload;
  }

  upload(bucket: string, key: string, uploadId: string): UploadRecord {
    const upload = this.index.uploads[uploadId];
    if (!upload || upload.bucket !== bucket || upload.key !== key) {
      throw new StorageError(
        404,
        "NoSuchUpload",
        "The specified upload does not exist. The upload ID may be invalid, or the upload may have been aborted or completed.",
      );
    }
    return upload;
  }

  async putPart(upload: UploadRecord, partNumber: number, received: Received): Promise<PartRecord> {
    // The upload may have been completed or aborted while the body arrived.
    if (this.index.uploads[upload.id] !== upload) {
      await this.discard(received);
      throw new StorageError(404, "NoSuchUpload", "The specified upload does not exist.");
    }
    const dir = path.join(this.partDir, upload.id);
    await fsp.mkdir(dir, { recursive: true });
    await fsp.rename(received.file, path.join(dir, String(partNumber)));
    const part: PartRecord = {
      etag: `"${received.md5.toString("hex")}"`,
      size: received.size,
      lastModified: new Date().toISOString(),
    };
    upload.parts[String(partNumber)] = part;
    this.save();
    return part;
  }

  async completeUpload(
    upload: UploadRecord,
    requested: Array<{ partNumber: number; etag: string }>,
  ): Promise<ObjectRecord> {
    if (requested.length === 0) {
      throw new StorageError(400, "MalformedXML", "The XML you provided did not list any part.");
    }
    const unquote = (etag: string) => etag.trim().replace(/^"/, "").replace(/"$/, "");
    const chosen: PartRecord[] = [];
    for (const [position, want] of requested.entries()) {
      const previous = requested[position - 1];
      if (previous && want.partNumber <= previous.partNumber) {
        throw new StorageError(400, "InvalidPartOrder", "The list of parts was not in ascending order.");
      }
      const part = upload.parts[String(want.partNumber)];
      if (!part || unquote(part.etag) !== unquote(want.etag)) {
        throw new StorageError(
          400,
          "InvalidPart",
          `Part ${want.partNumber} could not be found, or its ETag does not match the part's entity tag.`,
        );
      }
      chosen.push(part);
    }
    for (const [position, part] of chosen.entries()) {
      if (position < chosen.length - 1 && part.size < MIN_PART_BYTES) {
        throw new StorageError(
          400,
          "EntityTooSmall",
          `Your proposed upload is smaller than the minimum allowed size: part ${requested[position]!.partNumber} has ${part.size} bytes, parts but the last need at least ${MIN_PART_BYTES}.`,
        );
      }
    }
    // Take the upload off the books first, so that parts arriving from now on
    // are refused instead of being lost silently.
    delete this.index.uploads[upload.id];
    const blob = randomUUID();
    const target = path.join(this.blobDir, blob);
    const digests = createHash("md5");
    let size = 0;
    const out = fs.createWriteStream(target);
    try {
      for (const want of requested) {
        const part = upload.parts[String(want.partNumber)]!;
        digests.update(Buffer.from(unquote(part.etag), "hex"));
        size += part.size;
        await pipeline(fs.createReadStream(path.join(this.partDir, upload.id, String(want.partNumber))), out, {
          end: false,
        });
      }
      await new Promise<void>((resolve, reject) =>
        out.end((error?: Error | null) => (error ? reject(error) : resolve())),
      );
    } catch (error) {
      out.destroy();
      this.index.uploads[upload.id] = upload;
      await fsp.rm(target, { force: true });
      throw error;
    }
    const record = await this.store({
      bucket: upload.bucket,
      key: upload.key,
      size,
      etag: `"${digests.digest("hex")}-${requested.length}"`,
      contentType: upload.contentType,
      lastModified: new Date().toISOString(),
      blob,
    });
    await fsp.rm(path.join(this.partDir, upload.id), { recursive: true, force: true });
    return record;
  }

  async abortUpload(upload: UploadRecord): Promise<void> {
    delete this.index.uploads[upload.id];
    this.save();
    await fsp.rm(path.join(this.partDir, upload.id), { recursive: true, force: true });
  }

  openUploads(): UploadRecord[] {
    return Object.values(this.index.uploads);
  }
}
