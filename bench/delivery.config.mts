import path from "node:path";

// Runs bench/delivery.run.ts with the UI's own modules, in the same jsdom page
// that the UI's tests use. The root is ui/, so every package resolves from
// ui/node_modules; the test file itself imports only Node's modules and the
// UI's files (the test functions are globals).
export default {
  root: path.resolve(__dirname, "../ui"),
  test: {
    dir: path.resolve(__dirname),
    include: ["delivery.run.ts"],
    environment: "jsdom",
    globals: true,
    testTimeout: 900000,
    hookTimeout: 180000,
    fileParallelism: false,
  },
};
