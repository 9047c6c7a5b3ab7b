// The values both sign-ins are built on: PKCE, the consent page's address and
// the reading of the query Google sends the browser back with.
#include <gtest/gtest.h>

#include <set>

#include "google/pkce.hpp"

using namespace velmor;

namespace {

// The other tests call code_challenge on both sides of a comparison and would miss an error in the
// function itself. This fixed pair pins the SHA-256 and base64url steps to outside values.
TEST(Pkce, ChallengeOfTheRfc7636Vector) {
  EXPECT_EQ(google::code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, VerifierAndStateAreUnpaddedBase64UrlOfFreshBytes) {
  const auto url_safe = [](const std::string& s) {
    // The characters are read as unsigned because isalnum is undefined for negative values. An
    // equals sign fails the check, so padding is caught too.
    for (unsigned char c : s) {
      if (!std::isalnum(c) && c != '-' && c != '_') return false;
    }
    return true;
  };
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const google::Pkce p = google::Pkce::make();
    // Without padding, 32 bytes give 43 characters (256 bits in groups of 6) and 16 bytes give 22.
    EXPECT_EQ(p.verifier.size(), 43u);
    EXPECT_EQ(p.state.size(), 22u);
    EXPECT_TRUE(url_safe(p.verifier) && url_safe(p.state)) << p.verifier << " " << p.state;
    EXPECT_EQ(p.challenge, google::code_challenge(p.verifier));
    // Verifiers and states share one set, so all 100 values must differ, also across the two
    // kinds.
    EXPECT_TRUE(seen.insert(p.verifier).second && seen.insert(p.state).second);
  }
}

TEST(Pkce, ConsentAddressWhole) {
  // The order of the parameters is pinned as well. Offline access and the consent prompt are what
  // make Google hand out a refresh token.
  EXPECT_EQ(google::auth_url("https://accounts.example/o/oauth2/v2/auth", "id-1.apps", "ch_AL-lenge", "st-ate",
                             "http://127.0.0.1:49152"),
            "https://accounts.example/o/oauth2/v2/auth?client_id=id-1.apps&redirect_uri=http%3A%2F%2F127.0.0.1%3A49152"
            "&response_type=code&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fdrive.file&code_challenge=ch_AL-lenge"
            "&code_challenge_method=S256&access_type=offline&prompt=consent&state=st-ate");
}

TEST(Pkce, RedirectQueryReading) {
  using Map = std::map<std::string, std::string>;
  // A plus sign stays a plus, a broken escape stays as written, the last of two equal keys wins,
  // and a second question mark ends the query. Empty pieces are skipped, while a key without an
  // equals sign gets an empty value.
  const struct {
    const char* target;
    Map want;
  } cases[] = {
      {"/?code=a%2Fb", {{"code", "a/b"}}},
      {"/?code=a+b", {{"code", "a+b"}}},
      {"/?code=%zz", {{"code", "%zz"}}},
      {"/?code=%4", {{"code", "%4"}}},
      // Not UTF-8 once decoded: kept as it came.
      {"/?code=%FF", {{"code", "%FF"}}},
      {"/?code=%c3%a9", {{"code", "\xC3\xA9"}}},
      {"/?code=1&code=2", {{"code", "2"}}},
      {"/?code=c&state=s?x", {{"code", "c"}, {"state", "s"}}},
      {"/?&&code=&flag&=v", {{"code", ""}, {"flag", ""}, {"", "v"}}},
      // Keys are taken as they are.
      {"/?co%64e=1", {{"co%64e", "1"}}},
      {"/favicon.ico", {}},
      {"/?", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(google::parse_redirect_query(c.target), c.want) << c.target;
}

}  // namespace
