#!/usr/bin/env node
// Fills a development portal with a library to look at: 130 films with
// posters, every library status, portal-catalogued and attached films, and
// jobs that are still running. Everything goes through the portal's producer
// API, as the application itself would send it.
//
//   node ui/test/look/seedLibrary.mjs http://127.0.0.1:5002 [email] [password]
//
// Posters are small JPEGs made with ffmpeg; masters are a few random bytes
// (the portal only checks that the parts arrive).
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const base = (process.argv[2] ?? "http://127.0.0.1:5002").replace(/\/$/, "");
const email = process.argv[3] ?? "producer@zorv.test";
const password = process.argv[4] ?? "zorv-dev-password";
const P = `${base}/api/v3/producer/film-library`;
const FILM_COUNT = 130;

let token = "";
async function api(method, url, body) {
  const response = await fetch(url, {
    method,
    headers: {
      ...(token ? { Authorization: `Bearer ${token}` } : {}),
      ...(body ? { "Content-Type": "application/json" } : {}),
    },
    body: body ? JSON.stringify(body) : undefined,
  });
  const text = await response.text();
  const data = text ? JSON.parse(text) : null;
  if (!response.ok) throw new Error(`${method} ${url} → ${response.status} ${text}`);
  return data;
}

async function put(url, bytes, contentType) {
  const response = await fetch(url, {
    method: "PUT",
    body: bytes,
    headers: contentType ? { "Content-Type": contentType } : {},
  });
  if (!response.ok) throw new Error(`PUT → ${response.status} ${await response.text()}`);
  return response.headers.get("etag") ?? "";
}

// A handful of poster pictures in different colours, reused round-robin.
function makePosters() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "look-posters-"));
  const colours = ["0x7f1d1d", "0x1e3a8a", "0x14532d", "0x713f12", "0x4c1d95", "0x164e63", "0x831843", "0x3f3f46"];
  return colours.map((colour, index) => {
    const file = path.join(folder, `poster-${index}.jpg`);
    execFileSync("ffmpeg", [
      "-v",
      "error",
      "-y",
      "-f",
      "lavfi",
      "-i",
      `color=c=${colour}:s=400x600,drawbox=x=40:y=420:w=320:h=8:color=white@0.6:t=fill,drawgrid=w=80:h=80:color=white@0.08`,
      "-frames:v",
      "1",
      file,
    ]);
    return fs.readFileSync(file);
  });
}

const WORDS = [
  "Harbor",
  "Lights",
  "Night",
  "River",
  "Stone",
  "Amber",
  "Northern",
  "Quiet",
  "Salt",
  "Glass",
  "Winter",
  "Echo",
  "Paper",
  "Iron",
  "Silver",
  "Orchard",
];
const titleFor = (index) =>
  `${WORDS[index % WORDS.length]} ${WORDS[(index * 7 + 3) % WORDS.length]}${index % 5 === 0 ? " — Director's Cut" : ""}`;

async function deliver(job, asset, posters, index, { attach = false } = {}) {
  const size = 2048 + index * 17;
  const { session } = await api("POST", `${P}/${asset.id}/multipart`, {
    contentType: "video/mp4",
    contentLength: size,
  });
  const { parts } = await api("POST", `${P}/multipart/${session.id}/presign`, { partNumbers: [1] });
  const etag = (await put(parts[0].uploadUrl, randomBytes(size))).replaceAll('"', "");
  await api("POST", `${P}/multipart/${session.id}/parts`, { partNumber: 1, etag, sizeBytes: size });
  await api("POST", `${P}/multipart/${session.id}/complete`, { parts: [{ partNumber: 1, etag }] });
  await api("POST", `${P}/${asset.id}/analyze`, {
    originalSizeBytes: size * 3,
    optimizedSizeBytes: size,
    durationSeconds: 90 + index,
    width: 1920,
    height: 1080,
    contentType: "video/mp4",
  });
  const poster = posters[index % posters.length];
  const presigned = await api("POST", `${P}/${asset.id}/poster/presign`, { contentLength: poster.length });
  await put(presigned.uploadUrl, poster, presigned.contentType ?? "image/jpeg");
  await api("POST", `${P}/${asset.id}/poster/complete`);
  await api("PATCH", `${P}/queue/${job.id}`, {
    pipelineStage: "completed",
    progressPercent: 100,
    stageLabel: "Completed",
  });
  if (attach) await api("POST", `${P}/${asset.id}/attach`, { submissionId: `sub-${index}` });
}

async function main() {
  token = (await api("POST", `${base}/api/v3/producer/auth/login`, { email, password })).token;
  const posters = makePosters();
  const special = [
    ...Array(4).fill("portal"),
    ...Array(3).fill("attached"),
    ...Array(6).fill("failed"),
    ...Array(4).fill("cancelled"),
    ...Array(5).fill("queued"),
    ...Array(3).fill("compressing"),
    ...Array(3).fill("uploading"),
    ...Array(2).fill("paused"),
  ];
  // Round-robin over the kinds, so each shows early.
  const kinds = [...new Set(special)];
  const spread = [];
  while (spread.length < special.length) {
    for (const kind of kinds)
      if (spread.filter((k) => k === kind).length < special.filter((k) => k === kind).length) spread.push(kind);
  }
  // The portal lists the newest film first: the special films are created
  // last, one in every three, so that the first screens of the grid hold every kind.
  const plan = Array(FILM_COUNT).fill("delivered");
  spread.forEach((kind, k) => (plan[FILM_COUNT - 2 - k * 3] = kind));
  for (const [index, kind] of plan.entries()) {
    const title = titleFor(index);
    const originalFilename = `${title.replaceAll(" ", "_").replace(/[^A-Za-z0-9_]/g, "")}-${index}.mov`;
    if (kind === "portal") {
      await api("POST", `${P}/assets`, { title, originalFilename, notes: "Delivered through the portal" });
      continue;
    }
    const { job, asset } = await api("POST", `${P}/queue`, {
      title,
      notes: index % 3 === 0 ? "Final grade, stereo mix" : null,
      originalFilename,
      clientLocalId: `seed-${index}`,
    });
    if (kind === "delivered") await deliver(job, asset, posters, index);
    else if (kind === "attached") await deliver(job, asset, posters, index, { attach: true });
    else if (kind === "failed")
      await api("PATCH", `${P}/queue/${job.id}`, {
        pipelineStage: "failed",
        errorCode: "worker_error",
        errorMessage: "Compression failed after 3 attempts",
      });
    else if (kind === "cancelled") await api("POST", `${P}/queue/${job.id}/cancel`);
    else if (kind === "compressing")
      await api("PATCH", `${P}/queue/${job.id}`, {
        pipelineStage: "compressing",
        progressPercent: 34,
        stageLabel: "Optimizing video",
      });
    else if (kind === "uploading")
      await api("PATCH", `${P}/queue/${job.id}`, {
        pipelineStage: "uploading",
        progressPercent: 71,
        stageLabel: "Uploading part 5 of 7",
      });
    else if (kind === "paused")
      await api("PATCH", `${P}/queue/${job.id}`, { pipelineStage: "paused", stageLabel: "Paused" });
  }
  const page = await api("GET", `${P}?limit=1`);
  console.log(
    JSON.stringify({
      total: page.total,
      kinds: Object.fromEntries([...new Set(plan)].map((k) => [k, plan.filter((p) => p === k).length])),
    }),
  );
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
