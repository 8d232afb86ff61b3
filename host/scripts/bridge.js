// The page's way to the native side. Installed before any of the page's own
// scripts, in the top frame of the app's own pages only.
(() => {
  "use strict";
  if (window.top !== window || window.__ZORV_BRIDGE__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zorv;
  if (!channel) return;

  // Filled in by the host at start-up: the local-file server's address with
  // this run's token.
  const localFileBase = "@LOCAL_FILE_BASE@";

  // Filled in by the host at start-up: whether the system's secret store is
  // there, and the sign-in token it holds, so the page can restore its
  // session synchronously while the token itself stays off the page's disk.
  const hostSecrets = @SECRET_STORE@;

  // The native side answers with the answer's JSON text, or fails with the
  // failure text, which arrives wrapped in an Error; callers get the plain
  // string, as every command promises.
  const invoke = (name, args) =>
    channel
      .postMessage(JSON.stringify({ name: String(name), args: args === undefined ? {} : args }))
      .then(
        (text) => JSON.parse(text),
        (error) => {
          throw error && typeof error.message === "string" ? error.message : String(error);
        },
      );

  // event name -> set of live subscriptions; a subscription is an object so
  // that the same handler can be subscribed twice and stopped independently.
  const listeners = new Map();

  const listen = (event, handler) => {
    const name = String(event);
    const subscription = { handler };
    let set = listeners.get(name);
    if (!set) {
      set = new Set();
      listeners.set(name, set);
    }
    set.add(subscription);
    const stop = () => {
      const current = listeners.get(name);
      if (!current) return;
      current.delete(subscription);
      if (current.size === 0) listeners.delete(name);
    };
    return Promise.resolve(stop);
  };

  const deliver = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const subscription of [...set]) {
      // A handler may stop another one while this event is delivered; the
      // stopped one must not receive it.
      if (!set.has(subscription)) continue;
      try {
        subscription.handler({ event, payload });
      } catch (error) {
        console.error(error);
      }
    }
  };

  const convertFileSrc = (path) => localFileBase + encodeURIComponent(String(path));

  Object.defineProperty(window, "__ZORV_BRIDGE_DELIVER__", { value: deliver });
  Object.defineProperty(window, "__ZORV_BRIDGE__", {
    value: Object.freeze({
      invoke,
      listen,
      convertFileSrc,
      secretStore: hostSecrets.available === true,
      storedAuthToken: typeof hostSecrets.token === "string" ? hostSecrets.token : null,
    }),
    enumerable: true,
  });
})();
