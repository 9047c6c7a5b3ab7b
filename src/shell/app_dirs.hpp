#pragma once
// Where a running copy of the program keeps its state. A development build
// (one run from a target/debug or target/release folder) keeps everything in
// a sibling folder ending ".dev", so a developer's build never touches the
// notes session or settings of the installed program.
#include <filesystem>
#include <string_view>

namespace velmor {

// True when the executable's path, lower-cased, contains "/target/debug/" or
// "/target/release/" ("\" read as "/").
bool is_development_build(const std::filesystem::path& executable);

// The application data folder, or its ".dev" sibling for a development build.
// Throws CommandError("app data dir has no parent") when there is no sibling.
std::filesystem::path state_folder(const std::filesystem::path& app_data_dir,
                                   const std::filesystem::path& executable,
                                   std::string_view identifier);

}  // namespace velmor
