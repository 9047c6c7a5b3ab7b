#pragma once
// The fonts installed on the machine.
#include <string>
#include <vector>

namespace velmor::platform {

// The first family name of every installed font face (system, machine and
// user font folders), in the font list's own order, repeats included. Faces
// without a family name are left out. Throws CommandError when the font list
// cannot be read.
std::vector<std::string> font_face_families();

}  // namespace velmor::platform
