#pragma once
// The user's trash, so that files the program removes can be found again.
#include <filesystem>

namespace velmor::platform {

// Moves a file or folder to the user's trash. Throws CommandError with the
// system's own text when the trash refuses (a missing file included).
void move_to_trash(const std::filesystem::path& path);

}  // namespace velmor::platform
