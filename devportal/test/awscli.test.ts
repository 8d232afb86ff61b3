import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { promisify } from "node:util";
import { bytes, MiB, startTestPortal, type TestPortal } from "./helpers.js";

const run = promisify(execFile);

// A real S3 client that nobody here wrote: if the Debian AWS command line can
// upload a file in parts to the embedded endpoint and read it back, the
// endpoint speaks S3.
describe("embedded object storage with the AWS command line", () => {
  let portal: TestPortal;
  let dir: string;
  let env: NodeJS.ProcessEnv;
  before(async () => {
    portal = await startTestPortal();
    dir = fs.mkdtempSync(path.join(portal.dataDir, "..", "devportal-awscli-"));
    fs.writeFileSync(
      path.join(dir, "config"),
      "[default]\nregion = us-east-1\ns3 =\n  multipart_threshold = 8MB\n  multipart_chunksize = 8MB\n  addressing_style = path\n",
    );
    const credentials = (secret: string) =>
      `[default]\naws_access_key_id = ${portal.config.storage.accessKeyId}\naws_secret_access_key = ${secret}\n`;
    fs.writeFileSync(path.join(dir, "credentials"), credentials(portal.config.storage.secretAccessKey));
    fs.writeFileSync(path.join(dir, "wrong-credentials"), credentials("not-the-secret"));
    env = {
      PATH: process.env.PATH,
      HOME: dir,
      AWS_CONFIG_FILE: path.join(dir, "config"),
      AWS_SHARED_CREDENTIALS_FILE: path.join(dir, "credentials"),
      AWS_EC2_METADATA_DISABLED: "true",
    };
  });
  after(async () => {
    await portal.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  const aws = (args: string[], extra: NodeJS.ProcessEnv = {}) =>
    run("aws", ["--endpoint-url", portal.s3Url, ...args], { env: { ...env, ...extra } });

  it("uploads 20 MiB in parts and reads the same bytes back", async () => {
    const source = path.join(dir, "film.bin");
    const copy = path.join(dir, "film-copy.bin");
    const data = bytes(20 * MiB, 42);
    fs.writeFileSync(source, data);
    const target = `s3://${portal.config.storage.bucket}/checks/film.bin`;

    await aws(["s3", "cp", "--only-show-errors", source, target]);
    const head = await aws([
      "s3api",
      "head-object",
      "--bucket",
      portal.config.storage.bucket,
      "--key",
      "checks/film.bin",
    ]);
    const described = JSON.parse(head.stdout) as { ContentLength: number; ETag: string };
    assert.equal(described.ContentLength, data.length);
    assert.match(described.ETag, /^"[0-9a-f]{32}-3"$/, "stored as a three-part multipart upload");

    await aws(["s3", "cp", "--only-show-errors", target, copy]);
    assert.ok(fs.readFileSync(copy).equals(data));
    const listing = await aws(["s3", "ls", `s3://${portal.config.storage.bucket}/checks/`]);
    assert.match(listing.stdout, /20971520 film\.bin/);
  });

  it("is refused with another secret", async () => {
    await assert.rejects(
      aws(["s3", "ls", `s3://${portal.config.storage.bucket}/`], {
        AWS_SHARED_CREDENTIALS_FILE: path.join(dir, "wrong-credentials"),
      }),
      (error: { stderr: string }) => /SignatureDoesNotMatch/.test(error.stderr),
    );
  });
});
