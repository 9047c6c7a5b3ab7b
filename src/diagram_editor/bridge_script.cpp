/*
 * Holds, as one string constant, the script that ties the embedded draw.io page to the program's
 * page. It replaces link clicks and window.open as soon as it runs, and wraps draw.io's action and
 * menu registries on the load event, once their classes can be looked up. What it catches goes to
 * the parent window as JSON text with an event name. The other direction is a single request, an
 * object whose velmor field is "present", accepted only from the parent and ignored until draw.io
 * has registered its presentation action.
 */
#include "diagram_editor/scheme.hpp"

namespace velmor::diagram_editor {

namespace {

// Runs first in the editor's page, inside a sandboxed frame that may not
// download, open windows or print: those three become messages to the
// program's page, which decides what happens with them. It reports file
// names only, never content, and leaves draw.io as it is when its internals
// are not where expected.
constexpr std::string_view kScript = R"JS((function () {
  "use strict";
  var HIDDEN_ITEMS = [{ menu: "importFrom", label: "URL..." }];

  function post(message) {
    try {
      window.parent.postMessage(JSON.stringify(message), "*");
    } catch (e) {
      // the parent may be gone; nothing to tell
    }
  }
  function errorText(e) {
    return e && e.message ? String(e.message) : String(e);
  }
  function lastSegment(address) {
    var text = String(address || "");
    var segment = text.slice(text.lastIndexOf("/") + 1);
    return segment === "" ? text : segment;
  }
  function trouble(what) {
    post({ event: "velmor-trouble", what: String(what).slice(0, 200) });
  }

  document.addEventListener("securitypolicyviolation", function (e) {
    trouble("blocked " + e.violatedDirective + " " + lastSegment(e.blockedURI));
  });
  window.addEventListener(
    "error",
    function (e) {
      var target = e.target;
      var address = target && target !== window ? target.src || target.href : "";
      if (typeof address === "string" && address !== "") {
        trouble("not loaded " + lastSegment(address));
        return;
      }
      trouble("error " + (e.message || "") + " " + lastSegment(e.filename) + ":" + (e.lineno || 0));
    },
    true
  );

