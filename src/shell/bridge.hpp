#pragma once
// The rules of the road between the page and the core that do not need a
// window: which schemes exist, who may call, how a call is addressed. The
// host applies them; keeping them here lets them be tested without a display.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::bridge {

// The page is served on a private scheme of its own. Its origin never
// changes between versions, since every front-end setting lives under it.
inline constexpr std::string_view kAppScheme = "velmor-app";
inline constexpr std::string_view kAppOrigin = "velmor-app://localhost";
inline constexpr std::string_view kAppIndex = "velmor-app://localhost/index.html";
// Commands travel on their own scheme, so every call is a cross-origin
// request that carries the caller's origin.
inline constexpr std::string_view kIpcScheme = "velmor-ipc";
inline constexpr std::string_view kIpcBase = "velmor-ipc://localhost/";
// Local files for pictures and diagrams in notes.
inline constexpr std::string_view kFileScheme = "velmor-asset";
inline constexpr std::string_view kFileBase = "velmor-asset://localhost/";
// The diagram editor's own scheme.
inline constexpr std::string_view kDiagramScheme = "velmor-diagram";
// HTML files shown as pages, each under a random address, in a sandboxed frame.
inline constexpr std::string_view kPreviewScheme = "velmor-preview";
inline constexpr std::string_view kPreviewOrigin = "velmor-preview://localhost";
inline constexpr std::string_view kPreviewBase = "velmor-preview://localhost/";
// The development server the window may load in a development build.
inline constexpr std::string_view kDevOrigin = "http://localhost:1420";

// One addressed call: "velmor-ipc://localhost/<command>[?body=bytes][&call=<id>]".
// `call` is the page's own name for the call (empty when it gave none, or an
// unusable one): a page that names its calls can take a large answer handed
// over in one piece instead of in the response body.
struct IpcAddress {
  std::string command;
  bool raw_body = false;
  std::string call;
};
std::optional<IpcAddress> parse_ipc_uri(std::string_view uri);

// A call name the host passes back to the page: 1 to 64 of [A-Za-z0-9_-].
bool valid_call_id(std::string_view id);

// The web view reads a scheme's response body in 8 KiB pieces and sends each
// to the page's process as a message of its own, with a shared-memory
// segment made, mapped, filled and unmapped for each: a 12 MB answer costs
// about 1,500 of them. A successful answer at least this long therefore goes
// to the page as one string through a script call, and the response that
// settles the call is empty and says so by its content type.
inline constexpr std::size_t kHandOverMinBytes = 64 * 1024;
inline constexpr std::string_view kHandedOverType = "application/vnd.velmor.handed-over";

// Whether an answer goes to the page by hand-over: a successful answer, long
// enough to gain by it, to a call the page named, in valid UTF-8 without NUL
// (the page receives it as a string, so other bytes could not arrive as sent).
bool hand_over_answer(bool ok, std::string_view call, std::string_view text);

// "scheme://host[:port]" of a URI, or empty when it has none.
std::string origin_of(std::string_view uri);

// Whether a request may reach the core. `origin` is the request's Origin
// header (absent for plain loads such as a picture), `page_uri` the address
// the main web view shows, `referer` the request's Referer header. The caller
// must be the program's own page: its top frame, not a sandboxed frame
// (origin "null"), not another origin, not a page from a file or the network.
bool caller_allowed(std::optional<std::string_view> origin, std::string_view page_uri,
                    std::optional<std::string_view> referer,
                    const std::vector<std::string>& allowed_origins);

// The local file named by a "velmor-asset://localhost/<encoded path>" URI.
std::optional<std::string> file_path_from_uri(std::string_view uri);
std::string file_uri_for_path(std::string_view path);
// The call name a local-file address carries ("call=" in its query) when the
// page reads the whole file through its bridge, or empty: such a read may be
// handed over like a large answer, as base64 text.
std::string file_call_of(std::string_view uri);

std::string percent_decode(std::string_view s);
std::string percent_encode_component(std::string_view s);

// The policy served with the page: script runs only from the program's own
// files, so markup from a note, a pasted page or an e-mail cannot run code.
std::string content_security_policy();

// The page asset that draws diagrams in a sandboxed frame, and its own policy:
// its inline code and the viewer's evaluated code run, and nothing is reached
// but the diagram editor's public files.
inline constexpr std::string_view kDiagramRendererAsset = "diagram-renderer.html";
std::string diagram_renderer_content_security_policy();

}  // namespace velmor::bridge
