// PdfHost driving the real sidecar/host.mjs (found through the build-time fallback root) on
// PDFs made by tests/fixtures/make-pdfs.mjs.
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "host/pdf_host.h"
#include "host_test_support.h"

namespace quillmere {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

class PdfHostReal : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        fixtures_ = new testing::TempDir();
        generated_ = testing::make_pdf_fixtures(fixtures_->path());
        if (generated_) {
            expected_ = json::parse(testing::read_file(fixtures_->path() / "expected.json"));
        }
    }
    static void TearDownTestSuite() {
        delete fixtures_;
        fixtures_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(generated_) << "the PDF fixture generator failed"; }

    static std::string pdf(const std::string& name) { return (fixtures_->path() / name).string(); }

    static inline testing::TempDir* fixtures_ = nullptr;
    static inline bool generated_ = false;
    static inline json expected_;
};

TEST_F(PdfHostReal, OneHostPreviewsEveryReadableFixtureWithItsExpectedText) {
    PdfHost host;
    ASSERT_TRUE(fs::is_regular_file(host.root() / "sidecar" / "host.mjs"));
    ASSERT_FALSE(expected_.empty());
    for (const auto& [name, want] : expected_.items()) {
        auto reply = host.preview(pdf(name));
        ASSERT_TRUE(reply) << name << ": " << reply.error();
        EXPECT_EQ(reply.value().at("ok"), true) << name << ": " << reply.value().dump();
        EXPECT_EQ(reply.value().at("pages"), want.at("pages")) << name;
        EXPECT_EQ(reply.value().at("text"), want.at("text")) << name;
        EXPECT_TRUE(host.has_child());
    }
}

TEST_F(PdfHostReal, ConvertWritesTheTextFileAndReportsItsSize) {
    testing::TempDir out;
    const std::string out_path = (out.path() / "one-page.txt").string();
    PdfHost host;
    auto reply = host.convert(pdf("one-page.pdf"), out_path);
    ASSERT_TRUE(reply) << reply.error();
    const json& r = reply.value();
    EXPECT_EQ(r.at("ok"), true) << r.dump();
    EXPECT_EQ(r.at("pages"), 1);
    EXPECT_EQ(r.value("outPath", out_path), out_path);
    const std::string text = testing::read_file(out_path);
    EXPECT_EQ(text, expected_.at("one-page.pdf").at("text").get<std::string>());
    EXPECT_EQ(r.at("bytes"), text.size());
}

TEST_F(PdfHostReal, APasswordOpensALockedPdfOfEitherCipher) {
    PdfHost host;
    const std::string text = expected_.at("one-page.pdf").at("text").get<std::string>();
    for (const char* name : {"password.pdf", "password-rc4.pdf"}) {
        auto none = host.preview(pdf(name));
        ASSERT_TRUE(none) << none.error();
        EXPECT_EQ(none.value(), (json{{"ok", false},
                                      {"error", "This PDF is protected by a password."},
                                      {"code", "password-needed"}}));
        auto wrong = host.preview(pdf(name), SecretString(std::string("user-secreT")));
        ASSERT_TRUE(wrong) << wrong.error();
        EXPECT_EQ(wrong.value(), (json{{"ok", false},
                                       {"error", "The password is not right for this PDF."},
                                       {"code", "password-wrong"}}));
        auto right = host.preview(pdf(name), SecretString(std::string("user-secret")));
        ASSERT_TRUE(right) << right.error();
        EXPECT_EQ(right.value(), (json{{"ok", true}, {"text", text}, {"pages", 1}}));

        testing::TempDir out;
        const std::string out_path = (out.path() / "locked.txt").string();
        auto converted =
            host.convert(pdf(name), out_path, SecretString(std::string("user-secret")));
        ASSERT_TRUE(converted) << converted.error();
        EXPECT_EQ(converted.value().at("ok"), true) << converted.value().dump();
        EXPECT_EQ(testing::read_file(out_path), text);
    }
}

TEST_F(PdfHostReal, UnreadablePdfsAreAnswersAndTheHostServesOn) {
    PdfHost host;
    auto first = host.preview(pdf("one-page.pdf"));
    ASSERT_TRUE(first) << first.error();
    for (const std::string name :
         {"password.pdf", "corrupt.pdf", "truncated.pdf", "not-a-pdf.pdf", "absent.pdf"}) {
        auto reply = host.preview(pdf(name));
        ASSERT_TRUE(reply) << name << ": " << reply.error();
        EXPECT_EQ(reply.value().at("ok"), false) << name;
        ASSERT_TRUE(reply.value().at("error").is_string()) << name;
        EXPECT_FALSE(reply.value().at("error").get<std::string>().empty()) << name;
    }
    EXPECT_EQ(host.preview(pdf("password.pdf")).value().at("error"),
              "This PDF is protected by a password.");
    auto again = host.preview(pdf("ten-pages.pdf"));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again.value().at("pages"), 10);
}

}  // namespace
}  // namespace quillmere
