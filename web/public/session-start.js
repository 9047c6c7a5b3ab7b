// Asks the core for the session's first screen as soon as the document
// starts: the answer crosses while the page's first module is still being
// fetched, parsed and evaluated, instead of after it. A classic script of
// its own, so it runs before that module and needs none of its code; the
// page takes the answer from here (src/app/earlySession.ts) and ignores it
// where it shows no tabs.
(function () {
  "use strict";
  var ipc = window.__VELMOR_IPC__;
  if (!ipc || window.__velmorSessionStart) return;
  var asked = ipc.invoke("load_session_start");
  // A failure is the page's to handle when it takes the answer; none is left unheard meanwhile.
  asked.catch(function () {});
  window.__velmorSessionStart = asked;
})();
