// minisign keys and signatures made by the real minisign tool, checked by ours.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "update/minisign.h"
#include "update_fixture.h"

namespace qov::platform::minisign {
namespace {

using test::update::base64;
using test::update::read_file;
using test::update::write_file;

class MinisignTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { keys_ = new test::update::UpdateKeys(); }
  static void TearDownTestSuite() {
    delete keys_;
    keys_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(keys_->ok()) << "could not make keys with openssl and minisign";
    package_ = dir_.path() / "package";
    write_file(package_, std::string(200'000, 'x') + "end");
  }

  std::expected<void, std::string> verify_package(const std::string& pubkey, const std::string& signature) {
    auto key = parse_public_key(pubkey);
    if (!key) return std::unexpected(key.error());
    auto sig = parse_signature(signature);
    if (!sig) return std::unexpected(sig.error());
    const int fd = open(package_.c_str(), O_RDONLY | O_CLOEXEC);
    auto result = verify_fd(fd, *key, *sig);
    close(fd);
    const std::string bytes = read_file(package_);
    auto in_memory = verify(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), *key, *sig);
    EXPECT_EQ(result.has_value(), in_memory.has_value());
    return result;
  }

  static inline test::update::UpdateKeys* keys_ = nullptr;
  test::update::TempDir dir_;
  std::filesystem::path package_;
};

TEST_F(MinisignTest, AcceptsPrehashedAndLegacySignaturesOfTheRealTool) {
  for (bool legacy : {false, true}) {
    const auto signature = keys_->sign(package_, "key", legacy);
    auto parsed = parse_signature(signature);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->prehashed, !legacy);
    EXPECT_EQ(parsed->trusted_comment, "qov test package");
    auto ok = verify_package(keys_->pubkey(), signature);
    EXPECT_TRUE(ok) << (legacy ? "Ed: " : "ED: ") << ok.error();
  }
}

TEST_F(MinisignTest, RejectsTamperedPackageOtherKeyAndTamperedTrustedComment) {
  for (bool legacy : {false, true}) {
    const auto signature = keys_->sign(package_, "key", legacy);

    auto other = verify_package(keys_->pubkey("other"), signature);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), "the signature was made with another key");

    // The other key's id with our key's bytes: the key id alone must not pass.
    auto mixed = verify_package(keys_->pubkey(), keys_->sign(package_, "other", legacy));
    ASSERT_FALSE(mixed);

    ASSERT_FALSE(keys_->sign(package_, "key", legacy).empty());  // the .minisig of our key again
    std::string sig_text = read_file(package_.string() + ".minisig");
    const auto at = sig_text.find("\ntrusted comment: ") + 18;
    sig_text.insert(at, "x");
    auto comment = verify_package(keys_->pubkey(), base64(sig_text));
    ASSERT_FALSE(comment);
    EXPECT_EQ(comment.error(), "the trusted comment's signature does not verify");

    write_file(package_, std::string(200'000, 'x') + "enD");
    auto tampered = verify_package(keys_->pubkey(), signature);
    ASSERT_FALSE(tampered);
    EXPECT_EQ(tampered.error(), "the signature does not verify");
    write_file(package_, std::string(200'000, 'x') + "end");
  }
}

TEST_F(MinisignTest, RejectsMalformedKeysAndSignatures) {
  const std::string good_pub = read_file(keys_->dir() / "key.pub");
  EXPECT_TRUE(parse_public_key(base64(good_pub)));
  EXPECT_TRUE(parse_public_key(base64(good_pub + "\n")));
  for (const std::string& bad :
       {std::string("not base64!"), base64("RWSjbpS/OoreWkjO/j2eQWemcbbDO4uyHEooTTsjIlEyYtXCDPAIH7av"),
        base64("untrusted comment: x\nRWSjbpS/OoreWkjO/j2eQWemcbbDO4uyHEooTTsjIlEyYtXCDPAI\n"),
        base64("untrusted comment: x\nRWSjbpS/OoreWkjO/j2eQWemcbbDO4uyHEooTTsjIlEyYtXCDPAIH7avAA==\n"),
        base64("untrusted comment: x\n!!!!\n"), base64("comment: x\nRWSjbpS/OoreWkjO/j2eQWemcbbDO4uyHEooTTsjIlEyYtXCDPAIH7av\n"),
        std::string()}) {
    EXPECT_FALSE(parse_public_key(bad)) << bad;
  }

  ASSERT_FALSE(keys_->sign(package_).empty());
  const std::string sig = read_file(package_.string() + ".minisig");
  EXPECT_TRUE(parse_signature(base64(sig)));
  std::vector<std::string> lines;
  for (std::size_t start = 0, nl; (nl = sig.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(sig.substr(start, nl - start));
  }
  ASSERT_EQ(lines.size(), 4u);
  auto join = [](std::vector<std::string> l) {
    std::string out;
    for (const auto& s : l) out += s + "\n";
    return out;
  };
  auto with = [&](std::size_t index, std::string value) {
    auto l = lines;
    l[index] = std::move(value);
    return base64(join(l));
  };
  for (const std::string& bad : {
           with(1, lines[1].substr(0, lines[1].size() - 4)),  // short signature
           with(1, lines[1] + "AAAA"),                        // long signature
           with(1, "%%%%"),                                   // not base64
           with(3, lines[3].substr(4)),                       // short global signature
           with(2, "trusted: x"),                             // no trusted comment line
           with(0, "comment"),                                // no untrusted comment line
           base64(join({lines[0], lines[1], lines[2]})),      // a line missing
           std::string("@@@"),
       }) {
    EXPECT_FALSE(parse_signature(bad)) << bad;
  }
}

}  // namespace
}  // namespace qov::platform::minisign
