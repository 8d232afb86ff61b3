// The bridge script placed as the first script of every page. It installs the
// same global as the desktop host's bridge, carried over a WebSocket to this
// server, and hands links that would open a new window to the URL opener. It runs in the browser, so `pageBridge` below is serialised with
// Function.prototype.toString and must not refer to anything outside itself.

/**
 * @param {{token: string}} config
 * @returns {string} a complete <script> element
 */
export function bridgeScriptTag(config) {
  // "<" is escaped so that no value can close the script element early.
  const configJson = JSON.stringify(config).replace(/</g, "\\u003c");
  return `<script>(${pageBridge.toString()})(${configJson});</script>`;
}

/* global window, document, console, Element, WebSocket, location */
function pageBridge(config) {
  const CONNECTION_LOST = "The devhost bridge connection was lost";
  const CONNECTION_FAILED = "The devhost bridge could not connect";
  const socketUrl = `${location.protocol === "https:" ? "wss:" : "ws:"}//${location.host}/__devhost/bridge?token=${encodeURIComponent(config.token)}`;

  let socket = null;
  let opening = null;
  let nextId = 1;
  const pending = new Map();
  const listeners = new Map();

  function connect() {
    if (socket && socket.readyState === WebSocket.OPEN) return Promise.resolve(socket);
    if (opening) return opening;
    opening = new Promise((resolve, reject) => {
      const candidate = new WebSocket(socketUrl);
      candidate.onopen = () => {
        socket = candidate;
        opening = null;
        resolve(candidate);
      };
      candidate.onerror = () => {};
      candidate.onclose = () => {
        if (opening && socket !== candidate) {
          opening = null;
          reject(CONNECTION_FAILED);
          return;
        }
        if (socket === candidate) socket = null;
        // Calls in flight on a lost connection can never be answered; the
        // next call opens a new connection.
        for (const [id, call] of pending) {
          if (call.socket === candidate) {
            pending.delete(id);
            call.reject(CONNECTION_LOST);
          }
        }
      };
      candidate.onmessage = (message) => receive(message.data);
    });
    return opening;
  }

  function receive(text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    if (message === null || typeof message !== "object") return;
    if (typeof message.event === "string") {
      deliver(message.event, message.payload === undefined ? null : message.payload);
      return;
    }
    const call = pending.get(message.id);
    if (!call) return;
    pending.delete(message.id);
    if ("ask" in message) {
      askPerson(message.ask).then(call.resolve, call.reject);
    } else if ("err" in message) {
      call.reject(typeof message.err === "string" ? message.err : String(message.err));
    } else {
      call.resolve(message.ok === undefined ? null : message.ok);
    }
  }

  function deliver(event, payload) {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const handler of [...handlers]) {
      // A handler stopped by an earlier handler of the same event gets nothing more.
      if (!handlers.has(handler)) continue;
      try {
        handler({ event, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  // The server has no scripted answer left, so the person at the browser answers.
  async function askPerson(ask) {
    if (ask.kind === "open" || ask.kind === "save") {
      const options = ask.options && typeof ask.options === "object" ? ask.options : {};
      const multiple = ask.kind === "open" && options.multiple === true;
      const what = options.directory === true ? "folder" : "file";
      const label =
        ask.kind === "save"
          ? "Save as: type the absolute path of the file to write"
          : multiple
            ? `Open: type the absolute paths of the ${what}s, separated by ";"`
            : `Open: type the absolute path of the ${what}`;
      const typed = window.prompt(label, typeof options.defaultPath === "string" ? options.defaultPath : "");
      if (typed === null || typed.trim() === "") return null;
      if (!multiple) return typed.trim();
      const paths = typed
        .split(";")
        .map((part) => part.trim())
        .filter((part) => part !== "");
      return paths.length ? paths : null;
    }
    if (ask.kind === "message") {
      const text = ask.title ? `${ask.title}\n\n${ask.message}` : String(ask.message);
      if (ask.buttons === "ok-cancel") return window.confirm(text) ? "ok" : "cancel";
      window.alert(text);
      return "ok";
    }
    throw "The devhost asked for an answer of an unknown kind";
  }

  async function invoke(name, args) {
    const open = await connect();
    const id = nextId++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject, socket: open });
      open.send(JSON.stringify({ id, cmd: String(name), args: args === undefined ? {} : args }));
    });
  }

  async function listen(event, handler) {
    // Events travel on the socket, so the subscription is in place once it is open.
    await connect();
    const name = String(event);
    let handlers = listeners.get(name);
    if (!handlers) listeners.set(name, (handlers = new Set()));
    const entry = (e) => handler(e);
    handlers.add(entry);
    return () => {
      handlers.delete(entry);
    };
  }

  function convertFileSrc(filePath) {
    return `${location.origin}/__devhost/file/${encodeURIComponent(config.token)}?path=${encodeURIComponent(filePath)}`;
  }

  // Links that would open a new window (target "_blank", or Ctrl or Shift
  // held) go to the URL opener, as in the desktop host; the devhost records
  // them instead of opening a tab. Clicks the page handled itself are left alone.
  const OPENABLE_SCHEMES = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event.target instanceof Element ? event.target.closest("a[href]") : null;
    if (!anchor) return;
    const target = anchor.getAttribute("target");
    if (target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(anchor.getAttribute("href"), document.baseURI);
    } catch {
      return;
    }
    if (!OPENABLE_SCHEMES.includes(url.protocol)) return;
    event.preventDefault();
    invoke("host_open_url", { url: url.href }).catch(() => {});
  });

  Object.defineProperty(window, "__ZORV_BRIDGE__", {
    value: Object.freeze({ invoke, listen, convertFileSrc }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
}
