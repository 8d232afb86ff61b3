// Small films made with ffmpeg from its built-in sources, so that no media
// file is kept in the repository and every codec is exactly the one wanted.
import { execFile } from "node:child_process";
import { promisify } from "node:util";

const run = promisify(execFile);

async function ffmpeg(args) {
  await run("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args], { maxBuffer: 1 << 20 });
  return args.at(-1);
}

// H.264 video and AAC audio: the worker copies its streams into the master.
export function h264AacFilm(file, { seconds = 10, size = "320x240" } = {}) {
  // prettier-ignore
  return ffmpeg([
    "-f", "lavfi", "-i", `testsrc2=size=${size}:rate=25:duration=${seconds}`,
    "-f", "lavfi", "-i", `sine=frequency=440:duration=${seconds}`,
    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
    "-c:a", "aac", "-b:a", "64k", "-shortest", file,
  ]);
}

// H.264 video with MP3 audio: the audio is not what the master needs, so the
// worker re-encodes the film.
export function h264Mp3Film(file, { seconds = 3, size = "320x240" } = {}) {
  // prettier-ignore
  return ffmpeg([
    "-f", "lavfi", "-i", `testsrc2=size=${size}:rate=25:duration=${seconds}`,
    "-f", "lavfi", "-i", `sine=frequency=660:duration=${seconds}`,
    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
    "-c:a", "libmp3lame", "-b:a", "96k", "-shortest", file,
  ]);
}

// A short H.264/AAC film of losslessly coded noise: a few seconds give
// tens of megabytes, so that its upload takes several 8 MiB parts while
// the master is still made by a quick stream copy.
export function largeNoiseFilm(file, { seconds = 4, size = "640x360" } = {}) {
  // prettier-ignore
  return ffmpeg([
    "-f", "lavfi", "-i", `color=c=gray:size=${size}:rate=25:duration=${seconds},noise=alls=100:allf=t+u`,
    "-f", "lavfi", "-i", `sine=frequency=220:duration=${seconds}`,
    "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p",
    "-c:a", "aac", "-b:a", "64k", "-shortest", file,
  ]);
}
