import { isFilmLibraryAssetCloudBacked, UPLOADED_STATUSES } from "../../core/libraryRules";
import { textOf } from "../../core/portalValues";
import type { FilmLibraryAsset, FilmUploadQueueJob } from "../../core/records";

// How a film and its upload job are presented: status label, storage marker,
// filters and the progress text. Pure functions over the portal's records, so
// the dashboard, the uploads list and the detail dialog agree.

// The cloud-backed rule is shared with the worker's sweep, so it lives in the core.
export { isFilmLibraryAssetCloudBacked, UPLOADED_STATUSES };
export const PENDING_STATUSES: readonly string[] = ["draft", "analyzing", "uploading"];
export const REJECTED_STATUSES: readonly string[] = ["failed", "cancelled"];

// For the display a paused job is not running. The worker's sweep keeps its
// own set, in which a paused job still owns its asset.
export const TERMINAL_QUEUE_STAGES: readonly string[] = ["completed", "failed", "cancelled", "paused"];

export type LibraryStorageDisplay = "local" | "cloud";
export type LibraryStatusFilter = "all" | "uploaded" | "pending" | "rejected";

const PLACEHOLDER_SVG =
  '<svg xmlns="http://www.w3.org/2000/svg" width="400" height="600" viewBox="0 0 400 600">' +
  '<defs><linearGradient id="bg" x1="0" y1="0" x2="0" y2="1">' +
  '<stop offset="0" stop-color="#1f2937"/><stop offset="1" stop-color="#111827"/>' +
  "</linearGradient></defs>" +
  '<rect x="0" y="0" width="400" height="600" fill="url(#bg)"/>' +
  '<g fill="none" stroke="#94a3b8" stroke-width="4" stroke-linecap="round" stroke-linejoin="round" opacity="0.65">' +
  '<rect x="145" y="246" width="110" height="100" rx="20"/>' +
  '<circle cx="180" cy="275" r="9"/>' +
  '<path d="M147 325 L174 298 Q180 292 186 298 L198 310 L222 285 Q228 279 234 285 L253 306"/>' +
  "</g></svg>";

/** A dark poster-shaped picture with a missing-image outline, for films without a poster. */
export const FILM_LIBRARY_PLACEHOLDER_THUMBNAIL = `data:image/svg+xml;charset=UTF-8,${encodeURIComponent(PLACEHOLDER_SVG)}`;

export function getLibraryStorageDisplay(asset: FilmLibraryAsset): LibraryStorageDisplay {
  return isFilmLibraryAssetCloudBacked(asset) ? "cloud" : "local";
}

/** The lower-case status label; the first matching rule wins. */
export function formatFilmLibraryAssetStatusLabel(asset: FilmLibraryAsset): string {
  const status = textOf(asset.status);
  if (asset.catalogSource === "portal") return "portal upload";
  if (isFilmLibraryAssetCloudBacked(asset)) return status === "attached" ? "attached" : "in library";
  if (status === "draft" && asset.optimizedSizeBytes != null && asset.optimizedSizeBytes !== 0) return "processing";
  if (status === "ready" || status === "uploaded") return "in library";
  if (status === "attached") return "attached";
  if (status === "analyzing") return "processing";
  return status.replaceAll("_", " ");
}

function passesStatusFilter(asset: FilmLibraryAsset, filter: string): boolean {
  const status = textOf(asset.status);
  switch (filter) {
    case "uploaded":
      return UPLOADED_STATUSES.includes(status);
    case "pending":
      return PENDING_STATUSES.includes(status);
    case "rejected":
      return REJECTED_STATUSES.includes(status);
    default:
      return true;
  }
}

/**
 * The assets that pass the status filter (on the raw status) and the search.
 * The searched fields are joined with spaces, so a search may run from the end
 * of the title into the file name.
 */
export function filterLibraryAssets(
  assets: readonly FilmLibraryAsset[],
  searchText: string,
  statusFilter: string,
): FilmLibraryAsset[] {
  const needle = searchText.trim().toLowerCase();
  return assets.filter((asset) => {
    if (!passesStatusFilter(asset, statusFilter)) return false;
    if (needle === "") return true;
    const haystack = [asset.title, asset.originalFilename, asset.notes]
      .filter((field): field is string => typeof field === "string" && field !== "")
      .join(" ")
      .toLowerCase();
    return haystack.includes(needle);
  });
}

export function isActiveFilmUploadQueueJob(job: FilmUploadQueueJob | null | undefined): job is FilmUploadQueueJob {
  return job != null && !TERMINAL_QUEUE_STAGES.includes(job.pipelineStage);
}

export function clampPercent(value: number): number {
  if (Number.isNaN(value)) return 0;
  return Math.min(100, Math.max(0, value));
}

export function pipelineStatusLabel(stage: string | null | undefined, percent: number): string {
  switch (stage) {
    case "queued":
    case "analyzing":
      return `Preparing… ${percent}%`;
    case "compressing":
      return `Optimizing… ${percent}%`;
    case "ready_to_upload":
    case "uploading":
    case "verifying":
      return `Uploading to library… ${percent}%`;
    default:
      return `Processing… ${percent}%`;
  }
}

/** "portal upload" → "Portal Upload": the pills and status texts show every word capitalised. */
export function capitalizeWords(text: string): string {
  return text.replace(/(^|\s)(\S)/g, (_match, space: string, letter: string) => space + letter.toUpperCase());
}

const libraryDateFormat = new Intl.DateTimeFormat("en-US", { month: "long", day: "numeric", year: "numeric" });

/** A portal timestamp as a local calendar date ("March 5, 2025"); empty when missing or not a date. */
export function formatLibraryDate(value: string | null | undefined): string {
  if (!value) return "";
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? "" : libraryDateFormat.format(date);
}
