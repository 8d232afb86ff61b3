// One whole delivery of a film through the UI's own pipeline (the worker's
// tick, as the scheduler runs it) with the real zorv-bridge-cli, against the
// development portal that bench/delivery.sh started. Every native command and
// every portal request is timed on its way through, so that the time can be
// split into compression, poster, part PUTs and portal calls. One JSON line
// with the figures is appended to DELIVERY_OUT.
import fs from "node:fs";
import path from "node:path";
import { startCliBridge } from "../ui/pipeline/testing/cliBridge";

const root = path.resolve(__dirname, "..");
const cliBinary = process.env.ZORV_BRIDGE_CLI || path.join(root, "build/bin/zorv-bridge-cli");
const apiUrl = process.env.DELIVERY_API_URL!;
const source = process.env.DELIVERY_SOURCE!;
const out = process.env.DELIVERY_OUT!;
const credentials = {
  email: process.env.DELIVERY_EMAIL || "producer@zorv.test",
  password: process.env.DELIVERY_PASSWORD || "zorv-dev-password",
};

interface Timing {
  name: string;
  ms: number;
}

test("one whole delivery", async () => {
  if (!apiUrl || !source || !out) throw new Error("run through bench/delivery.sh");
  vi.stubEnv("VITE_ZORV_API_BASE_URL", apiUrl);
  vi.resetModules();

  const commands: Timing[] = [];
  const requests: Timing[] = [];
  const cli = startCliBridge(cliBinary);
  const bridge = cli.bridge;
  window.__ZORV_BRIDGE__ = {
    ...bridge,
    async invoke(name, args) {
      const started = performance.now();
      try {
        return await bridge.invoke(name, args);
      } finally {
        // The poster goes out with its content type; master parts never carry one.
        const label =
          name === "media_put_file_range_to_presigned_url" && args?.contentType ? "poster PUT" : name;
        commands.push({ name: label, ms: performance.now() - started });
      }
    },
  };
  const realFetch = globalThis.fetch;
  const timedFetch: typeof fetch = async (input, init) => {
    const started = performance.now();
    try {
      return await realFetch(input, init);
    } finally {
      const url = new URL(typeof input === "string" ? input : input instanceof URL ? input.href : input.url);
      const method = (init?.method ?? "GET").toUpperCase();
      const kind = url.pathname
        .replace(/^\/api\/v3\/producer\/film-library/, "")
        .replace(/\/multipart\/[^/]+\//, "/multipart/{session}/")
        .replace(/\/queue\/[^/]+$/, "/queue/{job}")
        .replace(/^\/[0-9a-f-]{8,}/, "/{asset}");
      requests.push({ name: `${method} ${kind}`, ms: performance.now() - started });
    }
  };
  globalThis.fetch = timedFetch;
  window.fetch = timedFetch;

  try {
    const { zorvApi } = await import("../ui/core/api");
    const { useLocalQueueFilesStore } = await import("../ui/pipeline/localQueueFiles");
    const { runFilmUploadQueueWorkerTick } = await import("../ui/pipeline/workerTick");
    await zorvApi.auth.login(credentials);

    const clientLocalId = `bench-${Date.now()}`;
    const store = useLocalQueueFilesStore.getState();
    store.registerPending(clientLocalId, source, path.basename(source));
    const answer = await zorvApi.filmLibrary.queue.enqueue({
      title: "delivery benchmark",
      notes: null,
      originalFilename: path.basename(source),
      clientLocalId,
    });
    const jobId = answer.job.id;
    const assetId = answer.asset.id!;
    store.bindServerJob(clientLocalId, jobId, assetId);
    const job = (await zorvApi.filmLibrary.queue.list()).items!.find((item) => item.id === jobId)!;
    commands.length = 0;
    requests.length = 0;

    const started = performance.now();
    await runFilmUploadQueueWorkerTick([job]);
    const totalMs = performance.now() - started;

    const after = (await zorvApi.filmLibrary.queue.list()).items!.find((item) => item.id === jobId)!;
    const { asset } = await zorvApi.filmLibrary.get(assetId);
    const master = (await bridge.invoke("media_encode_output_path", { jobId })) as string;
    const line = {
      stage: after.pipelineStage,
      error: after.errorMessage ?? null,
      masterBytes: fs.statSync(master).size,
      inStorage: Boolean(asset.s3Key),
      totalMs,
      commands,
      requests,
      master,
      assetId,
    };
    fs.appendFileSync(out, `${JSON.stringify(line)}\n`);
    expect(after.pipelineStage).toBe("completed");
    // The bench's own clean-up: the stored objects, so the disk does not fill over the runs.
    await zorvApi.filmLibrary.delete(assetId);
  } finally {
    globalThis.fetch = realFetch;
    window.fetch = realFetch;
    delete window.__ZORV_BRIDGE__;
    await cli.close();
  }
});
