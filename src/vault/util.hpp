#pragma once
// Small file routines the vault commands share.
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace velmor::vault {

// The path's final name the way a reader of the path sees it: trailing "/"
// and "." ignored; empty for "/" and for a path ending in "..".
std::string final_name(std::string_view path);

// The folder that holds the path (trailing "/" ignored); empty for a bare name.
std::filesystem::path parent_of(std::string_view path);

inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace velmor::vault
