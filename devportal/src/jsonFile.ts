import fs from "node:fs";
import path from "node:path";

// Records live in one JSON file per store. Every change rewrites the whole file
// through a temporary file and a rename, so a crash in the middle of a write
// leaves either the old or the new file, never half of one.
export class JsonFile<T> {
  private readonly file: string;

  constructor(file: string) {
    this.file = file;
  }

  read(fallback: () => T): T {
    let text: string;
    try {
      text = fs.readFileSync(this.file, "utf8");
    } catch (error) {
      if ((error as NodeJS.ErrnoException).code === "ENOENT") return fallback();
      throw error;
    }
    try {
      return JSON.parse(text) as T;
    } catch (error) {
      throw new Error(`${this.file} is not valid JSON (${(error as Error).message}); "npm run reset" starts afresh`);
    }
  }

  write(value: T): void {
    fs.mkdirSync(path.dirname(this.file), { recursive: true });
    const temporary = `${this.file}.${process.pid}.tmp`;
    const handle = fs.openSync(temporary, "w");
    try {
      fs.writeSync(handle, JSON.stringify(value, null, 1));
      fs.fsyncSync(handle);
    } finally {
      fs.closeSync(handle);
    }
    fs.renameSync(temporary, this.file);
  }
}
