/*
 * Keeps preview texts in memory under random ids, answers requests for them, and decides who may
 * call the program's schemes. PreviewStore::put returns the address a frame loads; when that
 * address is requested, answer_preview cuts the id out of it and looks it up with find. The
 * remaining functions hold no state and judge a request by its headers, method or address alone.
 * The same random generator supplies preview ids and the file key that file_address_carries_key
 * later compares.
 */
#include "host/preview_store.hpp"

#include <algorithm>

#include "crypto/primitives.hpp"
#include "shell/bridge.hpp"

namespace velmor::host {

namespace {

// 128 bits: an address nobody can guess, so no other document can ask for a
// text it was not given.
std::string fresh_id() {
  static constexpr char kHex[] = "0123456789abcdef";
  crypto::Bytes bytes = crypto::random_bytes(16);
  std::string id;
  id.reserve(bytes.size() * 2);
  // Each byte gives two digits, high half first: 0xA7 becomes "a7", so 16 bytes make 32
  // characters.
  for (auto b : bytes) {
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 0x0F]);
  }
  return id;
}

bool same_origin_as_preview(std::string_view uri) {
  return bridge::origin_of(uri) == kPreviewOrigin;
}

}  // namespace

bool is_preview_address(std::string_view uri) { return same_origin_as_preview(uri); }

std::string preview_content_security_policy() {
  // Scheme sources only: "'self'" would name the preview scheme, and any
  // scheme not listed (the program's four among them) is refused.
  const std::string web = "http: https: data: blob:";
  // Inline script and style need 'unsafe-inline' to run at all. form-action is spelled out because
  // it does not fall back to default-src; left out, forms could be sent to any scheme.
  return "default-src " + web + "; "
         "script-src " + web + " 'unsafe-inline'; "
         "style-src " + web + " 'unsafe-inline'; "
         "img-src " + web + "; "
         "media-src " + web + "; "
         "font-src " + web + "; "
         "connect-src " + web + "; "
         "frame-src " + web + "; "
         "worker-src " + web + "; "
         "object-src 'none'; "
         "form-action http: https:";
}

std::string PreviewStore::put(std::string_view key, std::string text) {
  // The old entry goes first, so a key never has two texts and its former address stops working at
  // once.
  drop(key);
  std::string id = fresh_id();
  while (by_id_.contains(id)) id = fresh_id();
  by_id_.emplace(id, Entry{std::string(key), std::move(text)});
  // Neither drop nor clear resets this, so it can name a key that no longer has a text.
  last_key_ = std::string(key);
  return std::string(kPreviewBase) + id;
}

void PreviewStore::drop(std::string_view key) {
  std::erase_if(by_id_, [&](const auto& item) { return item.second.key == key; });
}

const std::string* PreviewStore::find(std::string_view id) const {
  auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : &it->second.text;
}

PreviewReply answer_preview(const PreviewStore& store, std::string_view uri, bool from_main_view) {
  PreviewReply r;
  r.headers = {{"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-store"}};
  // Fills in the shared r and returns a copy, so refusals carry the nosniff and no-store headers
  // too; the policy is added only to a found text.
  auto text_reply = [&](unsigned status, std::string body) {
    r.status = status;
    r.content_type = "text/plain; charset=utf-8";
    r.body = std::move(body);
    return r;
  };
  if (!from_main_view) return text_reply(403, "Refused");
  if (!uri.starts_with(kPreviewBase)) return text_reply(404, "Not found");
  std::string_view id = uri.substr(kPreviewBase.size());
  // A query or fragment is not part of the id: "ab12?x=1#top" looks up "ab12".
  if (auto end = id.find_first_of("?#"); end != std::string_view::npos) id = id.substr(0, end);
  // Only the document itself: a relative address in the file names nothing here.
  const std::string* text = store.find(id);
  if (text == nullptr) return text_reply(404, "Not found");
  r.status = 200;
  r.content_type = "text/html; charset=utf-8";
  r.headers.emplace_back("Content-Security-Policy", preview_content_security_policy());
  r.body = *text;
  return r;
}

bool scheme_caller_allowed(CallerScheme scheme, std::optional<std::string_view> origin,
                           std::optional<std::string_view> referer, std::string_view page_uri,
                           const std::vector<std::string>& allowed, bool carries_key) {
  // These two checks stand before the Diagram answer, which skips the "null" test below; moved
  // after it, a preview could reach that scheme.
  if (origin && is_preview_address(*origin)) return false;
  if (referer && is_preview_address(*referer)) return false;
  if (scheme == CallerScheme::Diagram) return true;
  if (origin && *origin == "null") return false;
  const bool has_referer = referer && !referer->empty();
  switch (scheme) {
    case CallerScheme::App:
      return true;
    case CallerScheme::Ipc:
      return origin.has_value() && bridge::caller_allowed(origin, page_uri, referer, allowed);
    case CallerScheme::Diagram:
      return true;
    case CallerScheme::File:
      // The key only stands in for a missing header: bridge::caller_allowed must still agree.
      return (origin.has_value() || has_referer || carries_key) &&
             bridge::caller_allowed(origin, page_uri, referer, allowed);
  }
  return false;
}

MethodRule ipc_method_rule(const char* method) {
  // A null method becomes the empty string and is refused. The comparison is exact, so "post" is
  // refused as well.
  const std::string_view m = method ? method : "";
  if (m == "OPTIONS") return MethodRule::Preflight;
  return m == "POST" ? MethodRule::Call : MethodRule::Refuse;
}

std::string fresh_file_key() { return fresh_id(); }

// The first "k=" parameter decides, and later ones are not looked at. With "?a=1&k=beef#x" the
// fragment is cut, "a=1" is passed over and "beef" is compared with the key. An empty key matches
// nothing, so an unset key cannot be met by "?k=".
bool file_address_carries_key(std::string_view uri, std::string_view key) {
  if (key.empty()) return false;
  auto q = uri.find('?');
  if (q == std::string_view::npos) return false;
  std::string_view query = uri.substr(q + 1);
  if (auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    if (part.starts_with("k=")) {
      std::string_view given = part.substr(2);
      if (given.size() != key.size()) return false;
      unsigned char diff = 0;  // the same time for every wrong key
      for (std::size_t i = 0; i < key.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ key[i]);
      return diff == 0;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return false;
}

bool preview_frame_may_load(std::string_view uri) {
  auto lower_starts = [&](std::string_view prefix) {
    if (uri.size() < prefix.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), uri.begin(),
                      [](char a, char b) { return a == static_cast<char>(std::tolower(static_cast<unsigned char>(b))); });
  };
  return lower_starts("http://") || lower_starts("https://") || uri.starts_with(kPreviewBase) ||
         uri == "about:blank";
}

}  // namespace velmor::host
