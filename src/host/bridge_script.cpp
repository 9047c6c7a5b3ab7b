/*
 * Builds the page's half of the bridge between the page and the core: a JavaScript template with
 * named tokens, filled in by C++ as the script is asked for. In the page, invoke sends a command
 * by fetch. A small answer comes back in the response; for a large one the host first passes
 * pieces to __answer, and the response then only carries a marker type that makes the page join
 * them. Core events arrive through __emit and reach the handlers added with listen. Calls share
 * one id prefix per page load, and __settled resolves once no invoke is pending.
 */
#include "host/bridge_script.hpp"

#include "shell/bridge.hpp"
#include "base/json.hpp"

namespace velmor::host {

namespace {

// Kept as one self-contained function; the host fills in the constants.
constexpr const char* kScript = R"JS((function () {
  "use strict";
  var ALLOWED = __ALLOWED__;
  var IPC = __IPC_BASE__;
  var FILES = __FILE_BASE__;
  var FILE_KEY = __FILE_KEY__;
  var HANDED_OVER = __HANDED_OVER__;
  if (window.top !== window || ALLOWED.indexOf(location.origin) < 0) return;
  if (Object.prototype.hasOwnProperty.call(window, "__VELMOR_IPC__")) return;

  var listeners = new Map();
  var nextId = 1;
  // Calls are named so the host can hand a large answer over apart from the
  // response. The names of one page load never match another's, so an
  // answer meant for a page that has just gone cannot reach its successor.
  var CALLS = (function () {
    var b = new Uint8Array(8);
    crypto.getRandomValues(b);
    return Array.from(b, function (x) { return (x + 256).toString(16).slice(1); }).join("");
  })();
  var nextCall = 1;
  var inFlight = new Set();
  var handed = new Map();
  // The calls that read a file: their pieces are base64 text.
  var fileReads = new Set();
  // Calls not yet answered; the host waits for them before the page goes.
  var pending = 0;
  var settledWaiters = [];

  function track(promise) {
    pending++;
    function done() {
      pending--;
      if (pending === 0) settledWaiters.splice(0).forEach(function (w) { w(); });
    }
    promise.then(done, done);
    return promise;
  }

  function settled() {
    return pending === 0 ? Promise.resolve() : new Promise(function (r) { settledWaiters.push(r); });
  }

  function has(event) {
    var set = listeners.get(event);
    return !!set && set.size > 0;
  }

  function invoke(cmd, args) {
    return track(send(cmd, args));
  }

  function send(cmd, args) {
    var raw = args instanceof Uint8Array || args instanceof ArrayBuffer;
    var init = { method: "POST", cache: "no-store" };
    if (raw) {
      init.body = args;
    } else {
      init.body = JSON.stringify(args === undefined ? {} : args);
      init.headers = { "Content-Type": "text/plain;charset=UTF-8" };
    }
    var call = CALLS + "-" + nextCall++;
    var url = IPC + encodeURIComponent(String(cmd)) + "?call=" + call + (raw ? "&body=bytes" : "");
    inFlight.add(call);
    function over() {
      inFlight.delete(call);
      handed.delete(call);
    }
    return fetch(url, init).then(
      function (r) {
        if (r.ok && r.headers.get("Content-Type") === HANDED_OVER) {
          var pieces = handed.get(call);
          over();
          if (!pieces) throw "The core's answer was lost on its way to the page";
          var text = pieces.length === 1 ? pieces[0] : pieces.join("");
          return pieces.asValue ? text : JSON.parse(text);
        }
        return r.text().then(function (text) {
          over();
          if (r.ok) return text === "" ? null : JSON.parse(text);
          throw text;
        }, function (e) {
          over();
          throw e;
        });
      },
      function (e) {
        over();
        throw "The core could not be reached: " + String(e && e.message ? e.message : e);
      });
  }

  // Called by the host with the pieces of a large answer, in order, before
  // it settles the call: its JSON, or with `asValue` a string answer's text
  // itself. A piece out of order is refused, and the host then settles the
  // call with the whole answer in the response.
  function answer(call, index, text, asValue) {
    if (!inFlight.has(call) || typeof text !== "string" || typeof index !== "number") return false;
    var pieces = index === 0 ? [] : handed.get(call);
    if (!pieces || pieces.length !== index) return false;
    if (index === 0) pieces.asValue = asValue === true;
    else if (pieces.asValue !== (asValue === true)) return false;
    if (fileReads.has(call)) {
      // Decoded as each piece comes, so a large file costs the page many
      // short tasks instead of one long one when the last piece is in.
      try {
        pieces.push(fromBase64(text));
      } catch (e) {
        return false;
      }
    } else {
      pieces.push(text);
    }
    handed.set(call, pieces);
    return true;
  }

  function listen(event, handler) {
    var id = nextId++;
    var set = listeners.get(event);
    if (!set) { set = new Map(); listeners.set(event, set); }
    set.set(id, handler);
    return id;
  }

  function unlisten(event, id) {
    var set = listeners.get(event);
    if (set) set.delete(id);
  }

  // Called by the host for every core event.
  function emit(event, payload) {
    var set = listeners.get(event);
    if (!set) return;
    Array.from(set.entries()).forEach(function (entry) {
      try { entry[1]({ event: event, id: entry[0], payload: payload }); }
      catch (e) { setTimeout(function () { throw e; }); }
    });
  }