  function base64OfBytes(bytes) {
    var text = "";
    for (var i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }
  function dataAddressOf(blob) {
    return new Promise(function (resolve, reject) {
      var reader = new FileReader();
      reader.onload = function () { resolve(String(reader.result)); };
      reader.onerror = function () { reject(reader.error); };
      reader.readAsDataURL(blob);
    });
  }
  function fetchOk(address) {
    return fetch(address).then(function (r) {
      if (!r.ok) throw new Error("HTTP " + r.status);
      return r;
    });
  }

  // Downloads: draw.io clicks a link to a blob or data address and revokes
  // a blob soon after, so its bytes are taken at once.
  var nativeClick = HTMLAnchorElement.prototype.click;
  HTMLAnchorElement.prototype.click = function () {
    var address = String(this.href || "");
    if (this.hasAttribute("download") && /^(blob|data):/i.test(address)) {
      var name = this.getAttribute("download") || "diagram";
      fetch(address)
        .then(function (r) {
          return r.blob();
        })
        .then(function (blob) {
          return blob.arrayBuffer().then(function (buffer) {
            post({ event: "velmor-download", name: name, mime: blob.type || "", data: base64OfBytes(new Uint8Array(buffer)) });
          });
        })
        .catch(function (e) {
          post({ event: "velmor-error", message: "Could not export the file: " + errorText(e) });
        });
      return;
    }
    return nativeClick.apply(this, arguments);
  };

  function selfContained(doc) {
    var root = doc.documentElement.cloneNode(true);
    Array.prototype.forEach.call(root.querySelectorAll("script, iframe, object, embed"), function (node) {
      node.remove();
    });
    var jobs = [];
    Array.prototype.forEach.call(root.querySelectorAll("img, image"), function (el) {
      var attribute = el.localName === "img" ? "src" : el.hasAttribute("href") ? "href" : "xlink:href";
      var address = el.getAttribute(attribute);
      if (!address || /^data:/i.test(address)) return;
      jobs.push(
        fetchOk(new URL(address, document.baseURI).href)
          .then(function (r) { return r.blob(); })
          .then(dataAddressOf)
          .then(function (data) { el.setAttribute(attribute, data); })
          .catch(function () {})
      );
    });
    Array.prototype.forEach.call(root.querySelectorAll("link[href]"), function (link) {
      if (!/(^|\s)stylesheet(\s|$)/i.test(link.getAttribute("rel") || "")) return;
      jobs.push(
        fetchOk(new URL(link.getAttribute("href"), document.baseURI).href)
          .then(function (r) { return r.text(); })
          .then(function (css) {
            var style = link.ownerDocument.createElement("style");
            style.textContent = css;
            link.replaceWith(style);
          })
          .catch(function () { link.remove(); })
      );
    });
    return Promise.all(jobs).then(function () {
      return "<!DOCTYPE html>\n" + root.outerHTML;
    });
  }

  // What draw.io prints into: a window it can write a page into, whose
  // print hands that page over once.
  function printWindow() {
    var printed = false;
    var win = {
      document: document.implementation.createHTMLDocument(""),
      closed: false,
      focus: function () {},
      blur: function () {},
      addEventListener: function (type, listener) {
        if (type !== "load" || typeof listener !== "function") return;
        setTimeout(function () { listener.call(win, { type: "load", target: win }); }, 0);
      },
      removeEventListener: function () {},
      setTimeout: window.setTimeout.bind(window),
      clearTimeout: window.clearTimeout.bind(window),
      close: function () { win.closed = true; },
      print: function () {
        if (printed) return;
        printed = true;
        Promise.resolve()
          .then(function () { return selfContained(win.document); })
          .then(function (html) { post({ event: "velmor-print", html: html }); })
          .catch(function (e) { post({ event: "velmor-error", message: "Could not make the PDF: " + errorText(e) }); });
      }
    };
    win.self = win;
    win.window = win;
    return win;
  }

  window.open = function (address) {
    if (address === undefined || address === null || address === "" || address === "about:blank") return printWindow();
    var url;
    try {
      url = new URL(String(address), document.baseURI);
    } catch (e) {
      return null;
    }
    if (url.protocol === "https:" || url.protocol === "http:") post({ event: "velmor-open-link", url: url.href });
    return null;
  };

  var presentation = null;
  window.addEventListener("message", function (e) {
    if (e.source !== window.parent) return;
    var data = e.data;
    if (!data || typeof data !== "object" || data.velmor !== "present" || !presentation) return;
    var params = window.urlParams;
    var before = params ? params.embed : undefined;
    try {
      if (params) params.embed = "0";
      presentation.funct.call(presentation.owner);
    } catch (err) {
      post({ event: "velmor-error", message: "Presentation mode could not start: " + errorText(err) });
    } finally {
      if (params) params.embed = before;
    }
  });

  window.addEventListener("load", function () {
    try {
      var actions = window.Actions && window.Actions.prototype;
      if (actions && typeof actions.addAction === "function") {
        var addAction = actions.addAction;
        actions.addAction = function (key, funct) {
          if (window.__velmorDebug && this.editorUi) window.__velmorUi = this.editorUi;
          if (key === "presentationMode" && typeof funct === "function") {
            presentation = { owner: this, funct: funct };
            post({ event: "velmor-features", present: true });
          }
          return addAction.apply(this, arguments);
        };
      }
    } catch (e) {
      // draw.io keeps its own registry
    }
    try {
      var menus = window.Menus && window.Menus.prototype;
      if (menus && typeof menus.put === "function") {
        var put = menus.put;
        menus.put = function (name, menu) {
          var labels = HIDDEN_ITEMS.filter(function (h) { return h.menu === name; }).map(function (h) { return h.label; });
          if (labels.length > 0 && menu && typeof menu.funct === "function") {
            var build = menu.funct;
            menu.funct = function (popup) {
              var own = popup && Object.prototype.hasOwnProperty.call(popup, "addItem");
              var addItem = popup && popup.addItem;
              if (typeof addItem === "function") {
                popup.addItem = function (label) {
                  var row = addItem.apply(this, arguments);
                  if (labels.indexOf(label) >= 0 && row && row.style) row.style.display = "none";
                  return row;
                };
              }
              try {
                return build.apply(this, arguments);
              } finally {
                if (typeof addItem === "function") {
                  if (own) popup.addItem = addItem;
                  else delete popup.addItem;
                }
              }
            };
          }
          return put.apply(this, arguments);
        };
      }
    } catch (e) {
      // a renamed menu simply shows
    }
  });
})();
)JS";

}  // namespace

// The view points into a string literal, so it stays valid for the program's life and needs no
// owner. The script must not contain the sequence that closes the raw literal. Inside, downloads
// are encoded in slices of 32768 bytes because each byte becomes a call argument; 70000 bytes take
// three slices. Printing works on a copy of the page with scripts removed and images and style
// sheets embedded; an image that cannot be fetched keeps its address, while such a style sheet is
// dropped. Starting a presentation sets the embed parameter to "0" and restores it even when the
// start fails.
std::string_view bridge_script() { return kScript; }

}  // namespace velmor::diagram_editor
