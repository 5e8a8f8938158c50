// The relay, in the host's own script world of the application's top frame
// (the page's scripts, and those of any frame inside it, cannot enter that
// world): takes each call the page dispatches as a "velkin-host-call" event
// (the text "<id>:<message>"), passes it to the host and dispatches the host's
// answer back as a "velkin-host-answer" event ("<id>:<answer>"). Texts are all
// that crosses between the worlds; the id is only put in front, so a large
// answer is neither escaped nor parsed an extra time on its way.
(() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.velkin;
  if (!channel || window.top !== window) return;
  const doc = document;
  doc.addEventListener("velkin-host-call", (event) => {
    const detail = event.detail;
    if (typeof detail !== "string") return;
    const colon = detail.indexOf(":");
    if (colon < 1) return;
    const id = detail.slice(0, colon);
    if (!/^[0-9]+$/.test(id)) return;
    const message = detail.slice(colon + 1);
    // Tells the caller that the call was taken.
    event.preventDefault();
    const answer = (text) =>
      doc.dispatchEvent(new CustomEvent("velkin-host-answer", { detail: id + ":" + text }));
    channel.postMessage(message).then(answer, (e) =>
      answer(JSON.stringify({ err: String(e && e.message ? e.message : e) })),
    );
  });
})();