  // Key presses the page has been given. The window's close compares them
  // with the presses the host passed on, so it waits for the last letters
  // typed before it lets the page save and end.
  var keysSeen = 0;
  window.addEventListener("keydown", function () { keysSeen++; }, true);
  function keysSeenCount() { return keysSeen; }

  function convertFileSrc(path) {
    return FILES + encodeURIComponent(String(path)) + FILE_KEY;
  }

  // The whole of a local file, as bytes. A large file is handed over as
  // base64 text in pieces (the response then only settles the read), as its
  // stream would reach the page 8 KiB at a time.
  function readFile(path) {
    var call = CALLS + "-" + nextCall++;
    inFlight.add(call);
    fileReads.add(call);
    function over() {
      inFlight.delete(call);
      fileReads.delete(call);
      handed.delete(call);
    }
    return fetch(convertFileSrc(path) + "&call=" + call, { cache: "no-store" }).then(
      function (r) {
        if (r.ok && r.headers.get("Content-Type") === HANDED_OVER) {
          var pieces = handed.get(call);
          over();
          if (!pieces) throw "The file's bytes were lost on their way to the page";
          return joinBytes(pieces);
        }
        var body = r.ok ? r.arrayBuffer() : r.text();
        return body.then(function (b) {
          over();
          if (!r.ok) throw b;
          return new Uint8Array(b);
        }, function (e) {
          over();
          throw e;
        });
      },
      function (e) {
        over();
        throw "The file could not be read: " + String(e && e.message ? e.message : e);
      });
  }

  // Every piece but the last is a whole number of base64 groups, so each
  // decodes on its own.
  function fromBase64(text) {
    var size = text.length / 4 * 3 - (text.endsWith("==") ? 2 : text.endsWith("=") ? 1 : 0);
    var out = new Uint8Array(size);
    if (typeof out.setFromBase64 === "function") {
      out.setFromBase64(text);
      return out;
    }
    var s = atob(text);
    for (var i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
    return out;
  }

  function joinBytes(pieces) {
    if (pieces.length === 1) return pieces[0];
    var size = 0;
    pieces.forEach(function (p) { size += p.length; });
    var out = new Uint8Array(size);
    var at = 0;
    pieces.forEach(function (p) {
      out.set(p, at);
      at += p.length;
    });
    return out;
  }

  var api = Object.freeze({
    invoke: invoke,
    listen: listen,
    unlisten: unlisten,
    convertFileSrc: convertFileSrc,
    readFile: readFile,
    __emit: emit,
    __answer: answer,
    __settled: settled,
    __has: has,
    __keysSeen: keysSeenCount
  });
  Object.defineProperty(window, "__VELMOR_IPC__", { value: api, enumerable: false });
})();
)JS";

// Edits s in place and swaps the first match only, which is enough because each token stands once
// in the template. The constants are therefore read into variables at the top of the script and
// used by those names afterwards; a token written a second time would stay unfilled.
void replace(std::string& s, const std::string& what, const std::string& with) {
  // The search starts at the beginning on every call, so it also passes over values put in by
  // earlier calls. In "var IPC = __IPC_BASE__;" the token is found at 10 and its 12 characters
  // give way to the quoted address.
  auto pos = s.find(what);
  // A token that is absent leaves the text as it was, without an error. The check is needed
  // because std::string::replace throws std::out_of_range when given npos as its position.
  if (pos != std::string::npos) s.replace(pos, what.size(), with);
}

}  // namespace

// Called as the main window is made, before the page loads, with the same origin list that emit
// checks and the same key that request_allowed looks for in local-file addresses. The values are
// fixed in the returned text, so a later change to either would not reach a script already given
// to the web view.
std::string bridge_script(const std::vector<std::string>& allowed_origins, const std::string& file_key) {
  // A copy, since the template is constant. Each token has to be filled below: one left over would
  // be an undeclared name in the script, which would stop with a ReferenceError before it defines
  // the bridge.
  std::string s = kScript;
  replace(s, "__ALLOWED__", Json(allowed_origins).dump());
  // The page appends the encoded command name and then "?call=", so the base must end where the
  // name begins and hold no query of its own. The command plugin:html-preview|show goes out as
  // plugin%3Ahtml-preview%7Cshow.
  replace(s, "__IPC_BASE__", Json(std::string(bridge::kIpcBase)).dump());
  // The whole path is encoded behind this base as one piece, slashes included: /tmp/a.png becomes
  // %2Ftmp%2Fa.png.
  replace(s, "__FILE_BASE__", Json(std::string(bridge::kFileBase)).dump());
  // The key opens the query, since it follows the encoded path directly and readFile adds "&call="
  // after it: key abc gives ...a.png?k=abc&call=... in the end. It is not percent-encoded here, so
  // it must be made of characters that can stand in a query as they are.
  replace(s, "__FILE_KEY__", Json("?k=" + file_key).dump());
  // Compared with the whole Content-Type header, so the host must send exactly this text; an added
  // charset would make the page read the response body as the answer instead of the pieces it was
  // handed.
  replace(s, "__HANDED_OVER__", Json(std::string(bridge::kHandedOverType)).dump());
  return s;
}

}  // namespace velmor::host
