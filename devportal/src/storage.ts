import {
  AbortMultipartUploadCommand,
  CompleteMultipartUploadCommand,
  CreateMultipartUploadCommand,
  DeleteObjectCommand,
  GetObjectCommand,
  HeadObjectCommand,
  PutObjectCommand,
  S3Client,
  S3ServiceException,
  UploadPartCommand,
} from "@aws-sdk/client-s3";
import { getSignedUrl } from "@aws-sdk/s3-request-presigner";

// The portal's view of object storage. It always talks S3 through the AWS SDK,
// whether to the embedded endpoint or to a real one named in the settings, so
// both run the same code and the embedded endpoint is exercised by a client
// that nobody here wrote.

export interface StorageClientOptions {
  endpoint: string;
  region: string;
  bucket: string;
  accessKeyId: string;
  secretAccessKey: string;
  forcePathStyle: boolean;
  presignExpiresSeconds: number;
}

export class StorageRefused extends Error {
  constructor(
    readonly code: string,
    message: string,
    readonly status: number,
  ) {
    super(message);
  }
}

async function refusals<T>(work: () => Promise<T>): Promise<T> {
  try {
    return await work();
  } catch (error) {
    if (error instanceof S3ServiceException) {
      throw new StorageRefused(error.name, error.message, error.$metadata.httpStatusCode ?? 500);
    }
    throw error;
  }
}

export class Storage {
  private readonly client: S3Client;

  constructor(private readonly options: StorageClientOptions) {
    this.client = new S3Client({
      endpoint: options.endpoint,
      region: options.region,
      forcePathStyle: options.forcePathStyle,
      credentials: { accessKeyId: options.accessKeyId, secretAccessKey: options.secretAccessKey },
      // Checksums only where S3 requires them: presigned addresses must not
      // carry checksum parameters that the app's plain PUT cannot satisfy.
      requestChecksumCalculation: "WHEN_REQUIRED",
      responseChecksumValidation: "WHEN_REQUIRED",
    });
  }

  get expiresSeconds(): number {
    return this.options.presignExpiresSeconds;
  }

  destroy(): void {
    this.client.destroy();
  }

  createMultipart(key: string, contentType: string): Promise<string> {
    return refusals(async () => {
      const answer = await this.client.send(
        new CreateMultipartUploadCommand({ Bucket: this.options.bucket, Key: key, ContentType: contentType }),
      );
      if (!answer.UploadId) throw new StorageRefused("NoUploadId", "Object storage answered without an upload id", 502);
      return answer.UploadId;
    });
  }

  presignPart(key: string, uploadId: string, partNumber: number): Promise<string> {
    return getSignedUrl(
      this.client,
      new UploadPartCommand({ Bucket: this.options.bucket, Key: key, UploadId: uploadId, PartNumber: partNumber }),
      { expiresIn: this.options.presignExpiresSeconds },
    );
  }

  completeMultipart(key: string, uploadId: string, parts: Array<{ partNumber: number; etag: string }>): Promise<void> {
    return refusals(async () => {
      await this.client.send(
        new CompleteMultipartUploadCommand({
          Bucket: this.options.bucket,
          Key: key,
          UploadId: uploadId,
          MultipartUpload: { Parts: parts.map((part) => ({ PartNumber: part.partNumber, ETag: `"${part.etag}"` })) },
        }),
      );
    });
  }

  abortMultipart(key: string, uploadId: string): Promise<void> {
    return refusals(async () => {
      try {
        await this.client.send(
          new AbortMultipartUploadCommand({ Bucket: this.options.bucket, Key: key, UploadId: uploadId }),
        );
      } catch (error) {
        // An upload that is already gone is as aborted as it can be.
        if (error instanceof S3ServiceException && error.name === "NoSuchUpload") return;
        throw error;
      }
    });
  }

  head(key: string): Promise<{ size: number; contentType: string } | null> {
    return refusals(async () => {
      try {
        const answer = await this.client.send(new HeadObjectCommand({ Bucket: this.options.bucket, Key: key }));
        return { size: answer.ContentLength ?? 0, contentType: answer.ContentType ?? "" };
      } catch (error) {
        if (error instanceof S3ServiceException && (error.name === "NotFound" || error.name === "NoSuchKey"))
          return null;
        throw error;
      }
    });
  }

  deleteObject(key: string): Promise<void> {
    return refusals(async () => {
      await this.client.send(new DeleteObjectCommand({ Bucket: this.options.bucket, Key: key }));
    });
  }

  presignGet(key: string): Promise<string> {
    return getSignedUrl(this.client, new GetObjectCommand({ Bucket: this.options.bucket, Key: key }), {
      expiresIn: this.options.presignExpiresSeconds,
    });
  }

  // An address that stays the same for a whole hour, so that a page which
  // lists the same image again and again can keep it in its cache. It is
  // signed at the start of the hour and lives an hour longer to make up.
  presignStableGet(key: string): Promise<string> {
    const hour = 3600 * 1000;
    return getSignedUrl(this.client, new GetObjectCommand({ Bucket: this.options.bucket, Key: key }), {
      signingDate: new Date(Math.floor(Date.now() / hour) * hour),
      expiresIn: Math.min(this.options.presignExpiresSeconds + 3600, 7 * 24 * 3600),
    });
  }

  presignPut(key: string, contentType: string): Promise<string> {
    return getSignedUrl(
      this.client,
      new PutObjectCommand({ Bucket: this.options.bucket, Key: key, ContentType: contentType }),
      // The content type is signed, so the object is stored as what it was
      // announced to be.
      { expiresIn: this.options.presignExpiresSeconds, signableHeaders: new Set(["content-type"]) },
    );
  }
}
