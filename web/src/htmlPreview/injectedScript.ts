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
  window.addEventListener("wheel", function (e) {
    if (e.ctrlKey) {
      e.preventDefault();
      post({ type: "velmor-zoom-gesture", dir: e.deltaY < 0 ? 1 : -1 });
    }
    user();
  }, { passive: false, capture: true });
  window.addEventListener("keydown", function (e) {
    if (e.ctrlKey || e.metaKey) {
      var dir = e.key === "=" || e.key === "+" ? 1 : e.key === "-" ? -1 : e.key === "0" ? 0 : null;
      if (dir !== null) {
        e.preventDefault();
        post({ type: "velmor-zoom-gesture", dir: dir });
      }
    }
    user();
  }, true);
  window.addEventListener("mousedown", user, true);
  window.addEventListener("touchstart", user, { passive: true, capture: true });
  window.addEventListener("scroll", function () {
    if (!collecting || pending) return;
    pending = true;
    requestAnimationFrame(function () { pending = false; reportActive(); });
  }, { passive: true, capture: true });
  post({ type: "velmor-zoom-ready" });
})();`;

/** The frame's document: the text as it is, then the script at the very end. */
export function previewDocument(text: string): string {
  return `${text}\n<script>${SCRIPT}</script>`;
}
