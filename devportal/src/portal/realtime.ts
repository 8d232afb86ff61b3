import type http from "node:http";
import { Server, type Namespace } from "socket.io";
import type { Accounts } from "./auth.js";
import { tokenHash } from "./auth.js";

// The realtime queue channel: the Socket.IO namespace on which every change of
// a producer's upload queue is pushed, as the whole queue, to that producer's
// connections and nobody else's.

export const QUEUE_NAMESPACE = "/producer-film-library";
export const QUEUE_EVENT = "filmUploadQueue:update";

const room = (producerId: string) => `producer:${producerId}`;
// The longest delay a timer takes.
const MAX_TIMER_MS = 2 ** 31 - 1;

export class Realtime {
  readonly io: Server;
  private readonly namespace: Namespace;

  constructor(
    server: http.Server,
    accounts: Accounts,
    allowOrigin: (origin: string | undefined) => boolean,
    snapshot: (producerId: string) => unknown,
    now: () => number,
  ) {
    this.io = new Server(server, {
      cors: {
        origin: (origin, callback) => callback(null, allowOrigin(origin)),
        credentials: true,
      },
    });
    this.namespace = this.io.of(QUEUE_NAMESPACE);
    // The token comes in the namespace's authentication payload; a refusal
    // reaches the client as a connect error and ends that connection.
    this.namespace.use((socket, next) => {
      const token = (socket.handshake.auth as { token?: unknown } | undefined)?.token;
      const check = accounts.check(typeof token === "string" ? token : null);
      if (!check.ok) {
        next(new Error(check.msg));
        return;
      }
      socket.data.producerId = check.producer.id;
      socket.data.expiresAt = Date.parse(check.token.expiresAt);
      socket.data.tokenHash = check.token.hash;
      next();
    });
    this.namespace.on("connection", (socket) => {
      const producerId = socket.data.producerId as string;
      void socket.join(room(producerId));
      // A fresh connection gets the queue as it stands, so a client that was
      // away does not wait for the next change to catch up.
      socket.emit(QUEUE_EVENT, snapshot(producerId));
      // The connection lasts no longer than the token it was opened with
      // (a token that outlives the longest timer is left alone).
      const remaining = (socket.data.expiresAt as number) - now();
      if (remaining <= MAX_TIMER_MS) {
        const expiry = setTimeout(() => socket.disconnect(true), Math.max(remaining, 0));
        socket.once("disconnect", () => clearTimeout(expiry));
      }
    });
  }

  queueChanged(producerId: string, snapshot: unknown): void {
    this.namespace.to(room(producerId)).emit(QUEUE_EVENT, snapshot);
  }

  // Connections opened with a token that has just been revoked or expired are
  // closed by the portal, which the client does not retry.
  disconnectToken(token: string): void {
    const hash = tokenHash(token);
    for (const socket of this.namespace.sockets.values()) {
      if (socket.data.tokenHash === hash) socket.disconnect(true);
    }
  }

  // Leaves the HTTP server itself to its owner, which closes it afterwards.
  close(): void {
    this.namespace.disconnectSockets(true);
    this.io.engine.close();
  }
}
