#pragma once
#include <string>

#include "ocr/engine.hpp"
#include "shell/args.hpp"
#include "shell/command_table.hpp"

namespace velmor::ocr {

// "tesseract", once an engine has started with the English data.
std::string provider(EnginePool& pool);

// The text of the picture file at `path`.
std::string read_picture_file(EnginePool& pool, const std::string& path);

// The text of a picture the page sends as bytes; `bytes` is null for a JSON body.
std::string read_picture_bytes(EnginePool& pool, const Bytes* bytes);

void register_commands(CommandTable& table);

}  // namespace velmor::ocr
