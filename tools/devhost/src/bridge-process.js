// One zorv-bridge-cli child shared by every page. Calls get ids of our own so
// that answers find their way back to the page that asked; events go to every
// page, as the desktop host sends them to every listener.
import { spawn } from "node:child_process";
import readline from "node:readline";

/**
 * @typedef {(line: string) => void} AnswerSink receives the answer as a line of JSON for the page
 */

export class BridgeProcess {
  /**
   * @param {string} cliPath
   * @param {(eventLine: string) => void} onEvent receives each event line as the CLI wrote it
   */
  constructor(cliPath, onEvent) {
    this.cliPath = cliPath;
    this.onEvent = onEvent;
    /** @type {import("node:child_process").ChildProcess | null} */
    this.child = null;
    this.nextId = 1;
    /** @type {Map<number, {pageId: unknown, sink: AnswerSink, child: object}>} */
    this.pending = new Map();
  }

  get pid() {
    return this.child?.pid ?? null;
  }

  /**
   * Sends one call to the CLI, starting a new CLI when none runs.
   * @param {unknown} pageId the id the page gave the call; its answer carries it back
   * @param {string} cmd
   * @param {unknown} args
   * @param {AnswerSink} sink
   */
  call(pageId, cmd, args, sink) {
    const child = this.child ?? this.start();
    const id = this.nextId++;
    this.pending.set(id, { pageId, sink, child });
    child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
  }

  /** Forgets the calls of a page that went away; their answers are dropped. */
  forget(sink) {
    for (const [id, call] of this.pending) {
      if (call.sink === sink) this.pending.delete(id);
    }
  }

  start() {
    const child = spawn(this.cliPath, [], { stdio: ["pipe", "pipe", "inherit"] });
    this.child = child;
    let ended = false;
    const end = (reason) => {
      if (ended) return;
      ended = true;
      if (this.child === child) this.child = null;
      this.failPending(child, reason);
    };
    child.on("error", (error) => end(`zorv-bridge-cli could not be run: ${error.message}`));
    // "close" rather than "exit": answers still in the pipe are read before the rest fail.
    child.on("close", (code, signal) =>
      end(`zorv-bridge-cli ended before answering (${signal ? `signal ${signal}` : `exit code ${code}`})`),
    );
    // A write to a CLI that just died fails here; the exit handler answers the call.
    child.stdin.on("error", () => {});
    const lines = readline.createInterface({ input: child.stdout, crlfDelay: Infinity });
    lines.on("line", (line) => this.receive(line));
    return child;
  }

  failPending(child, reason) {
    for (const [id, call] of this.pending) {
      if (call.child !== child) continue;
      this.pending.delete(id);
      call.sink(JSON.stringify({ id: call.pageId, err: reason }));
    }
  }

  receive(line) {
    const routed = routeCliLine(line);
    if (routed === null) return;
    if (routed.kind === "event") {
      this.onEvent(line);
      return;
    }
    const call = this.pending.get(routed.id);
    if (!call) return;
    this.pending.delete(routed.id);
    call.sink(routed.withPageId(call.pageId));
  }

  /** Ends the CLI: closing its input lets it finish; it is killed if it lingers. */
  async stop(graceMs = 2000) {
    const child = this.child;
    if (!child) return;
    this.child = null;
    const exited = new Promise((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) resolve();
      else child.once("exit", resolve);
    });
    child.stdin.end();
    const timer = setTimeout(() => child.kill("SIGKILL"), graceMs);
    await exited;
    clearTimeout(timer);
  }
}

const LEADING_ID = /^\{\s*"id"\s*:\s*(\d+)\s*,/;

/**
 * Reads one output line of the CLI.
 * An answer of a byte-range read can be hundreds of megabytes of JSON; it is
 * passed on without being parsed, only its leading id is replaced. Lines of
 * another shape are parsed.
 * @param {string} line
 * @returns {null | {kind: "event"} | {kind: "answer", id: number, withPageId: (pageId: unknown) => string}}
 */
export function routeCliLine(line) {
  const leading = LEADING_ID.exec(line);
  if (leading) {
    const rest = line.slice(leading[0].length);
    return { kind: "answer", id: Number(leading[1]), withPageId: (pageId) => `{"id":${JSON.stringify(pageId)},${rest}` };
  }
  let message;
  try {
    message = JSON.parse(line);
  } catch {
    return null;
  }
  if (message === null || typeof message !== "object" || Array.isArray(message)) return null;
  if (typeof message.event === "string") return { kind: "event" };
  if (typeof message.id !== "number") return null;
  const { id, ...answer } = message;
  return { kind: "answer", id, withPageId: (pageId) => JSON.stringify({ id: pageId, ...answer }) };
}
