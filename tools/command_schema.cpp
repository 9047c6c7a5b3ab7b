// States the core's command table as the page's command list: every known
// command with its kind and the keys and JSON types it decodes. The page's
// copy lives in web/src/platform/commandSchema.json; both sides' tests hold
// their own table against it.
//   command_schema            the list on standard output
//   command_schema FILE       the list written to FILE
#include <exception>
#include <iostream>

#include "app/commands.hpp"
#include "base/atomic_write.hpp"
#include "shell/command_table.hpp"

int main(int argc, char** argv) {
  // An option is never a file name: `command_schema --help` once left a file
  // called "--help" in the repository.
  if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    std::cerr << "usage: command_schema [FILE]\n";
    return 2;
  }
  try {
    velmor::CommandTable table;
    velmor::register_all_commands(table);
    const std::string text = table.schema().dump(2) + "\n";
    if (argc == 2) {
      velmor::base::atomic_write(argv[1], std::string_view(text), velmor::base::FileOps::real());
    } else {
      std::cout << text;
    }
  } catch (const std::exception& e) {
    std::cerr << "command_schema: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
