/*
 * Checks the tree that vault_list_files answers for a folder: which entries appear, in what order,
 * with which fields, and when the whole listing is refused. Each test builds a small vault on the
 * real file system, including links, a pipe and a socket, and runs the command on it. Most read
 * the answer as a Json value through child_names and child, but where the exact bytes matter they
 * compare serialised text. Names that cannot be listed are dropped quietly, whereas a folder that
 * cannot be read fails everything.
 */
#include <sys/socket.h>
#include <sys/un.h>

#include "support/unprivileged.hpp"
#include "vault/vault_fixture.hpp"

using namespace velmor;
using namespace velmor::testing;

namespace {

class Listing : public VaultCommands {};

// The names of a node's children, in order.
std::vector<std::string> child_names(const Json& node) {
  std::vector<std::string> out;
  for (const auto& c : node["children"]) out.push_back(c["name"].get<std::string>());
  return out;
}

// Gives a pointer into node, or nullptr if no child has that name. The node must outlive the
// pointer, so pass a named value and not a temporary.
const Json* child(const Json& node, const std::string& name) {
  for (const auto& c : node["children"]) {
    if (c["name"] == name) return &c;
  }
  return nullptr;
}

// Folders form a group of their own ahead of the files. Within a group a.txt comes before B.md,
// although plain byte order would put the capital first.
TEST_F(Listing, FoldersFirstThenFilesWithOnlyAsciiLettersFolded) {
  const fs::path v = dir / "vault";
  for (const char* d : {"b", "A"}) fs::create_directories(v / d);
  for (const char* f : {"c.md", "B.md", "a.txt"}) put(v / f, "x");
  EXPECT_EQ(child_names(ok("vault_list_files", {{"path", v.string()}})),
            (std::vector<std::string>{"A", "b", "a.txt", "B.md", "c.md"}));

  // A prefix comes first; an accented capital is not folded, so it sorts by
  // its bytes after every ASCII letter.
  const fs::path w = dir / "w";
  // In the third place "." sorts before "c", so ab.md precedes abc.md. Abd.md follows because its
  // capital is folded and "d" comes after "c". The accented name starts with byte 0xC3, above "z"
  // at 0x7A.
  for (const char* f : {"\xC3\x89t\xC3\xA9.md", "abc.md", "ab.md", "Abd.md", "z.md"}) put(w / f, "x");
  EXPECT_EQ(child_names(ok("vault_list_files", {{"path", w.string()}})),
            (std::vector<std::string>{"ab.md", "abc.md", "Abd.md", "z.md", "\xC3\x89t\xC3\xA9.md"}));
}

TEST_F(Listing, NodesCarryTheirKindNamePathAndVerdictInOrder) {
  const fs::path v = dir / "vault";
  put(v / "notes" / "today.md", "x");
  // The capital extension shows that the editable verdict does not depend on letter case: a PNG is
  // refused however it is spelt.
  put(v / "photo.PNG", "x");
  put(v / "data.csv", "x");
  const Json root = ok("vault_list_files", {{"path", v.string()}});
  // Comparing the serialised text checks every field and the order of the children in one go.
  EXPECT_EQ(root.dump(),
            Json({{"kind", "folder"},
                  {"name", "vault"},
                  {"path", v.string()},
                  {"children",
                   {{{"kind", "folder"},
                     {"name", "notes"},
                     {"path", v.string() + "/notes"},
                     {"children",
                      {{{"kind", "file"}, {"name", "today.md"}, {"path", v.string() + "/notes/today.md"},
                        {"editable", true}}}}},
                    {{"kind", "file"}, {"name", "data.csv"}, {"path", v.string() + "/data.csv"}, {"editable", true}},
                    {{"kind", "file"}, {"name", "photo.PNG"}, {"path", v.string() + "/photo.PNG"}, {"editable", false}}}}})
                .dump());
  // A trailing "/" on the vault path is kept, and not doubled in the children.
  const Json slashed = ok("vault_list_files", {{"path", v.string() + "/"}});
  EXPECT_EQ(slashed["name"], "vault");
  EXPECT_EQ(slashed["path"], v.string() + "/");
  // Index 1, because the folder notes takes index 0.
  EXPECT_EQ(slashed["children"][1]["path"], v.string() + "/data.csv");
}

TEST_F(Listing, TheAnswerIsByteForByteTheTreeAsTheLibraryWritesIt) {
  // Names with every character the escaping treats apart: the answer is
  // written while the tree is walked, and must be the bytes the value tree
  // of the same nodes is serialised to.
  const fs::path v = dir / "vault \"q\"";
  // The literal is split after \x07 because the "e" of "esc" is a hex digit and would be read as
  // part of the escape.
  const std::string odd = "tab\tline\nbell\x07" "esc\x1b del\x7f \\back \"quote\" end";
  put(v / odd / "inner \xF0\x9F\x98\x80.md", "x");
  put(v / odd / "empty folder" / ".keep", "x");
  put(v / "caf\xC3\xA9.md", "x");
  put(v / "\xE2\x80\xA8sep.txt", "x");
  put(v / "picture.png", "x");
  // The vault is passed with its trailing slash. The root node keeps it, and the paths of the
  // children must still have a single one.
  const std::string root = v.string() + "/";
  const std::string sub = v.string() + "/" + odd;
  auto file = [](const std::string& name, const std::string& path, bool editable) {
    return Json{{"kind", "file"}, {"name", name}, {"path", path}, {"editable", editable}};
  };
  // The order follows the bytes: the names starting with "c" and "p" come before the one starting
  // with 0xE2.
  const Json expected = {
      {"kind", "folder"},
      {"name", "vault \"q\""},
      {"path", root},
      {"children",
       {{{"kind", "folder"},
         {"name", odd},
         {"path", sub},
         {"children",
          {{{"kind", "folder"},
            {"name", "empty folder"},
            {"path", sub + "/empty folder"},
            {"children", {file(".keep", sub + "/empty folder/.keep", true)}}},
           file("inner \xF0\x9F\x98\x80.md", sub + "/inner \xF0\x9F\x98\x80.md", true)}}},
        file("caf\xC3\xA9.md", root + "caf\xC3\xA9.md", true), file("picture.png", root + "picture.png", false),
        file("\xE2\x80\xA8sep.txt", root + "\xE2\x80\xA8sep.txt", true)}}};
  // run gives the raw text. Parsing it and serialising it again would hide any difference in
  // escaping or spacing.
  const Answer a = run("vault_list_files", {{"path", root}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, expected.dump());
  // An empty vault: the children's list is there and empty.
  fs::create_directories(dir / "bare");
  EXPECT_EQ(run("vault_list_files", {{"path", (dir / "bare").string()}}).text,
            Json({{"kind", "folder"}, {"name", "bare"}, {"path", (dir / "bare").string()}, {"children", Json::array()}})
                .dump());
}

// A leading dot hides a folder but not a file. Links are skipped whether they lead to a file, a
// folder or nowhere.
TEST_F(Listing, DotFoldersHiddenDotFilesListedLinksSocketsAndPipesSkipped) {
  const fs::path v = dir / "vault";
  put(v / ".git" / "config", "x");
  put(v / ".env", "x");
  put(v / ".DS_Store", "x");
  put(v / "real" / "note.md", "x");
  fs::create_symlink(v / "real" / "note.md", v / "file-link.md");
  fs::create_symlink(v / "real", v / "folder-link");
  fs::create_symlink(v / "nowhere", v / "dangling.md");
  // Opening a pipe for reading can block until a writer comes, so a listing that opened its
  // entries could hang here.
  ASSERT_EQ(::mkfifo((v / "pipe").c_str(), 0600), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sock_path = (v / "sock").string();
  // sun_path is a small fixed array. The strict comparison leaves room for a final zero byte,
  // which the zeroed addr already supplies.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::copy(sock_path.begin(), sock_path.end(), addr.sun_path);
  // bind is what creates the socket's entry in the folder.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  const Json root = ok("vault_list_files", {{"path", v.string()}});
  ::close(sock);
  // Folding applies after the dot too, so "D" sorts as "d" and comes before "e".
  EXPECT_EQ(child_names(root), (std::vector<std::string>{"real", ".DS_Store", ".env"}));
  EXPECT_EQ((*child(root, ".env"))["editable"], true);
}

// Links are skipped inside a vault but followed when they are the vault itself. The root takes the
// link's name, not that of its target.
TEST_F(Listing, AVaultThatIsALinkToAFolderIsListed) {
  put(dir / "real" / "a.md", "x");
  fs::create_symlink(dir / "real", dir / "link");
  const Json root = ok("vault_list_files", {{"path", (dir / "link").string()}});
  EXPECT_EQ(root["name"], "link");
  EXPECT_EQ(child_names(root), (std::vector<std::string>{"a.md"}));
}

TEST_F(Listing, NamesThatAreNotUtf8AreLeftOut) {
  put(dir / "v" / "good.md", "x");
  // The byte 0xFF never occurs in valid UTF-8, and a JSON answer has no way to carry such a name.
  // The file is left out and the rest is still listed.
  put(dir / "v" / "bad\xff.md", "x");
  EXPECT_EQ(child_names(ok("vault_list_files", {{"path", (dir / "v").string()}})),
            (std::vector<std::string>{"good.md"}));
}

TEST_F(Listing, RootNameFromTheLastComponent) {
  put(dir / "v" / "sub" / "a.md", "x");
  struct Case {
    std::string path;
    std::string name;
  };
  // The name comes from the path as written, not from the folder it leads to. "v/sub/.." is v on
  // disk but ends in "..", which gives an empty name, while a final "." is passed over.
  for (const Case& c : {Case{(dir / "v").string(), "v"}, Case{(dir / "v" / "sub" / "..").string(), ""},
                        Case{(dir / "v" / ".").string(), "v"}}) {
    EXPECT_EQ(ok("vault_list_files", {{"path", c.path}})["name"], c.name) << c.path;
  }
}

// A missing path and a path to a file get different messages, each ending with the path as it was
// given.
TEST_F(Listing, RefusalsNameThePath) {
  put(dir / "file.md", "x");
  const std::string missing = (dir / "missing").string();
  EXPECT_EQ(fails("vault_list_files", {{"path", missing}}), "Folder does not exist: " + missing);
  const std::string file = (dir / "file.md").string();
  EXPECT_EQ(fails("vault_list_files", {{"path", file}}), "Not a folder: " + file);
}

TEST_F(Listing, OneUnreadableFolderAnywhereFailsTheWholeListing) {
  const fs::path v = dir / "vault";
  put(v / "a.md", "x");
  put(v / "deep" / "er" / "locked" / "secret.md", "x");
  // Every folder on the way down is opened, the temporary one included, so that the refusal can
  // only come from "locked".
  for (const fs::path& p : {dir.path(), v, v / "deep", v / "deep" / "er"}) open_to_all(p);
  // Full rights for the owner and none for others.
  fs::permissions(v / "deep" / "er" / "locked", fs::perms::owner_all);
  Answer a;
  {
    // Permission bits do not hold back root, so the command has to run as another user. The inner
    // scope ends that before the checks and the clean-up.
    Unprivileged nobody;
    a = run("vault_list_files", {{"path", v.string()}});
  }
  EXPECT_FALSE(a.ok);
  // The bare system error is the whole answer: a.md could be read, yet no partial tree is
  // returned.
  EXPECT_EQ(a.text, "Permission denied (os error 13)");
}

}  // namespace
