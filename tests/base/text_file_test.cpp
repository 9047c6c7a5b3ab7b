#include "base/text_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/file_helpers.hpp"
#include "support/test_app.hpp"

using namespace velmor;
using namespace velmor::testing;
namespace fs = std::filesystem;

namespace {

// A sparse file of 4 GB is all zero bytes: its first 8 KB tell it is binary,
// and nothing past them is read (counted through the file calls, where a
// whole-file read would show as one huge request).
TEST(TextFile, AHugeBinaryFileIsRefusedFromItsStartAlone) {
  TempDir dir;
  const fs::path huge = dir / "huge.md";
  put(huge, "");
  fs::resize_file(huge, std::uintmax_t{4} << 30);
  base::FileOps ops = base::FileOps::real();
  std::size_t bytes = 0, largest = 0;
  ops.read = [&](int fd, void* buf, std::size_t n) {
    largest = std::max(largest, n);
    const long got = base::FileOps::real().read(fd, buf, n);
    if (got > 0) bytes += static_cast<std::size_t>(got);
    return got;
  };
  EXPECT_EQ(error_of([&] { base::read_text_file(huge.string(), ops); }),
            "This looks like a binary file and can't be edited as text.");
  EXPECT_LE(bytes, 8192u);
  EXPECT_LE(largest, 8192u);
}

}  // namespace
