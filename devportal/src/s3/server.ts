import fs from "node:fs";
import http from "node:http";
import type { AddressInfo } from "node:net";
import type { Faults } from "../faults.js";
import { MAX_PART_NUMBER, ObjectStore, StorageError, type ObjectRecord, type Received } from "./objectStore.js";
import { SigV4Verifier, type Credentials } from "./sigv4.js";

// The embedded S3-compatible endpoint: path-style addressing
// (http://host:port/{bucket}/{key}), one bucket, every request signed with
// Signature Version 4 by the portal's own key, either in the Authorization
// header or as a presigned address. It speaks enough of the S3 protocol for
// the app's presigned part and poster uploads, for playback with byte ranges,
// for the portal's own S3 client and for ordinary S3 command-line tools.

export interface EmbeddedS3Options {
  dataDir: string;
  host: string;
  port: number;
  bucket: string;
  region: string;
  credentials: Credentials;
  faults: Faults;
  now?: () => number;
  log?: (message: string) => void;
}

const MAX_SINGLE_PUT_BYTES = 5 * 1024 * 1024 * 1024;
// The largest refused body still read to its end before the refusal is sent:
// a whole part as the app sends it, and some.
const MAX_DRAINED_BYTES = 80 * 1024 * 1024;

function xmlEscape(value: string): string {
  return value.replace(
    /[<>&'"]/g,
    (c) => ({ "<": "&lt;", ">": "&gt;", "&": "&amp;", "'": "&apos;", '"': "&quot;" })[c]!,
  );
}

function xml(root: string, body: string): string {
  return `<?xml version="1.0" encoding="UTF-8"?>\n<${root} xmlns="http://s3.amazonaws.com/doc/2006-03-01/">${body}</${root}>`;
}

function parseQuery(search: string): Array<[string, string]> {
  if (!search) return [];
  return search
    .split("&")
    .filter(Boolean)
    .map((pair) => {
      const at = pair.indexOf("=");
      const name = at < 0 ? pair : pair.slice(0, at);
      const value = at < 0 ? "" : pair.slice(at + 1);
      return [decodeURIComponent(name), decodeURIComponent(value)];
    });
}

// Parses the CompleteMultipartUpload body. The document is small and flat, so
// reading the Part elements is all that is needed.
export function parseCompleteBody(text: string): Array<{ partNumber: number; etag: string }> {
  if (!/<CompleteMultipartUpload[\s>]/.test(text))
    throw new StorageError(400, "MalformedXML", "The XML you provided was not well-formed.");
  const parts: Array<{ partNumber: number; etag: string }> = [];
  for (const match of text.matchAll(/<Part(?:\s[^>]*)?>([\s\S]*?)<\/Part>/g)) {
    const inner = match[1]!;
    const number = /<PartNumber>\s*(\d+)\s*<\/PartNumber>/.exec(inner)?.[1];
    const etag = /<ETag>([\s\S]*?)<\/ETag>/.exec(inner)?.[1];
    if (number === undefined || etag === undefined) {
      throw new StorageError(400, "MalformedXML", "Every Part needs a PartNumber and an ETag.");
    }
    const unescaped = etag
      .replace(/&quot;/g, '"')
      .replace(/&amp;/g, "&")
      .replace(/&#34;/g, '"');
    parts.push({ partNumber: Number(number), etag: unescaped });
  }
  return parts;
}

// Parses a single "bytes=" range against an object of the given size. Null
// means the whole object; "invalid" means the range cannot be satisfied.
export function parseRange(value: string | undefined, size: number): { start: number; end: number } | null | "invalid" {
  if (!value) return null;
  const match = /^bytes=(\d*)-(\d*)$/.exec(value.trim());
  // Several ranges or another unit: object storage then sends the whole object.
  if (!match) return null;
  const [, first, last] = match as unknown as [string, string, string];
  if (first === "" && last === "") return null;
  if (first === "") {
    const suffix = Number(last);
    if (suffix === 0 || size === 0) return "invalid";
    return { start: Math.max(0, size - suffix), end: size - 1 };
  }
  const start = Number(first);
  if (start >= size) return "invalid";
  const end = last === "" ? size - 1 : Math.min(Number(last), size - 1);
  if (end < start) return null;
  return { start, end };
}

export class EmbeddedS3 {
  readonly store: ObjectStore;
  private readonly verifier: SigV4Verifier;
  private readonly server: http.Server;

  constructor(private readonly options: EmbeddedS3Options) {
    this.store = new ObjectStore(options.dataDir);
    this.verifier = new SigV4Verifier(options.credentials, options.region, options.now);
    this.server = http.createServer((req, res) => {
      this.handle(req, res).catch((error: unknown) => {
        options.log?.(`object storage: ${(error as Error).stack ?? String(error)}`);
        if (!res.headersSent)
          void this.sendError(req, res, new StorageError(500, "InternalError", "We encountered an internal error."));
        else res.destroy();
      });
    });
    // A part of up to 64 MiB on a slow line may take longer than Node's
    // default limit for a whole request.
    this.server.requestTimeout = 0;
  }

  async listen(): Promise<number> {
    await new Promise<void>((resolve, reject) => {
      this.server.once("error", reject);
      this.server.listen(this.options.port, this.options.host, () => resolve());
    });
    return (this.server.address() as AddressInfo).port;
  }

  async close(): Promise<void> {
    this.server.closeAllConnections();
    await new Promise<void>((resolve) => this.server.close(() => resolve()));
  }

  // Refusals are answered after the request body has been read, up to a
  // bound, so that the client sees the answer instead of a connection reset
  // in the middle of its upload. A larger body is not waited for: the answer
  // goes out at once and the connection is closed.
  private async sendError(
    req: http.IncomingMessage,
    res: http.ServerResponse,
    error: StorageError,
    extra: Record<string, string> = {},
  ): Promise<void> {
    const body = xml(
      "Error",
      `<Code>${error.code}</Code><Message>${xmlEscape(error.message)}</Message><Resource>${xmlEscape(req.url?.split("?")[0] ?? "")}</Resource><RequestId>${Date.now().toString(16)}</RequestId>`,
    ).replace(' xmlns="http://s3.amazonaws.com/doc/2006-03-01/"', "");
    if (!req.complete && !req.destroyed) {
      const declared = Number(req.headers["content-length"] ?? (req.headers["transfer-encoding"] ? NaN : 0));
      if (Number.isFinite(declared) && declared <= MAX_DRAINED_BYTES) {
        await new Promise<void>((resolve) => {
          req.once("end", resolve);
          req.once("error", resolve);
          req.once("close", resolve);
          req.resume();
        });
      } else {
        res.setHeader("Connection", "close");
      }
    }
    if (res.destroyed) return;
    res.writeHead(error.status, { "Content-Type": "application/xml", ...extra });
    res.end(req.method === "HEAD" ? undefined : body);
  }

  private async handle(req: http.IncomingMessage, res: http.ServerResponse): Promise<void> {
    await this.options.faults.delay("s3");
    const url = req.url ?? "/";
    const at = url.indexOf("?");
    const rawPath = at < 0 ? url : url.slice(0, at);
    let query: Array<[string, string]>;
    let segments: string[];
    try {
      query = parseQuery(at < 0 ? "" : url.slice(at + 1));
      segments = rawPath.split("/").slice(1).map(decodeURIComponent);
    } catch {
      return this.sendError(req, res, new StorageError(400, "InvalidURI", "Couldn't parse the specified URI."));
    }
    if (req.method === "OPTIONS") return this.preflight(req, res);
    res.setHeader("Access-Control-Allow-Origin", "*");
    res.setHeader("Access-Control-Expose-Headers", "ETag, Content-Range, Content-Length, Accept-Ranges");

    const auth = await this.verifier.verify({ method: req.method ?? "GET", rawPath, query, headers: req.headers });
    if (!auth.ok) return this.sendError(req, res, new StorageError(auth.status, auth.code, auth.message));

    const bucket = segments[0] ?? "";
    const key = segments.slice(1).join("/");
    const has = (name: string) => query.some(([k]) => k === name);
    const get = (name: string) => query.find(([k]) => k === name)?.[1];

    try {
      if (bucket === "") return this.listBuckets(res);
      if (bucket !== this.options.bucket)
        throw new StorageError(404, "NoSuchBucket", "The specified bucket does not exist.");
      if (key === "") return await this.bucketOperation(req, res, has, get);
      switch (req.method) {
        case "PUT":
          if (has("uploadId") || has("partNumber")) return await this.uploadPart(req, res, key, get, auth.payloadHash);
          if (req.headers["x-amz-copy-source"])
            throw new StorageError(501, "NotImplemented", "Copying objects is not supported.");
          return await this.putObject(req, res, key, auth.payloadHash);
        case "POST":
          if (has("uploads")) return this.createUpload(req, res, key);
          if (has("uploadId")) return await this.completeUpload(req, res, key, get("uploadId")!);
          throw new StorageError(405, "MethodNotAllowed", "The specified method is not allowed against this resource.");
        case "DELETE":
          if (has("uploadId")) {
            await this.store.abortUpload(this.store.upload(bucket, key, get("uploadId")!));
          } else {
            await this.store.deleteObject(bucket, key);
          }
          res.writeHead(204).end();
          return;
        case "GET":
        case "HEAD":
          return await this.getObject(req, res, key, get);
        default:
          throw new StorageError(405, "MethodNotAllowed", "The specified method is not allowed against this resource.");
      }
    } catch (error) {
      if (error instanceof StorageError) return this.sendError(req, res, error);
      throw error;
    }
  }

  private preflight(req: http.IncomingMessage, res: http.ServerResponse): void {
    res.writeHead(200, {
      "Access-Control-Allow-Origin": "*",
      "Access-Control-Allow-Methods": "GET, HEAD, PUT",
      "Access-Control-Allow-Headers": req.headers["access-control-request-headers"] ?? "*",
      "Access-Control-Expose-Headers": "ETag, Content-Range, Content-Length, Accept-Ranges",
      "Access-Control-Max-Age": "600",
    });
    res.end();
  }

  private listBuckets(res: http.ServerResponse): void {
    res.writeHead(200, { "Content-Type": "application/xml" });
    res.end(
      xml(
        "ListAllMyBucketsResult",
        `<Owner><ID>zorv-dev</ID><DisplayName>zorv-dev</DisplayName></Owner><Buckets><Bucket><Name>${xmlEscape(this.options.bucket)}</Name><CreationDate>2026-01-01T00:00:00.000Z</CreationDate></Bucket></Buckets>`,
      ),
    );
  }

  private async bucketOperation(
    req: http.IncomingMessage,
    res: http.ServerResponse,
    has: (name: string) => boolean,
    get: (name: string) => string | undefined,
  ): Promise<void> {
    req.resume();
    if (req.method === "HEAD" || req.method === "PUT") {
      res.writeHead(200, { "x-amz-bucket-region": this.options.region }).end();
      return;
    }
    if (req.method !== "GET")
      throw new StorageError(405, "MethodNotAllowed", "The specified method is not allowed against this resource.");
    res.setHeader("Content-Type", "application/xml");
    if (has("location")) {
      res.end(xml("LocationConstraint", this.options.region === "us-east-1" ? "" : xmlEscape(this.options.region)));
      return;
    }
    const prefix = get("prefix") ?? "";
    const maxKeys = Math.min(1000, Math.max(0, Number(get("max-keys") ?? 1000) || 0));
    const after = get("continuation-token") ?? get("start-after") ?? get("marker") ?? "";
    const all = this.store.list(this.options.bucket, prefix).filter((record) => record.key > after);
    const page = all.slice(0, maxKeys);
    const truncated = all.length > page.length;
    const contents = page
      .map(
        (record) =>
          `<Contents><Key>${xmlEscape(record.key)}</Key><LastModified>${record.lastModified}</LastModified><ETag>${xmlEscape(record.etag)}</ETag><Size>${record.size}</Size><StorageClass>STANDARD</StorageClass></Contents>`,
      )
      .join("");
    const last = page.at(-1)?.key ?? "";
    const v2 = get("list-type") === "2";
    const paging = v2
      ? `<KeyCount>${page.length}</KeyCount>${truncated ? `<NextContinuationToken>${xmlEscape(last)}</NextContinuationToken>` : ""}`
      : truncated
        ? `<NextMarker>${xmlEscape(last)}</NextMarker>`
        : "";
    res.end(
      xml(
        "ListBucketResult",
        `<Name>${xmlEscape(this.options.bucket)}</Name><Prefix>${xmlEscape(prefix)}</Prefix><MaxKeys>${maxKeys}</MaxKeys><IsTruncated>${truncated}</IsTruncated>${paging}${contents}`,
      ),
    );
  }

  // Reads the body and checks it against what the client declared: the
  // signed SHA-256 of the payload and the optional Content-MD5.
  private async receiveChecked(req: http.IncomingMessage, payloadHash: string): Promise<Received> {
    if (req.headers["content-encoding"]?.includes("aws-chunked") || payloadHash.startsWith("STREAMING-")) {
      throw new StorageError(
        501,
        "NotImplemented",
        "Chunked payload signing is not supported; send the payload in one piece.",
      );
    }
    const declared = req.headers["content-length"];
    if (declared === undefined)
      throw new StorageError(411, "MissingContentLength", "You must provide the Content-Length HTTP header.");
    if (Number(declared) > MAX_SINGLE_PUT_BYTES) {
      throw new StorageError(400, "EntityTooLarge", "Your proposed upload exceeds the maximum allowed size.");
    }
    let received: Received;
    try {
      received = await this.store.receive(req);
    } catch {
      // The client went away in the middle of its body.
      throw new StorageError(400, "IncompleteBody", "The request body ended before its Content-Length.");
    }
    if (received.size !== Number(declared)) {
      await this.store.discard(received);
      throw new StorageError(
        400,
        "IncompleteBody",
        "You did not provide the number of bytes specified by the Content-Length HTTP header.",
      );
    }
    if (/^[0-9a-f]{64}$/.test(payloadHash) && payloadHash !== received.sha256) {
      await this.store.discard(received);
      throw new StorageError(
        400,
        "XAmzContentSHA256Mismatch",
        "The provided 'x-amz-content-sha256' header does not match what was computed.",
      );
    }
    const md5 = req.headers["content-md5"];
    if (md5 !== undefined && md5 !== received.md5.toString("base64")) {
      await this.store.discard(received);
      throw new StorageError(400, "BadDigest", "The Content-MD5 you specified did not match what we received.");
    }
    return received;
  }

  private async putObject(
    req: http.IncomingMessage,
    res: http.ServerResponse,
    key: string,
    payloadHash: string,
  ): Promise<void> {
    const received = await this.receiveChecked(req, payloadHash);
    const contentType = req.headers["content-type"] ?? "binary/octet-stream";
    const record = await this.store.putObject(this.options.bucket, key, contentType, received);
    res.writeHead(200, { ETag: record.etag }).end();
  }

  private async uploadPart(
    req: http.IncomingMessage,
    res: http.ServerResponse,
    key: string,
    get: (name: string) => string | undefined,
    payloadHash: string,
  ): Promise<void> {
    const partNumber = Number(get("partNumber"));
    const uploadId = get("uploadId");
    if (!uploadId || !Number.isInteger(partNumber) || partNumber < 1 || partNumber > MAX_PART_NUMBER) {
      throw new StorageError(400, "InvalidArgument", "Part number must be an integer between 1 and 10000, inclusive.");
    }
    const upload = this.store.upload(this.options.bucket, key, uploadId);
    const fault = this.options.faults.takePartPut();
    if (fault?.mode === "drop") {
      req.socket.destroy();
      return;
    }
    if (fault)
      throw new StorageError(
        fault.status,
        fault.status >= 500 ? "InternalError" : "InjectedFault",
        "Injected failure of a part upload.",
      );
    const received = await this.receiveChecked(req, payloadHash);
    const part = await this.store.putPart(upload, partNumber, received);
    res.writeHead(200, { ETag: part.etag }).end();
  }

  private createUpload(req: http.IncomingMessage, res: http.ServerResponse, key: string): void {
    req.resume();
    const upload = this.store.createUpload(
      this.options.bucket,
      key,
      req.headers["content-type"] ?? "binary/octet-stream",
    );
    res.writeHead(200, { "Content-Type": "application/xml" });
    res.end(
      xml(
        "InitiateMultipartUploadResult",
        `<Bucket>${xmlEscape(this.options.bucket)}</Bucket><Key>${xmlEscape(key)}</Key><UploadId>${upload.id}</UploadId>`,
      ),
    );
  }

  private async completeUpload(
    req: http.IncomingMessage,
    res: http.ServerResponse,
    key: string,
    uploadId: string,
  ): Promise<void> {
    const upload = this.store.upload(this.options.bucket, key, uploadId);
    const chunks: Buffer[] = [];
    let size = 0;
    for await (const chunk of req) {
      size += (chunk as Buffer).length;
      if (size > 2 * 1024 * 1024) throw new StorageError(400, "MaxMessageLengthExceeded", "Your request was too big.");
      chunks.push(chunk as Buffer);
    }
    const record = await this.store.completeUpload(upload, parseCompleteBody(Buffer.concat(chunks).toString("utf8")));
    res.writeHead(200, { "Content-Type": "application/xml" });
    res.end(
      xml(
        "CompleteMultipartUploadResult",
        `<Location>/${xmlEscape(this.options.bucket)}/${xmlEscape(key)}</Location><Bucket>${xmlEscape(this.options.bucket)}</Bucket><Key>${xmlEscape(key)}</Key><ETag>${xmlEscape(record.etag)}</ETag>`,
      ),
    );
  }

  private async getObject(
    req: http.IncomingMessage,
    res: http.ServerResponse,
    key: string,
    get: (name: string) => string | undefined,
  ): Promise<void> {
    req.resume();
    const record: ObjectRecord | null = this.store.head(this.options.bucket, key);
    if (!record) throw new StorageError(404, "NoSuchKey", "The specified key does not exist.");
    const headers: Record<string, string | number> = {
      "Content-Type": get("response-content-type") ?? record.contentType,
      ETag: record.etag,
      "Last-Modified": new Date(record.lastModified).toUTCString(),
      "Accept-Ranges": "bytes",
    };
    const disposition = get("response-content-disposition");
    if (disposition) headers["Content-Disposition"] = disposition;
    const range = parseRange(req.headers.range, record.size);
    if (range === "invalid") {
      return this.sendError(req, res, new StorageError(416, "InvalidRange", "The requested range is not satisfiable"), {
        "Content-Range": `bytes */${record.size}`,
      });
    }
    let status = 200;
    let start = 0;
    let end = record.size - 1;
    if (range) {
      status = 206;
      ({ start, end } = range);
      headers["Content-Range"] = `bytes ${start}-${end}/${record.size}`;
    }
    headers["Content-Length"] = record.size === 0 ? 0 : end - start + 1;
    res.writeHead(status, headers);
    if (req.method === "HEAD" || record.size === 0) {
      res.end();
      return;
    }
    const stream = fs.createReadStream(this.store.blobPath(record), { start, end });
    stream.on("error", () => res.destroy());
    stream.pipe(res);
  }
}
