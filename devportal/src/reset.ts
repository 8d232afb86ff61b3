import fs from "node:fs";
import { loadConfig } from "./config.js";

// `npm run reset`: forgets every producer, film, job, session and stored
// object; the next start begins with only the demo producer.
const { dataDir } = loadConfig();
fs.rmSync(dataDir, { recursive: true, force: true });
console.log(`Removed ${dataDir}`);
