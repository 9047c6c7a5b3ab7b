// The real print backend on a virtual display: pages printed to PDF by the
// system's web engine, read back with the poppler tools. Run through
// scripts/with-display.sh, which gives it a display and a session bus.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <array>
#include <cstdio>
#include <regex>
#include <sstream>

#include "export/print_jobs.hpp"
#include "host/print_view.hpp"
#include "support/file_helpers.hpp"
#include "support/test_app.hpp"

namespace velmor::exports {
namespace {

namespace fs = std::filesystem;
using testing::put;
using testing::slurp;
using testing::TempDir;
using testing::TestApp;

// A 40 x 20 red picture.
const char* const kPng =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAACgAAAAUCAIAAABwJOjsAAAAJElEQVR4nGM4ISc3IIhh1OJRi0ctHrV41OJRi0ctHrV4"
    "5FgMAFLhLK5mrmiuAAAAAElFTkSuQmCC";

// The page rules that matter to paper, as the page's own print pages have them.
std::string page(const std::string& head, const std::string& body) {
  return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>T</title><style>"
         "@page{size:A4;margin:18mm}*{box-sizing:border-box}html,body{margin:0;padding:0}"
         ".doc{font-family:sans-serif;font-size:11.5pt;line-height:1.65}</style>" +
         head + "</head><body><main class=\"doc\">" + body + "</main></body></html>";
}

std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return out;
  std::array<char, 4096> buf;
  while (std::size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  pclose(p);
  return out;
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

class PrintView : public ::testing::Test {
 protected:
  PrintView() { app.state<PrintJobs>().set_backend(host::make_print_backend([] { return nullptr; })); }

  // Exports each page to its path at once and runs the main loop until
  // every job has sent its event; answers the events' payloads.
  std::vector<std::string> export_all(const std::vector<std::pair<std::string, fs::path>>& jobs) {
    for (const auto& [html, path] : jobs) app.state<PrintJobs>().export_pdf(app, html, path.string());
    const gint64 deadline = g_get_monotonic_time() + 100 * G_USEC_PER_SEC;
    while (app.events.size() < jobs.size() && g_get_monotonic_time() < deadline) {
      g_main_context_iteration(nullptr, TRUE);
    }
    std::vector<std::string> out;
    for (const auto& [name, payload] : app.events) out.push_back(payload.dump());
    return out;
  }

  TempDir dir;
  TestApp app;
};

const std::string kThai = "ภาษาไทยสำหรับทดสอบ";

TEST_F(PrintView, APageBecomesAnA4PdfWithItsTextPictureAndEmbeddedFonts) {
  std::string body = "<h1>Quarterly report</h1><p>English text and " + kThai + "</p><img src=\"" + kPng +
                     "\" alt=\"red\"><table><tr><th>Name</th><th>Value</th></tr><tr><td>alpha</td><td>1</td></tr>"
                     "</table>";
  for (int i = 0; i < 140; ++i) body += "<p>Line " + std::to_string(i) + " of the long text.</p>";
  const fs::path out = dir / "report.pdf";
  ASSERT_EQ(export_all({{page("", body), out}}), std::vector<std::string>{"{\"ok\":true}"});

  const std::string info = run("pdfinfo " + quoted(out));
  // The engine's PDF writer rounds the page to whole points.
  EXPECT_TRUE(std::regex_search(info, std::regex("Page size:\\s+595(\\.[0-9]+)? x 84[12](\\.[0-9]+)? pts \\(A4\\)")))
      << info;
  std::smatch pages;
  ASSERT_TRUE(std::regex_search(info, pages, std::regex("Pages:\\s+(\\d+)"))) << info;
  EXPECT_GE(std::stoi(pages[1]), 3);

  std::string text = run("pdftotext -enc UTF-8 " + quoted(out) + " -");
  EXPECT_NE(text.find("Quarterly report"), std::string::npos);
  EXPECT_NE(text.find("Line 139 of the long text."), std::string::npos);
  // Thai runs without spaces; the text layer spells SARA AM as its two parts.
  std::string squeezed = std::regex_replace(text, std::regex("\\s+"), "");
  squeezed = std::regex_replace(squeezed, std::regex("\xE0\xB9\x8D\xE0\xB8\xB2"), "\xE0\xB8\xB3");
  EXPECT_NE(squeezed.find(kThai), std::string::npos) << text.substr(0, 400);

  const std::string images = run("pdfimages -list " + quoted(out));
  EXPECT_EQ(std::count(images.begin(), images.end(), '\n'), 3) << images;  // two header lines and one picture

  const std::string fonts = run("pdffonts " + quoted(out));
  std::istringstream lines(fonts);
  std::string line;
  int listed = 0;
  for (int n = 0; std::getline(lines, line); ++n) {
    if (n < 2 || line.empty()) continue;
    ++listed;
    EXPECT_NE(line.find(" yes "), std::string::npos) << "not embedded: " << line;
  }
  EXPECT_GT(listed, 0) << fonts;

  // One margin, not the engine's and the page's added up: 18 mm is 51 pt.
  const std::string bbox = run("pdftotext -f 1 -l 1 -bbox " + quoted(out) + " -");
  std::smatch word;
  ASSERT_TRUE(std::regex_search(bbox, word, std::regex("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\""))) << bbox;
  EXPECT_GE(std::stod(word[1]), 45.0) << bbox.substr(0, 600);
  EXPECT_LE(std::stod(word[1]), 57.0) << bbox.substr(0, 600);
  EXPECT_GE(std::stod(word[2]), 45.0) << bbox.substr(0, 600);
}

TEST_F(PrintView, AnExportOverAnOldPdfLeavesOnlyTheNewOneAndTwoAtOnceGetTheirOwnFiles) {
  const fs::path a = dir / "a.pdf", b = dir / "b.pdf";
  put(a, "OLD");
  EXPECT_EQ(export_all({{page("", "<p>Alpha page</p>"), a}, {page("", "<p>Bravo page</p>"), b}}),
            (std::vector<std::string>{"{\"ok\":true}", "{\"ok\":true}"}));
  const std::string ta = run("pdftotext " + quoted(a) + " -"), tb = run("pdftotext " + quoted(b) + " -");
  EXPECT_NE(ta.find("Alpha page"), std::string::npos) << ta;
  EXPECT_EQ(ta.find("Bravo"), std::string::npos) << ta;
  EXPECT_NE(tb.find("Bravo page"), std::string::npos) << tb;
  EXPECT_TRUE(slurp(a).starts_with("%PDF-"));
  EXPECT_TRUE(testing::part_files(dir.path()).empty());
}

TEST_F(PrintView, AHostileNoteRunsNothingAndReadsNoLocalFile) {
  const fs::path secret = dir / "secret.txt";
  put(secret, "TOPSECRET-4711");
  const fs::path secret_png = dir / "secret.png";
  run("printf '%s' '" + std::string(kPng + 22) + "' | base64 -d > " + quoted(secret_png));
  const std::string file_uri = "file://" + secret.string();
  const std::string head = "<meta http-equiv=\"refresh\" content=\"0;url=" + file_uri + "\">";
  const std::string body =
      std::string("<p>Harmless words</p>") +
      "<script>document.write('<p>SCRIPT-RAN</p>');"
      "fetch('velmor-ipc://localhost/read_text_file',{method:'POST'}).then(()=>document.write('IPC-REACHED'))"
      "</script>"
      "<img src=\"x:broken\" onerror=\"document.body.innerHTML+='ONERROR-RAN'\">"
      "<img src=\"file://" + secret_png.string() + "\">"
      "<img src=\"" + secret_png.filename().string() + "\">"
      "<iframe src=\"" + file_uri + "\" width=\"400\" height=\"100\"></iframe>"
      "<iframe srcdoc=\"<p>FRAME-LOADED</p>\"></iframe>"
      "<object data=\"" + file_uri + "\" type=\"text/plain\"></object>";
  const fs::path out = dir / "hostile.pdf";
  ASSERT_EQ(export_all({{page(head, body), out}}), std::vector<std::string>{"{\"ok\":true}"});
  const std::string text = run("pdftotext " + quoted(out) + " -");
  EXPECT_NE(text.find("Harmless words"), std::string::npos) << text;
  for (const char* marker : {"SCRIPT-RAN", "IPC-REACHED", "ONERROR-RAN", "TOPSECRET", "FRAME-LOADED"}) {
    EXPECT_EQ(text.find(marker), std::string::npos) << marker << " in " << text;
  }
  EXPECT_EQ(slurp(out).find("TOPSECRET"), std::string::npos);
  // The engine draws its own small icon for a picture it refused; the
  // secret picture (40 x 20) is not there.
  const std::string images = run("pdfimages -list " + quoted(out));
  EXPECT_FALSE(std::regex_search(images, std::regex("image\\s+40\\s+20\\s"))) << images;
}

}  // namespace
}  // namespace velmor::exports

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "print_view: no display\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
