import { ZORV_TRANSFER_RELEASES_URL } from "../../core/api";

export interface ZorvTransferRelease {
  version?: string;
  summary?: string;
  releasedAt?: string;
}

export interface ZorvTransferReleaseManifest {
  productName?: string;
  downloadPageUrl?: string;
  latest?: ZorvTransferRelease;
  history: ZorvTransferRelease[];
}

/**
 * Reads the release manifest the portal publishes. It goes without the
 * bearer token (the manifest is public) and past the HTTP cache, so a release
 * published a minute ago is seen on the next check.
 */
export async function fetchManifest(
  url: string = ZORV_TRANSFER_RELEASES_URL,
): Promise<ZorvTransferReleaseManifest | null> {
  if (!url) return null;
  const response = await fetch(url, { method: "GET", cache: "no-store" });
  if (!response.ok) throw new Error(`Release check failed (${response.status})`);
  const body = (await response.json()) as Record<string, unknown> | null;
  const record = body !== null && typeof body === "object" ? body : {};
  return {
    productName: record.productName as string | undefined,
    downloadPageUrl: record.downloadPageUrl as string | undefined,
    latest: record.latest as ZorvTransferRelease | undefined,
    history: Array.isArray(record.history) ? (record.history as ZorvTransferRelease[]) : [],
  };
}
