#!/usr/bin/env node
// Screenshots of the library screens in Chromium, at the window size of the
// application (800 × 600) and at a wide window (1280 × 800), against a
// running devhost whose UI talks to a seeded development portal.
//
//   node ui/test/look/screenshots.mjs <devhost url> <portal url> <output folder> [local master path]
//
// The local master, when given, is bound to the first delivered film in the
// page's local queue file map, so its detail dialog plays and downloads from
// this device.
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const { chromium } = require("playwright-core");

const [devhostUrl, portalUrl, outDir, localMaster] = process.argv.slice(2);
if (!devhostUrl || !portalUrl || !outDir) {
  console.error("usage: screenshots.mjs <devhost url> <portal url> <output folder> [local master path]");
  process.exit(2);
}
fs.mkdirSync(outDir, { recursive: true });

const SIZES = [
  ["700x600", { width: 700, height: 600 }],
  ["800x600", { width: 800, height: 600 }],
  ["1280x800", { width: 1280, height: 800 }],
];

async function signedInToken() {
  const response = await fetch(`${portalUrl}/api/v3/producer/auth/login`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email: "producer@zorv.test", password: "zorv-dev-password" }),
  });
  return response.json();
}

async function firstDeliveredAsset(token) {
  const response = await fetch(`${portalUrl}/api/v3/producer/film-library?limit=100&offset=0&include=legacy`, {
    headers: { Authorization: `Bearer ${token}` },
  });
  const page = await response.json();
  return page.items.find((item) => item.status === "uploaded" && item.catalogSource !== "portal");
}

const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox"] });
try {
  const login = await signedInToken();
  const delivered = await firstDeliveredAsset(login.token);
  for (const [label, viewport] of SIZES) {
    const context = await browser.newContext({ viewport });
    const page = await context.newPage();
    page.on("pageerror", (error) => console.error(`[${label}] page error:`, error.message));
    // Escape reaches the top dialog only once the one above it has finished closing.
    const closeDialogs = async () => {
      while ((await page.getByRole("dialog").count()) > 0) {
        await page.waitForTimeout(300);
        await page.keyboard.press("Escape");
      }
    };
    const shot = async (name) => {
      await page.waitForTimeout(400);
      await page.screenshot({ path: path.join(outDir, `${label}-${name}.png`) });
    };

    // The session and the local file map are what the application would have persisted.
    await page.goto(devhostUrl);
    await page.evaluate(
      ({ login, delivered, localMaster }) => {
        localStorage.setItem(
          "zorv-transfer:auth",
          JSON.stringify({
            state: { authToken: login.token, producer: login.producer, isAuthenticated: true },
            version: 1,
          }),
        );
        if (localMaster && delivered) {
          localStorage.setItem(
            "zorv-transfer:local-queue-files",
            JSON.stringify({
              state: {
                byClientLocalId: {
                  look: {
                    clientLocalId: "look",
                    jobId: "look-job",
                    assetId: delivered.id,
                    sourcePath: localMaster,
                    originalFilename: delivered.originalFilename,
                    outputPath: localMaster,
                  },
                },
              },
              version: 0,
            }),
          );
        }
      },
      { login, delivered, localMaster },
    );

    // A hash change does not reload the page; the stores read what was persisted only at start-up.
    await page.goto(`${devhostUrl}#/uploads/dashboard`);
    await page.reload();
    await page.getByText("titles in library").waitFor();
    await page.waitForLoadState("networkidle");
    await shot("dashboard");
    await page.mouse.wheel(0, 700);
    await shot("dashboard-scrolled");
    const progressLine = page.locator("[data-slot='eta-label']").first();
    if (await progressLine.count()) {
      await progressLine.scrollIntoViewIfNeeded();
      await page.mouse.wheel(0, 150);
      await shot("dashboard-progress");
    }
    await page.mouse.wheel(0, -20000);

    await page.getByRole("button", { name: "All" }).click();
    await shot("status-menu");
    await page.getByRole("menuitem", { name: "Failed" }).click();
    await shot("dashboard-failed-filter");
    await page.getByRole("button", { name: "Failed" }).click();
    await page.getByRole("menuitem", { name: "All" }).click();

    await page.getByPlaceholder("Search").fill("zzz");
    await shot("dashboard-no-match");
    await page.getByPlaceholder("Search").fill("");

    if (delivered) {
      await page.locator(`[data-slot='upload-item'][aria-label="${delivered.title}"]`).first().click();
      await page.getByRole("dialog").waitFor();
      await shot("detail-local-master");
      await page.getByRole("dialog").getByRole("button", { name: "Delete" }).click();
      await shot("delete-confirmation");
      await page.getByRole("button", { name: "Keep" }).click();
      await closeDialogs();
    }
    const attached = page.locator("[data-slot='upload-item']", { hasText: "Attached" }).first();
    if (await attached.count()) {
      await attached.click();
      await page.getByRole("dialog").waitFor();
      await page.getByRole("dialog").getByRole("button", { name: "Delete" }).hover({ force: true });
      await shot("detail-attached");
      await closeDialogs();
    }
    const running = page.locator("[data-slot='upload-item']", { hasText: "Uploading" }).first();
    if (await running.count()) {
      await running.click();
      await page.getByRole("dialog").waitFor();
      await shot("detail-running");
      await closeDialogs();
    }

    await page.goto(`${devhostUrl}#/uploads/new-upload`);
    await page.getByText("In progress").waitFor();
    await page.waitForLoadState("networkidle");
    await shot("new-upload");
    const cancelButton = page.getByRole("button", { name: /^Cancel upload for / }).first();
    if (await cancelButton.count()) {
      await cancelButton.click();
      await shot("cancel-confirmation");
      await page.getByRole("button", { name: "Keep uploading" }).click();
    }

    // A library that cannot be loaded.
    await page.route("**/api/v3/producer/film-library?**", (route) =>
      route.fulfill({
        status: 503,
        contentType: "application/json",
        body: JSON.stringify({ msg: "The library is resting" }),
      }),
    );
    await page.goto(`${devhostUrl}#/uploads/dashboard`);
    await page.reload();
    await page.getByRole("button", { name: "Try again" }).waitFor({ timeout: 20000 });
    await page.waitForTimeout(1500);
    await shot("dashboard-failed");
    await page.unroute("**/api/v3/producer/film-library?**");
    await context.close();
  }
} finally {
  await browser.close();
}
console.log(`screenshots in ${outDir}`);
