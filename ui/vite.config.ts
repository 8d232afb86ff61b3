/// <reference types="vitest/config" />
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

export default defineConfig({
  // Relative asset addresses: the desktop host serves the build under its own
  // scheme and the devhost from a plain HTTP folder, and both must work.
  base: "./",
  plugins: [react(), tailwindcss()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The host embeds every file, so small assets stay separate files rather
    // than being inlined into the script as data URLs.
    assetsInlineLimit: 0,
  },
  test: {
    environment: "jsdom",
    setupFiles: ["./test/setup.ts"],
    include: [
      "core/**/*.test.{ts,tsx}",
      "views/**/*.test.{ts,tsx}",
      "pipeline/**/*.test.{ts,tsx}",
      "test/**/*.test.{ts,tsx}",
    ],
    css: false,
    restoreMocks: true,
  },
});
