import "./quietWarnings.js";
import fs from "node:fs";
import { loadConfig } from "./config.js";
import { startPortal, type RunningPortal } from "./server.js";

// `npm start`: runs the development portal in the foreground until Ctrl-C.
const config = loadConfig();
let portal: RunningPortal;
try {
  portal = await startPortal(config, (message) => console.error(message));
} catch (error) {
  const { code, message } = error as NodeJS.ErrnoException;
  console.error(
    code === "EADDRINUSE"
      ? `The development portal cannot start: ${message}. Is another portal running? Set PORT or S3_PORT to use other ports.`
      : `The development portal cannot start: ${(error as Error).stack ?? message}`,
  );
  process.exit(1);
}

console.log(`ZORV development portal listening on ${portal.apiUrl}`);
console.log(
  `  object storage: ${portal.s3Url} (bucket ${config.storage.bucket}${config.storage.externalEndpoint ? "" : ", embedded"})`,
);
console.log(`  demo producer:  ${config.producer.email} / ${config.producer.password}`);
console.log(`  data folder:    ${config.dataDir}`);
if (config.faultsEnabled) console.log("  fault injection admin API enabled under /__admin");

// Scripts and tests that start the portal on free ports learn its addresses
// from this file, written once everything listens.
const readyFile = process.env.DEVPORTAL_READY_FILE;
if (readyFile) {
  fs.writeFileSync(readyFile, JSON.stringify({ apiUrl: portal.apiUrl, s3Url: portal.s3Url, pid: process.pid }) + "\n");
}

let stopping = false;
for (const signal of ["SIGINT", "SIGTERM"] as const) {
  process.on(signal, () => {
    if (stopping) return;
    stopping = true;
    portal.close().then(
      () => process.exit(0),
      (error: unknown) => {
        console.error(error);
        process.exit(1);
      },
    );
  });
}
