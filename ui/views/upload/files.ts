import { isDesktopRuntime, mediaProbe, openFileDialog } from "../../core/bridge";

// Naming and sizing of the file a producer picks on the new-upload page.

export const VIDEO_OPEN_FILTER = { name: "Video", extensions: ["mp4", "mov", "mkv", "m4v", "avi", "webm"] };

/** The last piece of a path split on either separator, or the whole path when that piece is empty. */
export function basename(path: string): string {
  const last = path.split(/[/\\]/).pop() ?? "";
  return last === "" ? path : last;
}

export const originalFilenameFromPath = basename;

/**
 * A readable title from a file name: the extension goes, and runs of dashes
 * and underscores become one space. The trim comes first, so a name ending in
 * "_" keeps a trailing space.
 */
export function titleFromFilename(fileName: string): string {
  const stem = fileName.replace(/\.[^/.]+$/, "").trim();
  if (stem === "") return "Untitled upload";
  return stem.replace(/[-_]+/g, " ");
}

export function formatBytes(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 0) return "—";
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 ** 2) return `${(bytes / 1024).toFixed(1)} KB`;
  if (bytes < 1024 ** 3) return `${(bytes / 1024 ** 2).toFixed(1)} MB`;
  return `${(bytes / 1024 ** 3).toFixed(2)} GB`;
}

export function stageLabelForJob(stage: string | null | undefined, stageLabel: string | null | undefined): string {
  const label = typeof stageLabel === "string" ? stageLabel.trim() : "";
  if (label !== "") return label;
  return (typeof stage === "string" ? stage : "").replaceAll("_", " ");
}

/** The device's own key for a film before the portal knows it. */
export function newClientLocalId(): string {
  const crypto = globalThis.crypto;
  if (crypto && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  return `local-${Date.now()}`;
}

export interface PickedVideoFile {
  path: string;
  basename: string;
}

/** Asks the host's open dialog for one video file; null when cancelled or outside the desktop host. */
export async function pickVideoFilePath(): Promise<PickedVideoFile | null> {
  if (!isDesktopRuntime()) return null;
  const chosen: unknown = await openFileDialog({ multiple: false, directory: false, filters: [VIDEO_OPEN_FILTER] });
  if (typeof chosen !== "string" || chosen === "") return null;
  return { path: chosen, basename: basename(chosen) };
}

/** The picked file's size from the probe; 0 when it cannot be read, which the page shows as "size unknown". */
export async function probeFileSizeBytes(path: string): Promise<number> {
  if (!isDesktopRuntime()) return 0;
  try {
    const probe = await mediaProbe(path);
    return typeof probe.sizeBytes === "number" && Number.isFinite(probe.sizeBytes) ? probe.sizeBytes : 0;
  } catch {
    return 0;
  }
}
