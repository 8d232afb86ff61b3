import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { createInterface } from "node:readline";
import type { BridgeEvent, ZorvBridge } from "../../core/bridge";

// The page's bridge over a zorv-bridge-cli child: one JSON line per call, one
// per answer or event. It behaves as the desktop host's bridge does: a call
// resolves with the answer or rejects with the failure string itself, and
// events reach every listener subscribed at that moment.

export interface CliBridge {
  bridge: ZorvBridge;
  close(): Promise<void>;
}

export function startCliBridge(binary: string, env: NodeJS.ProcessEnv = process.env): CliBridge {
  const child: ChildProcessWithoutNullStreams = spawn(binary, [], { stdio: ["pipe", "pipe", "pipe"], env });
  const pending = new Map<number, { resolve(value: unknown): void; reject(reason: unknown): void }>();
  const listeners = new Set<(event: BridgeEvent) => void>();
  let nextId = 1;
  let ended: string | null = null;

  const lines = createInterface({ input: child.stdout });
  lines.on("line", (line) => {
    const message = JSON.parse(line) as { id?: number; ok?: unknown; err?: string; event?: string; payload?: unknown };
    if (message.event !== undefined) {
      for (const listener of [...listeners]) listener({ event: message.event, payload: message.payload });
      return;
    }
    const call = pending.get(message.id ?? -1);
    if (!call) return;
    pending.delete(message.id!);
    if ("err" in message) call.reject(message.err);
    else call.resolve(message.ok);
  });
  let stderr = "";
  child.stderr.on("data", (chunk: Buffer) => (stderr += chunk.toString()));
  const exited = new Promise<void>((resolve) =>
    child.on("exit", (code, signal) => {
      ended = `zorv-bridge-cli ended (${signal ?? code}) ${stderr}`;
      for (const call of pending.values()) call.reject(ended);
      pending.clear();
      resolve();
    }),
  );

  const bridge: ZorvBridge = {
    invoke(name, args = {}) {
      if (ended) return Promise.reject(ended);
      const id = nextId++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        child.stdin.write(`${JSON.stringify({ id, cmd: name, args })}\n`);
      });
    },
    async listen(event, handler) {
      const listener = (e: BridgeEvent) => {
        if (e.event === event) handler(e);
      };
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    convertFileSrc: (path) => `file://${path}`,
  };

  return {
    bridge,
    async close() {
      child.stdin.end();
      await exited;
    },
  };
}
