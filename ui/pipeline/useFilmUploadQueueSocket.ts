import { useQueryClient } from "@tanstack/react-query";
import { useEffect } from "react";
import { io } from "socket.io-client";
import { API_BASE_URL } from "../core/api";
import { filmLibraryQueryKeys } from "../core/queryKeys";
import type { FilmUploadQueueJob, FilmUploadQueueSnapshot } from "../core/records";
import { useAuthStore } from "../core/session";
import { notifyFilmUploadQueueWorker } from "./queueBus";
import { listItems } from "../core/portalValues";

// The portal pushes the whole queue whenever it changes. The channel only
// listens: each update replaces the cached queue (so every view redraws) and
// then reaches the worker's scheduler.

export const FILM_UPLOAD_QUEUE_SOCKET_NAMESPACE = "/producer-film-library";
export const FILM_UPLOAD_QUEUE_SOCKET_EVENT = "filmUploadQueue:update";

export function filmLibrarySocketUrl(baseUrl: string = API_BASE_URL): string {
  return `${baseUrl.replace(/\/$/, "")}${FILM_UPLOAD_QUEUE_SOCKET_NAMESPACE}`;
}

export function useFilmUploadQueueSocket(): void {
  const client = useQueryClient();
  const token = useAuthStore((state) => state.authToken);

  useEffect(() => {
    if (!token) return undefined;
    const socket = io(filmLibrarySocketUrl(), {
      // A connection of its own for each token, never shared with an earlier
      // session's.
      forceNew: true,
      transports: ["websocket", "polling"],
      auth: { token },
      reconnection: true,
      reconnectionAttempts: Infinity,
      reconnectionDelay: 1000,
      reconnectionDelayMax: 5000,
      randomizationFactor: 0.5,
      timeout: 20000,
    });
    const onUpdate = (snapshot: FilmUploadQueueSnapshot) => {
      client.setQueryData(filmLibraryQueryKeys.queue(token), snapshot);
      notifyFilmUploadQueueWorker(listItems<FilmUploadQueueJob>(snapshot));
    };
    const onConnectError = (error: Error) => {
      console.warn("[film-library socket]", error?.message);
    };
    socket.on(FILM_UPLOAD_QUEUE_SOCKET_EVENT, onUpdate);
    socket.on("connect_error", onConnectError);
    return () => {
      socket.off(FILM_UPLOAD_QUEUE_SOCKET_EVENT, onUpdate);
      socket.off("connect_error", onConnectError);
      socket.disconnect();
    };
  }, [token, client]);
}

/** The realtime queue channel as an invisible component; `AppProviders` mounts it once. */
export function FilmUploadQueueSocketBridge(): null {
  useFilmUploadQueueSocket();
  return null;
}
