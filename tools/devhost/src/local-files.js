// Local-file addresses: the scope rule and byte ranges, the same rules the
// desktop host applies, so that the video player behaves alike in both.
import fs from "node:fs";
import fsp from "node:fs/promises";
import os from "node:os";
import path from "node:path";

export const ENCODE_FOLDER_NAME = "zorvupload-encode";

/** The canonical system temporary folder; the scope is tested against canonical paths only. */
export async function canonicalTempRoot() {
  return fsp.realpath(os.tmpdir());
}

/**
 * Whether an already canonical path may be served: it lies below the temporary
 * folder, or one of its folders (not the file itself) is named "zorvupload-encode".
 * @param {string} canonicalPath
 * @param {string} tempRoot canonical temporary folder
 */
export function isInScope(canonicalPath, tempRoot) {
  const relative = path.relative(tempRoot, canonicalPath);
  const outside = relative === ".." || relative.startsWith(`..${path.sep}`) || path.isAbsolute(relative);
  if (relative !== "" && !outside) return true;
  const folders = path.dirname(canonicalPath).split(path.sep);
  return folders.includes(ENCODE_FOLDER_NAME);
}

/**
 * Resolves a requested path to an opened file that may be served.
 * The scope is checked on the path with every symbolic link, "." and ".."
 * resolved, and checked again on the file actually opened, so that a link
 * swapped in between the two steps cannot lead out of scope.
 * @param {string} requestedPath
 * @param {string} tempRoot canonical temporary folder
 * @returns {Promise<{status: "ok", handle: import("node:fs/promises").FileHandle, size: number, canonicalPath: string}
 *   | {status: "refused" | "missing" | "bad-request"}>}
 */
export async function openServableFile(requestedPath, tempRoot) {
  if (typeof requestedPath !== "string" || requestedPath === "" || requestedPath.includes("\0")) {
    return { status: "bad-request" };
  }
  if (!path.isAbsolute(requestedPath)) return { status: "refused" };
  let canonicalPath;
  try {
    canonicalPath = await fsp.realpath(requestedPath);
  } catch {
    return { status: "missing" };
  }
  if (!isInScope(canonicalPath, tempRoot)) return { status: "refused" };

  let handle;
  try {
    // O_NONBLOCK keeps a named pipe from holding up the server; it is not a regular file anyway.
    handle = await fsp.open(canonicalPath, fs.constants.O_RDONLY | fs.constants.O_NOFOLLOW | fs.constants.O_NONBLOCK);
  } catch {
    return { status: "missing" };
  }
  try {
    const openedPath = await openedFilePath(handle, canonicalPath);
    if (!isInScope(openedPath, tempRoot)) {
      await handle.close();
      return { status: "refused" };
    }
    const stat = await handle.stat();
    if (!stat.isFile()) {
      await handle.close();
      return { status: "missing" };
    }
    return { status: "ok", handle, size: stat.size, canonicalPath };
  } catch {
    await handle.close().catch(() => {});
    return { status: "missing" };
  }
}

async function openedFilePath(handle, fallback) {
  try {
    return await fsp.readlink(`/proc/self/fd/${handle.fd}`);
  } catch {
    // No /proc (not Linux): the canonical path checked before opening is all there is.
    return fallback;
  }
}

/**
 * Reads a Range header against a file of the given size.
 * Only a single "bytes=" range is honoured; a header that is malformed, names
 * another unit or asks for several ranges is ignored and the whole file is
 * served, as HTTP allows. A well-formed range that starts at or past the end
 * (or a zero-length suffix) cannot be satisfied.
 * @param {string | undefined} header
 * @param {number} size
 * @returns {{kind: "full"} | {kind: "partial", start: number, end: number} | {kind: "unsatisfiable"}}
 */
export function parseRange(header, size) {
  if (typeof header !== "string") return { kind: "full" };
  const match = /^\s*bytes\s*=\s*(\d*)\s*-\s*(\d*)\s*$/i.exec(header);
  if (!match) return { kind: "full" };
  const [, first, last] = match;
  if (first === "" && last === "") return { kind: "full" };

  if (first === "") {
    const suffixLength = Number(last);
    if (suffixLength === 0 || size === 0) return { kind: "unsatisfiable" };
    return { kind: "partial", start: Math.max(0, size - suffixLength), end: size - 1 };
  }

  const start = Number(first);
  const requestedEnd = last === "" ? Infinity : Number(last);
  if (requestedEnd < start) return { kind: "full" };
  if (start >= size) return { kind: "unsatisfiable" };
  return { kind: "partial", start, end: Math.min(requestedEnd, size - 1) };
}

const MEDIA_TYPES = new Map([
  [".mp4", "video/mp4"],
  [".m4v", "video/mp4"],
  [".mov", "video/quicktime"],
  [".webm", "video/webm"],
  [".mkv", "video/x-matroska"],
  [".m4a", "audio/mp4"],
  [".jpg", "image/jpeg"],
  [".jpeg", "image/jpeg"],
  [".png", "image/png"],
  [".webp", "image/webp"],
]);

export function localFileContentType(filePath) {
  return MEDIA_TYPES.get(path.extname(filePath).toLowerCase()) ?? "application/octet-stream";
}
