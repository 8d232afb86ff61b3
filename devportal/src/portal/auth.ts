import { createHash, randomBytes, randomUUID, scrypt, scryptSync, timingSafeEqual } from "node:crypto";
import { promisify } from "node:util";
import type { ProducerRecord, Records, TokenRecord } from "./records.js";

// Producer accounts and bearer tokens. Passwords are kept as scrypt hashes;
// tokens are 32 random bytes, stored only as their SHA-256, and can be revoked
// or expired one by one.

const scryptAsync = promisify(scrypt) as (
  password: string,
  salt: Buffer,
  length: number,
  options: object,
) => Promise<Buffer>;
const SCRYPT = { N: 16384, r: 8, p: 1 };
const KEY_LENGTH = 64;

export function hashPassword(password: string): string {
  const salt = randomBytes(16);
  const key = scryptSync(password, salt, KEY_LENGTH, SCRYPT);
  return `scrypt$${SCRYPT.N}$${SCRYPT.r}$${SCRYPT.p}$${salt.toString("base64")}$${key.toString("base64")}`;
}

export async function verifyPassword(password: string, stored: string): Promise<boolean> {
  const [scheme, n, r, p, salt, key] = stored.split("$");
  if (scheme !== "scrypt" || !salt || !key) return false;
  const expected = Buffer.from(key, "base64");
  const actual = await scryptAsync(password, Buffer.from(salt, "base64"), expected.length, {
    N: Number(n),
    r: Number(r),
    p: Number(p),
  });
  return timingSafeEqual(actual, expected);
}

export const tokenHash = (token: string) => createHash("sha256").update(token).digest("hex");

export type TokenCheck = { ok: true; producer: ProducerRecord; token: TokenRecord } | { ok: false; msg: string };

export class Accounts {
  constructor(
    private readonly records: Records,
    private readonly tokenTtlSeconds: number,
    private readonly now: () => number,
  ) {}

  private get state() {
    return this.records.state;
  }

  byEmail(email: string): ProducerRecord | undefined {
    const wanted = email.trim().toLowerCase();
    return this.state.producers.find((producer) => producer.email === wanted);
  }

  byId(id: string): ProducerRecord | undefined {
    return this.state.producers.find((producer) => producer.id === id);
  }

  // Creates the producer, or brings an existing one in line with the given
  // password and name, so that the settings always describe a working account.
  async ensureProducer(email: string, password: string, fullName: string): Promise<ProducerRecord> {
    const existing = this.byEmail(email);
    if (existing) {
      let changed = false;
      if (!(await verifyPassword(password, existing.passwordHash))) {
        existing.passwordHash = hashPassword(password);
        changed = true;
      }
      if (existing.fullName !== fullName) {
        existing.fullName = fullName;
        changed = true;
      }
      if (changed) this.records.save();
      return existing;
    }
    const producer: ProducerRecord = {
      id: randomUUID(),
      email: email.trim().toLowerCase(),
      fullName,
      passwordHash: hashPassword(password),
      createdAt: new Date(this.now()).toISOString(),
    };
    this.state.producers.push(producer);
    this.records.save();
    return producer;
  }

  async login(email: string, password: string): Promise<{ token: string; producer: ProducerRecord } | null> {
    const producer = this.byEmail(email);
    if (!producer || !(await verifyPassword(password, producer.passwordHash))) return null;
    const token = randomBytes(32).toString("base64url");
    const now = this.now();
    this.state.tokens.push({
      hash: tokenHash(token),
      producerId: producer.id,
      createdAt: new Date(now).toISOString(),
      expiresAt: new Date(now + this.tokenTtlSeconds * 1000).toISOString(),
      revokedAt: null,
    });
    // Tokens that can no longer be used are dropped as new ones are made.
    this.state.tokens = this.state.tokens.filter(
      (record) => record.revokedAt === null && Date.parse(record.expiresAt) > now,
    );
    this.records.save();
    return { token, producer };
  }

  check(token: string | undefined | null): TokenCheck {
    if (!token) return { ok: false, msg: "Missing bearer token" };
    const record = this.state.tokens.find((candidate) => candidate.hash === tokenHash(token));
    if (!record || record.revokedAt !== null) return { ok: false, msg: "Invalid or revoked token" };
    if (Date.parse(record.expiresAt) <= this.now()) return { ok: false, msg: "Session expired, please sign in again" };
    const producer = this.byId(record.producerId);
    if (!producer) return { ok: false, msg: "Invalid or revoked token" };
    return { ok: true, producer, token: record };
  }

  revoke(token: string): boolean {
    const record = this.state.tokens.find((candidate) => candidate.hash === tokenHash(token));
    if (!record || record.revokedAt !== null) return false;
    record.revokedAt = new Date(this.now()).toISOString();
    this.records.save();
    return true;
  }

  expire(token: string): boolean {
    const record = this.state.tokens.find((candidate) => candidate.hash === tokenHash(token));
    if (!record) return false;
    record.expiresAt = new Date(this.now() - 1000).toISOString();
    this.records.save();
    return true;
  }
}

export function publicProducer(producer: ProducerRecord) {
  return { id: producer.id, email: producer.email, fullName: producer.fullName, createdAt: producer.createdAt };
}
