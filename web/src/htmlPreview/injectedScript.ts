// The script appended to every preview's document. It runs in the frame, in
// an origin of its own: it talks to the page only by posted messages.

const SCRIPT = `(function () {
  var parentWindow = window.parent;
  function post(msg) { try { parentWindow.postMessage(msg, "*"); } catch (e) {} }
  var collecting = false, observer = null, timer = 0, kept = [], lastActive = null, pending = false;
  function collect() {
    var found = document.querySelectorAll("h1, h2, h3, h4, h5, h6");
    var list = [];
    kept = [];
    for (var i = 0; i < found.length; i++) {
      var text = (found[i].textContent || "").replace(/\\s+/g, " ").trim();
      if (!text) continue;
      kept.push(found[i]);
      list.push({ level: Number(found[i].tagName.charAt(1)), text: text });
    }
    post({ type: "velmor-outline", headings: list });
    lastActive = null;
    reportActive();
  }
  function activeIndex() {
    var index = -1;
    for (var i = 0; i < kept.length; i++) {
      if (kept[i].getBoundingClientRect().top <= 40) index = i; else break;
    }
    return index;
  }
  function reportActive() {
    if (!collecting) return;
    var index = activeIndex();
    if (index !== lastActive) { lastActive = index; post({ type: "velmor-outline-active", index: index }); }
  }
  function stop() {
    collecting = false;
    if (observer) { observer.disconnect(); observer = null; }
    if (timer) { clearTimeout(timer); timer = 0; }
  }
  function user() { if (collecting) post({ type: "velmor-outline-user" }); }
  window.addEventListener("message", function (e) {
    if (e.source !== parentWindow) return;
    var d = e.data;
    if (!d || typeof d !== "object") return;
    if (d.type === "velmor-zoom" && typeof d.zoom === "number") {
      document.documentElement.style.zoom = String(d.zoom);
    } else if (d.type === "velmor-outline-on") {
      stop();
      if (d.on === true) {
        collecting = true;
        collect();
        observer = new MutationObserver(function () {
          if (timer) clearTimeout(timer);
          timer = setTimeout(function () { timer = 0; if (collecting) collect(); }, 200);
        });
        observer.observe(document.documentElement || document, { childList: true, subtree: true, characterData: true });
      }
    } else if (d.type === "velmor-outline-jump" && typeof d.index === "number") {
      var el = kept[d.index];
      if (!el) return;
      el.scrollIntoView({ block: "start" });
      if (el.animate) el.animate([{ backgroundColor: "rgba(250, 204, 21, 0.34)" }, { backgroundColor: "transparent" }], { duration: 900, easing: "ease-out" });
    }
  });
  window.addEventListener("wheel", user, { passive: true, capture: true });
  window.addEventListener("keydown", user, true);
  window.addEventListener("mousedown", user, true);
  window.addEventListener("touchstart", user, { passive: true, capture: true });
  window.addEventListener("scroll", function () {
    if (!collecting || pending) return;
    pending = true;
    requestAnimationFrame(function () { pending = false; reportActive(); });
  }, { passive: true, capture: true });
  post({ type: "velmor-zoom-ready" });
})();`;

// Zoom gestures change a stored setting, so the page must not be able to fake
// them. This part runs before anything of the page, takes its key into a
// closure and removes its own element, so no script of the page ever sees the
// key; it answers only to input the user made (trusted events).
const gestureScript = (key: string) => `(function () {
  var self = document.currentScript;
  if (self && self.parentNode) self.parentNode.removeChild(self);
  var parentWindow = window.parent, key = ${JSON.stringify(key)};
  function gesture(e, dir) {
    e.preventDefault();
    try { parentWindow.postMessage({ type: "velmor-zoom-gesture", dir: dir, key: key }, "*"); } catch (x) {}
  }
  window.addEventListener("wheel", function (e) {
    if (e.isTrusted && e.ctrlKey) gesture(e, e.deltaY < 0 ? 1 : -1);
  }, { passive: false, capture: true });
  window.addEventListener("keydown", function (e) {
    if (!e.isTrusted || !(e.ctrlKey || e.metaKey)) return;
    var dir = e.key === "=" || e.key === "+" ? 1 : e.key === "-" ? -1 : e.key === "0" ? 0 : null;
    if (dir !== null) gesture(e, dir);
  }, true);
})();`;

// A script ahead of the doctype would put the page in quirks mode; after it
// (and anything the parser skips before it) the page renders as written.
const LEAD = /^(?:\s|<!--[\s\S]*?-->)*<!doctype[^>]*>/i;

/**
 * The frame's document: the gesture script ahead of the page's own scripts,
 * the text as it is, then the rest of the injected script at the very end.
 */
export function previewDocument(text: string, gestureKey: string): string {
  const cut = LEAD.exec(text)?.[0].length ?? 0;
  return `${text.slice(0, cut)}<script>${gestureScript(gestureKey)}</script>${text.slice(cut)}\n<script>${SCRIPT}</script>`;
}

/** A key no page can guess. */
export function newGestureKey(): string {
  return [...crypto.getRandomValues(new Uint8Array(16))].map((b) => b.toString(16).padStart(2, "0")).join("");
}
