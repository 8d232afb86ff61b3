import { vi } from "vitest";
import type { BridgeEvent, CompressProgressPayload, ZorvBridge } from "../../core/bridge";
import { MEDIA_COMPRESS_PROGRESS_EVENT } from "../../core/bridge";

// A stand-in for the desktop host's bridge: each test answers the commands it
// cares about and can emit compression progress to whoever listens.

export type CommandHandler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export interface FakeBridge {
  bridge: ZorvBridge;
  calls: Array<{ name: string; args: Record<string, unknown> }>;
  handle(name: string, handler: CommandHandler): void;
  emitProgress(payload: Partial<CompressProgressPayload> & { jobId: string; percent: number }): void;
  listenerCount(): number;
}

export function installFakeBridge(): FakeBridge {
  const handlers = new Map<string, CommandHandler>();
  const listeners = new Set<(event: BridgeEvent) => void>();
  const calls: FakeBridge["calls"] = [];
  const bridge: ZorvBridge = {
    invoke: vi.fn(async (name: string, args: Record<string, unknown> = {}) => {
      calls.push({ name, args });
      const handler = handlers.get(name);
      // The real bridge rejects with the failure string itself.
      if (!handler) throw `no fake for ${name}`;
      return handler(args);
    }),
    listen: vi.fn(async (event: string, handler: (event: BridgeEvent) => void) => {
      const wrapped = (e: BridgeEvent) => {
        if (e.event === event) handler(e);
      };
      listeners.add(wrapped);
      return () => {
        listeners.delete(wrapped);
      };
    }),
    convertFileSrc: (path: string) => `http://127.0.0.1:1/${encodeURIComponent(path)}`,
  };
  window.__ZORV_BRIDGE__ = bridge;
  return {
    bridge,
    calls,
    handle: (name, handler) => handlers.set(name, handler),
    emitProgress: (payload) => {
      const full = { phase: "compressing", message: null, ...payload };
      for (const listener of [...listeners]) listener({ event: MEDIA_COMPRESS_PROGRESS_EVENT, payload: full });
    },
    listenerCount: () => listeners.size,
  };
}

export function removeFakeBridge(): void {
  delete window.__ZORV_BRIDGE__;
}
