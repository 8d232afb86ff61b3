import { zorvApi } from "../../core/api";
import { textOf, webAddress } from "../../core/portalValues";
import { isDesktopRuntime, mediaCopyFile, mediaDownloadUrlToPath, saveFileDialog } from "../../core/bridge";
import type { FilmLibraryAsset } from "../../core/records";
import { getLibraryStorageDisplay } from "../library/rules";

export const VIDEO_SAVE_FILTER = { name: "Video", extensions: ["mp4", "mov", "mkv"] };

export const NO_FINISHED_FILE_MESSAGE =
  "No finished file on this device yet. Wait for upload to complete or use the file from your disk.";
export const DESKTOP_DOWNLOAD_ONLY_MESSAGE = "Download is available in the ZORV Transfer desktop app.";
export const DOWNLOAD_FAILED_MESSAGE = "Download failed.";

/** Whatever a file system might refuse becomes "_", so the suggested name is safe on every desktop. */
function safeFileName(name: string): string {
  return name.replace(/[^A-Za-z0-9_.\-() ]+/g, "_");
}

export function defaultDownloadName(asset: FilmLibraryAsset): string {
  const original = textOf(asset.originalFilename).trim();
  if (original !== "") return safeFileName(original);
  const title = textOf(asset.title).trim();
  return `${safeFileName(title === "" ? "library-video" : title)}.mp4`;
}

/** The file of this film on this device: the encoded master first, else the source that was added. */
export function localFileOf(
  entry: { outputPath?: string | null; sourcePath?: string | null } | null | undefined,
): string | null {
  const output = (entry?.outputPath ?? "").trim();
  if (output !== "") return output;
  const source = (entry?.sourcePath ?? "").trim();
  return source !== "" ? source : null;
}

/**
 * Saves a film where the producer chooses: a copy of the local file when this
 * device has one, else a native download of the cloud master. Resolves false
 * when the producer cancels the save dialog. Native failures arrive as plain
 * strings, portal failures as errors; the caller tells the two apart.
 */
export async function downloadFilmLibraryAsset(asset: FilmLibraryAsset, localPath: string | null): Promise<boolean> {
  if (!isDesktopRuntime()) {
    if (getLibraryStorageDisplay(asset) !== "cloud" && !asset.s3Key) throw new Error(DESKTOP_DOWNLOAD_ONLY_MESSAGE);
    const playbackUrl = await playbackWebAddress(asset);
    window.open(playbackUrl, "_blank", "noopener,noreferrer");
    return true;
  }

  const destPath = await saveFileDialog({ defaultPath: defaultDownloadName(asset), filters: [VIDEO_SAVE_FILTER] });
  if (!destPath) return false;
  if (localPath) {
    await mediaCopyFile(localPath, destPath);
    return true;
  }
  if (getLibraryStorageDisplay(asset) === "local" && !asset.s3Key) throw new Error(NO_FINISHED_FILE_MESSAGE);
  const playbackUrl = await playbackWebAddress(asset);
  await mediaDownloadUrlToPath(playbackUrl, destPath);
  return true;
}

/**
 * The portal's playback address for the asset, refused unless it is a web
 * address: another scheme could run script when opened, or have the native
 * download copy a local file.
 */
async function playbackWebAddress(asset: FilmLibraryAsset): Promise<string> {
  const { playbackUrl } = await zorvApi.filmLibrary.playback(asset.id ?? "");
  const address = webAddress(playbackUrl);
  if (!address) throw new Error(DOWNLOAD_FAILED_MESSAGE);
  return address;
}

/** "0:00" until the duration is known; hours only when needed. */
export function formatTime(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return "0:00";
  const total = Math.floor(seconds);
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const secs = String(total % 60).padStart(2, "0");
  if (hours > 0) return `${hours}:${String(minutes).padStart(2, "0")}:${secs}`;
  return `${minutes}:${secs}`;
}
