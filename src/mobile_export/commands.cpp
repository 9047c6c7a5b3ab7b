/*
 * Registers three commands that take their arguments and then throw the same CommandError, so none
 * of them yields a result.
 */
#include "mobile_export/commands.hpp"

#include "plugins/export_share/iosexport.hpp"

namespace velmor::mobile_export {

namespace {
using S = std::string;
// Being noreturn, it lets the lambdas declare Json without a return statement.
[[noreturn]] void refuse() { throw CommandError(iosexport::desktop_error()); }
}  // namespace

void register_commands(CommandTable& t) {
  t.add("mobile_export_render_pdf", Kind::Task, [](S, S) -> Json { refuse(); }, {"html", "fileName"});
  t.add("mobile_export_write_file", Kind::Task, [](S, S) -> Json { refuse(); }, {"base64", "fileName"});
  t.add("mobile_export_share", Kind::Task, [](S) -> Json { refuse(); }, {"path"});
}

}  // namespace velmor::mobile_export
