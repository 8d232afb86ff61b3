import { useEffect, useState } from "react";
import { ApiClientError, zorvApi } from "../../core/api";
import { convertFileSrc, isDesktopRuntime } from "../../core/bridge";
import { webAddress } from "../../core/portalValues";
import type { FilmLibraryAsset } from "../../core/records";
import { useLocalQueueFilesStore } from "../../pipeline/localQueueFiles";
import { localFileOf } from "./download";

export const LOCAL_VIDEO_UNAVAILABLE_MESSAGE = "Could not open the local video file.";
export const VIDEO_ONLY_ON_DEVICE_MESSAGE =
  "Video is only on this device. Finish encoding or pick the file from your upload queue.";
export const PLAYBACK_URL_FAILED_MESSAGE = "Could not load playback URL.";

export interface FilmLibraryPlayback {
  playbackUrl: string | null;
  posterUrl: string | null;
  isLoading: boolean;
  error: string | null;
  isLocalFile: boolean;
}

/** This device's file of the asset (encoded master first, else the added source), or null. */
export function useLocalFilePath(assetId: string | undefined): string | null {
  return useLocalQueueFilesStore((state) => (assetId ? localFileOf(state.getByAssetId(assetId)) : null));
}

/**
 * Where the player reads the film: the file on this device when there is one
 * (no network, and it plays before the cloud copy exists), else the address
 * the portal hands out for the cloud master.
 */
export function useFilmLibraryPlaybackUrl(asset: FilmLibraryAsset | null | undefined): FilmLibraryPlayback {
  const localPath = useLocalFilePath(asset?.id);
  const posterUrl = webAddress(asset?.posterUrl);
  const [state, setState] = useState<Omit<FilmLibraryPlayback, "posterUrl">>({
    playbackUrl: null,
    isLoading: Boolean(asset),
    error: null,
    isLocalFile: false,
  });

  const assetId = asset?.id;
  const s3Key = asset?.s3Key;
  const catalogSource = asset?.catalogSource;
  const hasAsset = Boolean(asset);

  useEffect(() => {
    if (!hasAsset) {
      setState({ playbackUrl: null, isLoading: false, error: null, isLocalFile: false });
      return;
    }
    let current = true;
    setState({ playbackUrl: null, isLoading: true, error: null, isLocalFile: false });

    if (localPath && isDesktopRuntime()) {
      // The address is made on first use; a host that cannot serve the path
      // fails here rather than inside the video element.
      void Promise.resolve()
        .then(() => convertFileSrc(localPath))
        .then(
          (url) => {
            if (current) setState({ playbackUrl: url, isLoading: false, error: null, isLocalFile: true });
          },
          () => {
            if (current)
              setState({
                playbackUrl: null,
                isLoading: false,
                error: LOCAL_VIDEO_UNAVAILABLE_MESSAGE,
                isLocalFile: false,
              });
          },
        );
    } else if (!s3Key) {
      setState({ playbackUrl: null, isLoading: false, error: VIDEO_ONLY_ON_DEVICE_MESSAGE, isLocalFile: false });
    } else {
      zorvApi.filmLibrary.playback(assetId ?? "").then(
        (answer) => {
          // An address that is not a web address is never handed to the video element.
          const playbackUrl = webAddress(answer?.playbackUrl);
          if (!current) return;
          if (playbackUrl) setState({ playbackUrl, isLoading: false, error: null, isLocalFile: false });
          else
            setState({ playbackUrl: null, isLoading: false, error: PLAYBACK_URL_FAILED_MESSAGE, isLocalFile: false });
        },
        (error: unknown) => {
          const message = error instanceof Error && error.message ? error.message : PLAYBACK_URL_FAILED_MESSAGE;
          if (current) setState({ playbackUrl: null, isLoading: false, error: message, isLocalFile: false });
        },
      );
    }
    return () => {
      current = false;
    };
  }, [hasAsset, assetId, s3Key, catalogSource, posterUrl, localPath]);

  return { ...state, posterUrl };
}

/** The portal's message for its own refusals, else the caller's fixed text. */
export function messageOf(error: unknown, fallback: string): string {
  if (error instanceof ApiClientError) return error.message;
  if (error instanceof Error && error.message) return error.message;
  return fallback;
}
