import { timingSafeEqual } from "node:crypto";
import { Hash } from "@smithy/hash-node";
import { SignatureV4 } from "@smithy/signature-v4";
import type { HttpRequest, QueryParameterBag, SourceData } from "@smithy/types";

// Checks AWS Signature Version 4 on requests to the embedded object storage:
// presigned addresses (the signature in the query) and requests signed in the
// Authorization header. The signature is recomputed with the same library that
// signs on the client side, from exactly the parts of the request that the
// client declared as signed, and compared in constant time.

export interface Credentials {
  accessKeyId: string;
  secretAccessKey: string;
}

export interface SignedRequest {
  method: string;
  // The path as it came over the wire, still percent-encoded: object storage
  // signs the encoded path as is, without a second round of encoding.
  rawPath: string;
  // Decoded query parameters in their order of appearance.
  query: Array<[string, string]>;
  headers: Record<string, string | string[] | undefined>;
}

export type AuthOutcome =
  | { ok: true; kind: "presigned" | "header"; payloadHash: string }
  | { ok: false; status: number; code: string; message: string };

// Clock skew tolerated on header-signed requests, as object storage does.
const MAX_SKEW_MS = 15 * 60 * 1000;
const MAX_PRESIGN_SECONDS = 7 * 24 * 3600;

class Sha256 extends Hash {
  constructor(secret?: SourceData) {
    super("sha256", secret);
  }
}

function deny(code: string, message: string, status = 403): AuthOutcome {
  return { ok: false, status, code, message };
}

function parseAmzDate(value: string | undefined): Date | null {
  const match = /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/.exec(value ?? "");
  if (!match) return null;
  const [, y, mo, d, h, mi, s] = match.map(Number) as number[];
  return new Date(Date.UTC(y!, mo! - 1, d!, h!, mi!, s!));
}

function header(headers: SignedRequest["headers"], name: string): string | undefined {
  const value = headers[name];
  return Array.isArray(value) ? value.join(",") : value;
}

function sameText(a: string, b: string): boolean {
  const left = Buffer.from(a);
  const right = Buffer.from(b);
  return left.length === right.length && timingSafeEqual(left, right);
}

function queryBag(query: Array<[string, string]>, skip: (name: string) => boolean): QueryParameterBag {
  const bag: QueryParameterBag = {};
  for (const [name, value] of query) {
    if (skip(name)) continue;
    const existing = bag[name];
    if (existing === undefined || existing === null) bag[name] = value;
    else bag[name] = Array.isArray(existing) ? [...existing, value] : [existing, value];
  }
  return bag;
}

function signedHeaderBag(
  request: SignedRequest,
  names: string[],
): { headers: Record<string, string>; missing: string | null } {
  const headers: Record<string, string> = {};
  for (const name of names) {
    const value = header(request.headers, name);
    if (value === undefined) return { headers, missing: name };
    headers[name] = value;
  }
  return { headers, missing: null };
}

interface Scope {
  accessKeyId: string;
  date: string;
  region: string;
  service: string;
}

function parseCredential(value: string): Scope | null {
  const parts = value.split("/");
  if (parts.length !== 5 || parts[4] !== "aws4_request") return null;
  const [accessKeyId, date, region, service] = parts as [string, string, string, string];
  return { accessKeyId, date, region, service };
}

export class SigV4Verifier {
  private readonly signer: SignatureV4;

  constructor(
    private readonly credentials: Credentials,
    private readonly region: string,
    private readonly now: () => number = Date.now,
  ) {
    this.signer = new SignatureV4({
      credentials,
      region,
      service: "s3",
      sha256: Sha256,
      uriEscapePath: false,
      applyChecksum: false,
    });
  }

  async verify(request: SignedRequest): Promise<AuthOutcome> {
    const hasQuerySignature = request.query.some(([name]) => name === "X-Amz-Signature");
    if (hasQuerySignature) return this.verifyPresigned(request);
    if (header(request.headers, "authorization") !== undefined) return this.verifyHeader(request);
    return deny("AccessDenied", "Anonymous access is not allowed; sign the request with AWS Signature Version 4.");
  }

  private checkScope(scope: Scope | null, longDate: Date): AuthOutcome | null {
    if (!scope) return deny("AuthorizationQueryParametersError", "The credential is malformed.", 400);
    if (scope.accessKeyId !== this.credentials.accessKeyId) {
      return deny("InvalidAccessKeyId", "The access key id you provided does not exist in our records.");
    }
    if (scope.service !== "s3") return deny("SignatureDoesNotMatch", "The credential names another service.");
    if (scope.region !== this.region) {
      return deny(
        "AuthorizationHeaderMalformed",
        `The region '${scope.region}' is wrong; expecting '${this.region}'.`,
        400,
      );
    }
    const shortDate = longDate.toISOString().slice(0, 10).replaceAll("-", "");
    if (scope.date !== shortDate)
      return deny("SignatureDoesNotMatch", "The credential date does not match the request date.");
    return null;
  }

