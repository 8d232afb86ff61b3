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
    /** @type {Array<{url: string, with: string | null}>} */
    this.openedUrls = [];
    /** @type {Array<{message: string, title: string | null, buttons: string}>} */
    this.messages = [];
  }

  static handles(name) {
    return Object.hasOwn(HANDLERS, name);
  }

  /**
   * @param {string} name
   * @param {unknown} args
   * @returns {FacilityOutcome}
   */
  handle(name, args) {
    const argObject = args !== null && typeof args === "object" && !Array.isArray(args) ? args : {};
    return HANDLERS[name].call(this, argObject, name);
  }
}

const HANDLERS = {
  host_open_dialog(args, name) {
    const options = optionsArgument(args, name);
    if ("err" in options) return options;
    return this.dialogAnswers.length
      ? { ok: this.dialogAnswers.shift() }
      : { ask: { kind: "open", options: options.value } };
  },

  host_save_dialog(args, name) {
    const options = optionsArgument(args, name);
    if ("err" in options) return options;
    return this.dialogAnswers.length
      ? { ok: this.dialogAnswers.shift() }
      : { ask: { kind: "save", options: options.value } };
  },

  host_open_url(args, name) {
    const url = stringArgument(args, "url", name);
    if ("err" in url) return url;
    let parsed;
    try {
      parsed = new URL(url.value);
    } catch {
      return { err: "Invalid URL: the address could not be read" };
    }
    if (!OPENABLE_SCHEMES.has(parsed.protocol)) {
      return { err: `Not allowed to open an address with the scheme "${parsed.protocol}"` };
    }
    this.openedUrls.push({ url: url.value, with: typeof args.with === "string" ? args.with : null });
    return { ok: null };
  },

  host_app_version() {
    return { ok: APP_VERSION };
  },

  host_message_dialog(args, name) {
    const message = stringArgument(args, "message", name);
    if ("err" in message) return message;
    const title = typeof args.title === "string" ? args.title : null;
    const buttons = args.buttons === "ok-cancel" ? "ok-cancel" : "ok";
    this.messages.push({ message: message.value, title, buttons });
    if (this.messageAnswers.length) {
      const answer = this.messageAnswers.shift();
      // A dialog with only an OK button cannot be cancelled.
      return { ok: buttons === "ok" ? "ok" : answer };
    }
    return { ask: { kind: "message", message: message.value, title, buttons } };
  },
};

function stringArgument(args, key, name) {
  if (!(key in args) || args[key] === undefined) {
    return { err: `invalid args \`${key}\` for command \`${name}\`: command ${name} missing required key ${key}` };
  }
  if (typeof args[key] !== "string") {
    return { err: `invalid args \`${key}\` for command \`${name}\`: expected a string` };
  }
  return { value: args[key] };
}

function optionsArgument(args, name) {
  const options = args.options;
  if (options === undefined || options === null) return { value: {} };
  if (typeof options !== "object" || Array.isArray(options)) {
    return { err: `invalid args \`options\` for command \`${name}\`: expected an object` };
  }
  return { value: options };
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
