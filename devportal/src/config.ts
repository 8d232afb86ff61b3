import path from "node:path";
import { fileURLToPath } from "node:url";

// Every setting of the development portal comes from the environment, so that
// `make portal`, the end-to-end tests and a developer's shell can each point it
// somewhere else without a settings file. The README lists them all.

export interface StorageSettings {
  // Empty: the portal runs its own S3-compatible endpoint. Set: the portal
  // talks to that S3 endpoint instead and starts none of its own.
  externalEndpoint: string;
  // Port and host of the embedded endpoint (0 picks a free port).
  port: number;
  // Base address written into presigned addresses of the embedded endpoint;
  // empty means http://{host}:{port} once the endpoint listens.
  publicUrl: string;
  region: string;
  bucket: string;
  accessKeyId: string;
  secretAccessKey: string;
  forcePathStyle: boolean;
  presignExpiresSeconds: number;
}

export interface ReleaseSettings {
  productName: string;
  version: string;
  summary: string;
  releasedAt: string;
  // Null means the portal's own download page at {public base}/downloads;
  // a value set in the environment, even an empty one, is published as it is.
  downloadPageUrl: string | null;
}

export interface PortalConfig {
  host: string;
  port: number;
  // Address under which the API is reached from outside; empty means
  // http://{host}:{port} once the server listens.
  publicBaseUrl: string;
  dataDir: string;
  producer: { email: string; password: string; fullName: string };
  tokenTtlSeconds: number;
  corsOrigins: string[];
  faultsEnabled: boolean;
  adminSecret: string;
  storage: StorageSettings;
  release: ReleaseSettings;
  // Fixed clock for tests; production code always uses the real one.
  now?: () => number;
}

export const DEFAULTS = {
  host: "127.0.0.1",
  port: 5002,
  s3Port: 5003,
  producerEmail: "producer@zorv.test",
  producerPassword: "zorv-dev-password",
  producerName: "Demo Producer",
  tokenTtlSeconds: 7 * 24 * 3600,
  corsOrigins: ["zorv://localhost", "http://127.0.0.1:*", "http://localhost:*"],
  adminSecret: "zorv-dev-admin-secret",
  bucket: "zorv-dev",
  region: "us-east-1",
  accessKeyId: "ZORVDEVACCESSKEY",
  secretAccessKey: "zorv-dev-secret-access-key",
  presignExpiresSeconds: 3600,
  productName: "ZORV Transfer",
  releaseVersion: "0.1.0",
  releaseSummary: "First release of the desktop uploader.",
  releasedAt: "2026-01-01T00:00:00.000Z",
} as const;

const here = path.dirname(fileURLToPath(import.meta.url));
export const PACKAGE_DIR = path.resolve(here, "..");

function integer(value: string | undefined, fallback: number, name: string): number {
  if (value === undefined || value.trim() === "") return fallback;
  const parsed = Number(value);
  if (!Number.isInteger(parsed) || parsed < 0) {
    throw new Error(`${name} must be a whole number, got "${value}"`);
  }
  return parsed;
}

function flag(value: string | undefined, fallback: boolean): boolean {
  if (value === undefined || value.trim() === "") return fallback;
  return ["1", "true", "yes", "on"].includes(value.trim().toLowerCase());
}

function text(value: string | undefined, fallback: string): string {
  return value === undefined || value.trim() === "" ? fallback : value.trim();
}

export function loadConfig(env: NodeJS.ProcessEnv = process.env): PortalConfig {
  const port = integer(env.PORT, DEFAULTS.port, "PORT");
  return {
    host: text(env.HOST, DEFAULTS.host),
    port,
    publicBaseUrl: text(env.PUBLIC_BASE_URL, ""),
    dataDir: path.resolve(text(env.DEVPORTAL_DATA_DIR, path.join(PACKAGE_DIR, "data"))),
    producer: {
      email: text(env.ZORV_DEV_PRODUCER_EMAIL, DEFAULTS.producerEmail).toLowerCase(),
      password: env.ZORV_DEV_PRODUCER_PASSWORD || DEFAULTS.producerPassword,
      fullName: text(env.ZORV_DEV_PRODUCER_NAME, DEFAULTS.producerName),
    },
    tokenTtlSeconds: integer(env.ZORV_DEV_TOKEN_TTL_SECONDS, DEFAULTS.tokenTtlSeconds, "ZORV_DEV_TOKEN_TTL_SECONDS"),
    corsOrigins: text(env.CORS_ORIGINS, DEFAULTS.corsOrigins.join(","))
      .split(",")
      .map((origin) => origin.trim())
      .filter(Boolean),
    faultsEnabled: flag(env.ZORV_DEV_FAULTS, false),
    adminSecret: text(env.ZORV_DEV_ADMIN_SECRET, DEFAULTS.adminSecret),
    storage: {
      externalEndpoint: text(env.S3_ENDPOINT, ""),
      port: integer(env.S3_PORT, DEFAULTS.s3Port, "S3_PORT"),
      publicUrl: text(env.S3_PUBLIC_URL, ""),
      region: text(env.S3_REGION, DEFAULTS.region),
      bucket: text(env.S3_BUCKET, DEFAULTS.bucket),
      accessKeyId: text(env.S3_ACCESS_KEY_ID, DEFAULTS.accessKeyId),
      secretAccessKey: env.S3_SECRET_ACCESS_KEY || DEFAULTS.secretAccessKey,
      forcePathStyle: flag(env.S3_FORCE_PATH_STYLE, true),
      presignExpiresSeconds: integer(
        env.S3_PRESIGN_EXPIRES_SECONDS,
        DEFAULTS.presignExpiresSeconds,
        "S3_PRESIGN_EXPIRES_SECONDS",
      ),
    },
    release: {
      productName: text(env.ZORV_DEV_PRODUCT_NAME, DEFAULTS.productName),
      version: text(env.ZORV_DEV_RELEASE_VERSION, DEFAULTS.releaseVersion),
      summary: text(env.ZORV_DEV_RELEASE_SUMMARY, DEFAULTS.releaseSummary),
      releasedAt: text(env.ZORV_DEV_RELEASED_AT, DEFAULTS.releasedAt),
      downloadPageUrl: env.ZORV_DEV_DOWNLOAD_PAGE_URL === undefined ? null : env.ZORV_DEV_DOWNLOAD_PAGE_URL.trim(),
    },
  };
}

// A CORS pattern is an exact origin or one whose port is "*".
export function originAllowed(origin: string, patterns: readonly string[]): boolean {
  return patterns.some((pattern) => {
    if (pattern === "*") return true;
    if (pattern.endsWith(":*")) {
      const base = pattern.slice(0, -2);
      return origin === base || new RegExp(`^${escapeRegExp(base)}:\\d{1,5}$`).test(origin);
    }
    return origin === pattern;
  });
}

function escapeRegExp(value: string): string {
  return value.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}