  private async verifyPresigned(request: SignedRequest): Promise<AuthOutcome> {
    const param = (name: string) => request.query.find(([key]) => key === name)?.[1];
    if (param("X-Amz-Algorithm") !== "AWS4-HMAC-SHA256") {
      return deny("AuthorizationQueryParametersError", "X-Amz-Algorithm must be AWS4-HMAC-SHA256.", 400);
    }
    if (param("X-Amz-Security-Token") !== undefined) {
      return deny("InvalidToken", "The provided token is malformed or otherwise invalid.", 400);
    }
    const signingDate = parseAmzDate(param("X-Amz-Date"));
    const expiresText = param("X-Amz-Expires") ?? "";
    const expires = /^\d+$/.test(expiresText) ? Number(expiresText) : NaN;
    const signedHeaders = (param("X-Amz-SignedHeaders") ?? "").split(";").filter(Boolean);
    const signature = param("X-Amz-Signature") ?? "";
    if (!signingDate || !Number.isInteger(expires) || signedHeaders.length === 0) {
      return deny(
        "AuthorizationQueryParametersError",
        "Query-string authentication requires X-Amz-Date, X-Amz-Expires and X-Amz-SignedHeaders.",
        400,
      );
    }
    if (expires < 1 || expires > MAX_PRESIGN_SECONDS) {
      return deny("AuthorizationQueryParametersError", "X-Amz-Expires must be between 1 and 604800 seconds.", 400);
    }
    const scopeProblem = this.checkScope(parseCredential(param("X-Amz-Credential") ?? ""), signingDate);
    if (scopeProblem) return scopeProblem;
    const now = this.now();
    if (now > signingDate.getTime() + expires * 1000) return deny("AccessDenied", "Request has expired");
    if (signingDate.getTime() - now > MAX_SKEW_MS) return deny("AccessDenied", "Request is not valid yet");

    const { headers, missing } = signedHeaderBag(request, signedHeaders);
    if (missing) return deny("SignatureDoesNotMatch", `The signed header '${missing}' is missing.`);
    const query = queryBag(request.query, (name) => name === "X-Amz-Signature");
    // The payload hash of a presigned request is the one named in the query,
    // or UNSIGNED-PAYLOAD. The signer reads it from a header, so it goes back
    // into one: under its query name, which the signer hoists to where it was,
    // or, when the query has none, as a header that is neither hoisted nor
    // signed.
    const unhoistableHeaders = new Set(signedHeaders);
    const unsignableHeaders = new Set<string>();
    if (!("x-amz-content-sha256" in headers)) {
      const queryName = Object.keys(query).find((name) => name.toLowerCase() === "x-amz-content-sha256");
      if (queryName) {
        headers[queryName] = String(query[queryName]);
        delete query[queryName];
      } else {
        headers["x-amz-content-sha256"] = "UNSIGNED-PAYLOAD";
        unhoistableHeaders.add("x-amz-content-sha256");
        unsignableHeaders.add("x-amz-content-sha256");
      }
    }
    const toSign: HttpRequest = {
      method: request.method,
      protocol: "http:",
      hostname: "",
      path: request.rawPath,
      headers,
      query,
    };
    const signed = await this.signer.presign(toSign, {
      signingDate,
      expiresIn: expires,
      signableHeaders: new Set(signedHeaders),
      unhoistableHeaders,
      unsignableHeaders,
    });
    const expected = String(signed.query?.["X-Amz-Signature"] ?? "");
    if (!sameText(expected, signature)) {
      return deny(
        "SignatureDoesNotMatch",
        "The request signature we calculated does not match the signature you provided.",
      );
    }
    return {
      ok: true,
      kind: "presigned",
      payloadHash: header(request.headers, "x-amz-content-sha256") ?? "UNSIGNED-PAYLOAD",
    };
  }

  private async verifyHeader(request: SignedRequest): Promise<AuthOutcome> {
    const authorization = header(request.headers, "authorization") ?? "";
    const match = /^AWS4-HMAC-SHA256\s+Credential=([^,\s]+),\s*SignedHeaders=([^,\s]+),\s*Signature=([0-9a-f]+)$/.exec(
      authorization.trim(),
    );
    if (!match) return deny("AuthorizationHeaderMalformed", "The authorization header is malformed.", 400);
    const [, credential, signedHeaderList, signature] = match as unknown as [string, string, string, string];
    const signingDate = parseAmzDate(header(request.headers, "x-amz-date"));
    if (!signingDate) return deny("AccessDenied", "AWS authentication requires a valid x-amz-date header.");
    const scopeProblem = this.checkScope(parseCredential(credential), signingDate);
    if (scopeProblem) return scopeProblem;
    if (Math.abs(this.now() - signingDate.getTime()) > MAX_SKEW_MS) {
      return deny("RequestTimeTooSkewed", "The difference between the request time and the current time is too large.");
    }
    const payloadHash = header(request.headers, "x-amz-content-sha256");
    if (payloadHash === undefined) {
      return deny("InvalidRequest", "Missing required header for this request: x-amz-content-sha256", 400);
    }
    const signedHeaders = signedHeaderList.split(";");
    const { headers, missing } = signedHeaderBag(request, signedHeaders);
    if (missing) return deny("SignatureDoesNotMatch", `The signed header '${missing}' is missing.`);
    // The payload hash takes part in the signature even when the client did
    // not list its header among the signed ones; it is then kept out of the
    // canonical headers.
    const unsignableHeaders = new Set<string>();
    if (!("x-amz-content-sha256" in headers)) {
      headers["x-amz-content-sha256"] = payloadHash;
      unsignableHeaders.add("x-amz-content-sha256");
    }
    const toSign: HttpRequest = {
      method: request.method,
      protocol: "http:",
      hostname: "",
      path: request.rawPath,
      headers,
      query: queryBag(request.query, () => false),
    };
    const signed = await this.signer.sign(toSign, {
      signingDate,
      signableHeaders: new Set(signedHeaders),
      unsignableHeaders,
    });
    const expected = /Signature=([0-9a-f]+)$/.exec(String(signed.headers["authorization"] ?? ""))?.[1] ?? "";
    if (!sameText(expected, signature)) {
      return deny(
        "SignatureDoesNotMatch",
        "The request signature we calculated does not match the signature you provided.",
      );
    }
    return { ok: true, kind: "header", payloadHash };
  }
}
