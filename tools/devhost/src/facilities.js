// The host facilities, answered by the devhost itself: nothing here opens a
// window or a program on this machine. File dialogs take scripted answers
// first and otherwise ask the person at the browser; opened addresses and
// message dialogs are recorded so that tests can read them.

export const APP_VERSION = "0.1.0";
const OPENABLE_SCHEMES = new Set(["http:", "https:", "mailto:", "tel:"]);

/** @typedef {{ok: unknown} | {err: string} | {ask: object}} FacilityOutcome */

export class Facilities {
  constructor() {
    this.reset();
  }

  reset() {
    /** @type {Array<string | null | string[]>} */
    this.dialogAnswers = [];
    /** @type {Array<"ok" | "cancel">} */
    this.messageAnswers = [];
    /** @type {string[]} */
    this.openedUrls = [];
    /** @type {Array<{message: string, title: string | null, buttons: "ok" | "ok-cancel"}>} */
    this.messages = [];
  }

  static handles(name) {
    return Object.hasOwn(HANDLERS, name);
  }

  /**
   * Argument checks and their texts follow the desktop host's, so that the UI
   * meets the same failures in both hosts.
   * @param {string} name
   * @param {unknown} args
   * @returns {FacilityOutcome}
   */
  handle(name, args) {
    if (args !== null && (typeof args !== "object" || Array.isArray(args))) {
      return { err: invalidArgument(name, "args", "arguments must be an object") };
    }
    const argument = (key) => (args !== null && Object.hasOwn(args, key) && args[key] !== undefined ? args[key] : null);
    try {
      return HANDLERS[name].call(this, argument, name);
    } catch (error) {
      if (error instanceof ArgumentError) return { err: invalidArgument(name, error.key, error.message) };
      throw error;
    }
  }
}

class ArgumentError extends Error {
  constructor(key, detail) {
    super(detail);
    this.key = key;
  }
}

function invalidArgument(name, key, detail) {
  return `invalid args \`${key}\` for command \`${name}\`: ${detail}`;
}

const HANDLERS = {
  host_open_dialog(argument) {
    const options = checkedOptions(argument("options"));
    optionalFlag(options, "multiple");
    optionalFlag(options, "directory");
    checkFilters(options);
    return this.dialogAnswers.length
      ? { ok: this.dialogAnswers.shift() }
      : { ask: { kind: "open", options: options ?? {} } };
  },

  host_save_dialog(argument) {
    const options = checkedOptions(argument("options"));
    if (options && options.defaultPath != null && typeof options.defaultPath !== "string") {
      throw new ArgumentError("options", "defaultPath must be a string");
    }
    checkFilters(options);
    return this.dialogAnswers.length
      ? { ok: this.dialogAnswers.shift() }
      : { ask: { kind: "save", options: options ?? {} } };
  },

  host_open_url(argument, name) {
    const url = requiredString(argument, "url", name);
    if (argument("with") !== null) {
      throw new ArgumentError("with", "opening with a named program is not supported");
    }
    if (!isExternalAddress(url)) return { err: "Only http, https, mailto and tel addresses can be opened" };
    this.openedUrls.push(url);
    return { ok: null };
  },

  host_app_version() {
    return { ok: APP_VERSION };
  },

  host_message_dialog(argument, name) {
    const message = requiredString(argument, "message", name);
    const title = argument("title");
    if (title !== null && typeof title !== "string") throw new ArgumentError("title", "expected a string");
    const buttons = argument("buttons") ?? "ok";
    if (buttons !== "ok" && buttons !== "ok-cancel") {
      throw new ArgumentError("buttons", 'expected "ok" or "ok-cancel"');
    }
    this.messages.push({ message, title, buttons });
    if (this.messageAnswers.length) {
      const answer = this.messageAnswers.shift();
      // A dialog with only an OK button cannot be cancelled.
      return { ok: buttons === "ok" ? "ok" : answer };
    }
    return { ask: { kind: "message", message, title, buttons } };
  },
};

function requiredString(argument, key, name) {
  const value = argument(key);
  if (value === null) throw new ArgumentError(key, `command ${name} missing required key ${key}`);
  if (typeof value !== "string") throw new ArgumentError(key, "expected a string");
  return value;
}

function checkedOptions(options) {
  if (options !== null && (typeof options !== "object" || Array.isArray(options))) {
    throw new ArgumentError("options", "options must be an object");
  }
  return options;
}

function optionalFlag(options, key) {
  if (options && options[key] != null && typeof options[key] !== "boolean") {
    throw new ArgumentError("options", `${key} must be a boolean`);
  }
}

function checkFilters(options) {
  if (!options || options.filters == null) return;
  if (!Array.isArray(options.filters)) throw new ArgumentError("options", "filters must be a list");
  for (const filter of options.filters) {
    if (
      filter === null ||
      typeof filter !== "object" ||
      typeof filter.name !== "string" ||
      !Array.isArray(filter.extensions)
    ) {
      throw new ArgumentError("options", "each filter needs a name and a list of extensions");
    }
    if (!filter.extensions.every((extension) => typeof extension === "string")) {
      throw new ArgumentError("options", "extensions must be strings");
    }
  }
}

/** Only the scheme decides, so any address of an allowed scheme is recorded as given. */
function isExternalAddress(url) {
  const scheme = /^([A-Za-z0-9+.-]+):/.exec(url);
  return scheme !== null && OPENABLE_SCHEMES.has(`${scheme[1].toLowerCase()}:`);
}

/**
 * Checks the body of a dialog-answers control request.
 * @returns {{answers: Array<string | null | string[]>} | {error: string}}
 */
export function readDialogAnswers(body) {
  const answers = body?.answers;
  if (!Array.isArray(answers)) return { error: 'expected {"answers": [...]}' };
  const valid = answers.every(
    (answer) =>
      answer === null ||
      typeof answer === "string" ||
      (Array.isArray(answer) && answer.every((item) => typeof item === "string")),
  );
  return valid ? { answers } : { error: "each answer is a path, null or a list of paths" };
}

/** @returns {{answers: Array<"ok" | "cancel">} | {error: string}} */
export function readMessageAnswers(body) {
  const answers = body?.answers;
  if (!Array.isArray(answers)) return { error: 'expected {"answers": [...]}' };
  const valid = answers.every((answer) => answer === "ok" || answer === "cancel");
  return valid ? { answers } : { error: 'each answer is "ok" or "cancel"' };
}
