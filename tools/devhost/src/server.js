#!/usr/bin/env node
// Starts the devhost from the environment and prints one line of JSON with its
// address and control token once it accepts connections, for the scripts and
// tests that drive it.
import path from "node:path";
import { fileURLToPath } from "node:url";

import { startDevhost } from "./devhost.js";

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");

function portFromEnvironment(value) {
  if (value === undefined || value === "") return 5173;
  const port = Number(value);
  if (!Number.isInteger(port) || port < 0 || port > 65535) {
    throw new Error(`DEVHOST_PORT must be a port number from 0 to 65535, not "${value}"`);
  }
  return port;
}

async function main() {
  const devhost = await startDevhost({
    port: portFromEnvironment(process.env.DEVHOST_PORT),
    uiDist: process.env.ZORV_UI_DIST || path.join(repoRoot, "ui/dist"),
    bridgeCli: process.env.ZORV_BRIDGE_CLI || path.join(repoRoot, "build/bin/zorv-bridge-cli"),
    controlToken: process.env.DEVHOST_CONTROL_TOKEN || undefined,
  });
  process.stdout.write(`${JSON.stringify({ url: devhost.url, controlToken: devhost.controlToken })}\n`);

  let closing = false;
  const shutDown = () => {
    if (closing) return;
    closing = true;
    devhost.close().then(
      () => process.exit(0),
      () => process.exit(1),
    );
  };
  process.on("SIGINT", shutDown);
  process.on("SIGTERM", shutDown);
}

main().catch((error) => {
  process.stderr.write(`devhost could not start: ${error.message}\n`);
  process.exit(1);
});
