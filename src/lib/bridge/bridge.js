// The page's side, in the main world of the top frame: the bridge object
// `window.__VELKIN_HOST__`, defined before the page's scripts run. Calls go
// out as "velkin-host-call" events to the relay; answers come back as
// "velkin-host-answer" events; the host hands events over in ordered batches
// through `__deliver`.
(() => {
  if (window.__VELKIN_HOST__) return;
  const doc = document;
  const pending = new Map();
  let next = 0;
  doc.addEventListener("velkin-host-answer", (event) => {
    const detail = event.detail;
    if (typeof detail !== "string") return;
    const colon = detail.indexOf(":");
    if (colon < 1) return;
    const id = Number(detail.slice(0, colon));
    const text = detail.slice(colon + 1);
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    try {
      const parsed = JSON.parse(text);
      if (Object.prototype.hasOwnProperty.call(parsed, "ok")) call.resolve(parsed.ok);
      else call.reject(parsed.err);
    } catch (e) {
      call.reject(e);
    }
  });
  const listeners = new Map();
  const host = {
    invoke(cmd, args) {
      let text;
      try {
        text = JSON.stringify({ args: args ?? {}, cmd });
      } catch (e) {
        return Promise.reject(String(e && e.message ? e.message : e));
      }
      return new Promise((resolve, reject) => {
        const id = ++next;
        pending.set(id, { resolve, reject });
        const call = new CustomEvent("velkin-host-call", { detail: id + ":" + text, cancelable: true });
        if (doc.dispatchEvent(call)) {
          pending.delete(id);
          reject("the desktop host is not reachable from this page");
        }
      });
    },
    listen(event, handler) {
      let set = listeners.get(event);
      if (!set) {
        set = new Set();
        listeners.set(event, set);
      }
      const entry = (payload) => handler(payload);
      set.add(entry);
      return () => {
        set.delete(entry);
      };
    },
  };
  Object.defineProperty(host, "__deliver", {
    value(batch) {
      for (const [event, payload] of batch) {
        const set = listeners.get(event);
        if (!set) continue;
        for (const entry of Array.from(set)) {
          try {
            entry(payload);
          } catch (e) {
            console.error(e);
          }
        }
      }
    },
  });
  Object.freeze(host);
  Object.defineProperty(window, "__VELKIN_HOST__", { value: host, writable: false, configurable: false, enumerable: false });
})();
