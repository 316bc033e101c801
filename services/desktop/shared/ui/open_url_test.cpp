/*
 * Checks address validation, the launch of a separate opener program, and the product page
 * helpers. The launch tests point OpenURL at a shell script in a temporary folder; it runs
 * detached, so its arguments and descriptors come back through a file it writes. The product page
 * tests start no program: the fixture swaps in an opener that records addresses and returns a
 * chosen error.
 */
#include "services/desktop/shared/ui/open_url.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "hollvane/build_config.h"
#include "services/desktop/shared/lib/text.h"
#include "services/desktop/shared/ui/translate.h"
#include "testing/temp_dir.h"

namespace hollvane::ui {
namespace {

using hollvane::testing::ReadFile;
using hollvane::testing::TempDir;

TEST(OpenUrlTest, OnlyWebAddressesPass) {
  struct Case {
    std::string url;
    bool ok;
  };
  const Case cases[] = {
      {"https://hollvane.app/en/#download", true},
      {"http://127.0.0.1:8080/x?y=1", true},
      {"https://[::1]/", true},
      {"https://example.org/a%20b", true},
      {"", false},
      {"-version", false},
      {"--help", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.org/", false},
      {"https://", false},
      {"https:///path", false},
      {"https://user:pw@example.org/", false},
      {"https://example.org/a b", false},
      {"https://example.org/\n", false},
      {"https://exa$(id)mple.org/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(ValidateWebUrl(c.url).ok(), c.ok);
  }
}

// A stand-in for xdg-open that writes its arguments, one per line, and the
// file descriptors it inherited into the folder's "out" file.
std::string FakeOpener(const TempDir& dir) {
  // The script writes to a ".tmp" name and renames it at the end, so a reader that sees "out" sees
  // it complete.
  const std::string out = dir.str() + "/out";
  const auto path = dir.Write("fake-open",
                              "#!/bin/sh\n"
                              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out + ".tmp'\n"
                              "ls /proc/$$/fd >> '" + out + ".tmp'\n"
                              "mv '" + out + ".tmp' '" + out + "'\n");
  chmod(path.c_str(), 0755);
  return path.string();
}

std::string WaitForFile(const std::string& path) {
  // The opener runs detached; give it a generous while to write.
  for (int i = 0; i < 500; ++i) {
    if (access(path.c_str(), F_OK) == 0) return ReadFile(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}

TEST(OpenUrlTest, PassesTheAddressAsOneArgumentWithoutAShell) {
  TempDir dir;
  const std::string opener = FakeOpener(dir);
  // Shell characters are valid after the host, so the address passes validation and would be split
  // or expanded if a shell ever parsed it.
  const std::string url = "https://example.org/a;b&c|d'e\"$HOME`id`";
  // A descriptor the program holds open (as the database lock would be).
  const int held = open((dir.str() + "/held").c_str(), O_CREAT | O_WRONLY, 0600);
  // OpenURL closes descriptors from 3 up in the opener, so a lower number would not test that.
  ASSERT_GE(held, 3);
  ASSERT_FALSE(OpenURL(url, opener.c_str()));
  const std::string out = WaitForFile(dir.str() + "/out");
  close(held);
  ASSERT_FALSE(out.empty()) << "the opener did not run";
  EXPECT_EQ(out.substr(0, out.find('\n')), url);
  // After the argument: the descriptor list, which must not include ours.
  const std::string fds = out.substr(out.find('\n') + 1);
  // The newlines on both sides keep a held 5 from matching 15; the check for 0 below guards
  // against an empty listing.
  EXPECT_EQ(fds.find("\n" + std::to_string(held) + "\n"), std::string::npos) << fds;
  EXPECT_NE(fds.find("0\n"), std::string::npos);
}

TEST(OpenUrlTest, Failures) {
  TempDir dir;
  const std::string opener = FakeOpener(dir);
  Error bad = OpenURL("-rf", opener.c_str());
  ASSERT_TRUE(bad);
  EXPECT_NE(bad.Message().find("invalid web address"), std::string::npos);
  // The address is valid, so the start itself fails: the intermediate child exits with 64 + ENOENT
  // (2) = 66, and the parent takes 64 off again to find the message.
  Error missing = OpenURL("https://example.org/", (dir.str() + "/no-such-opener").c_str());
  ASSERT_TRUE(missing);
  EXPECT_NE(missing.Message().find("No such file"), std::string::npos) << missing.Message();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_NE(access((dir.str() + "/out").c_str(), F_OK), 0) << "nothing was opened";
}

// Replaces two process-wide hooks with lambdas that capture this, so TearDown must restore them
// before the fixture is destroyed.
class ProductPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_localize_ = lib::Localize;
    lib::Localize = [this](std::string_view key, std::string_view fallback, const i18n::Values& v) {
      return key == "site_language" ? language_ : i18n::Fill(fallback, v);
    };
    previous_opener_ = SetUrlOpener([this](std::string_view url) {
      opened_.emplace_back(url);
      return open_error_;
    });
  }
  void TearDown() override {
    lib::Localize = previous_localize_;
    SetUrlOpener(previous_opener_);
  }
  ErrorLog Log() {
    return [this](std::string_view msg, const Error& err) { logged_.push_back(std::string(msg) + ": " + err.Message()); };
  }

  std::string language_ = "en";
  Error open_error_;
  std::vector<std::string> opened_, logged_;
  lib::LocalizeFunc previous_localize_;
  UrlOpener previous_opener_;
};

TEST_F(ProductPagesTest, ChangelogAndDownloadAddresses) {
  const std::string root = build_config::kProductSiteURL;
  OpenChangelog(Log(), 0, 0, 0);
  OpenChangelog(Log(), 0, 11, 1);
  language_ = "uk";
  OpenDownloadPage(Log());
  ASSERT_EQ(opened_.size(), 3u);
  EXPECT_EQ(opened_[0], root + "en/changelog/") << "a development build has no fragment";
  EXPECT_EQ(opened_[1], root + "en/changelog/#0.11.1");
  EXPECT_EQ(opened_[2], root + "uk/#download");
  EXPECT_TRUE(logged_.empty());
}

TEST_F(ProductPagesTest, FailuresAreLoggedNotShown) {
  language_ = "e n";  // a broken table entry makes a bad address
  OpenDownloadPage(Log());
  EXPECT_TRUE(opened_.empty());
  ASSERT_EQ(logged_.size(), 1u);
  EXPECT_EQ(logged_[0].rfind("site page: ", 0), 0u) << logged_[0];

  // With a valid language again, the address passes and the failure comes from the opener, hence
  // the other message.
  language_ = "ru";
  open_error_ = errors::New("no browser");
  OpenChangelog(Log(), 1, 2, 3);
  ASSERT_EQ(logged_.size(), 2u);
  EXPECT_EQ(logged_[1], "open site page: no browser");
  // open_error_ is still set, so this takes the failure path with an empty logger.
  OpenChangelog(nullptr, 1, 2, 3);  // no logger: still no crash
}

}  // namespace
}  // namespace hollvane::ui
