// The request line that carries a password, and the secret text that carries it there.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/pdf_host.h"
#include "util/secret_string.h"

namespace quillmere {
namespace {

using json = nlohmann::json;

TEST(LineWithPassword, PutsThePasswordAmongTheMembersInNameOrder) {
    struct Case {
        json message;
        std::string password;
    };
    const std::vector<Case> cases = {
        {{{"op", "preview"}, {"pdfPath", "/in/a.pdf"}}, "user-secret"},
        {{{"op", "convert"}, {"outPath", "/out/a.txt"}, {"pdfPath", "/in/a.pdf"}}, "pw"},
        {{{"op", "preview"}, {"pdfPath", "/in/a.pdf"}}, ""},
        {{{"op", "preview"}, {"pdfPath", "/in/a.pdf"}}, "quote \" back \\ slash"},
        {{{"op", "preview"}, {"pdfPath", "/in/a.pdf"}}, "p\u00e4ssw\u00f6rd \u5bc6\u7801"},
        // A path that holds what the member's place is found by.
        {{{"op", "convert"}, {"outPath", "/o/\",\"pdfPath\":\"x.txt"}, {"pdfPath", "/in/a.pdf"}},
         "pw"},
    };
    for (const Case& c : cases) {
        json merged = c.message;
        merged["password"] = c.password;
        EXPECT_EQ(line_with_password(c.message, c.password), merged.dump()) << c.password;
    }
}

TEST(LineWithPassword, EscapesControlCharactersAndKeepsOtherBytes) {
    const json message = {{"op", "preview"}, {"pdfPath", "/a.pdf"}};
    const std::string controls = std::string("tab\there\nnul") + '\0' + "\x7f\x1f";
    const json parsed = json::parse(line_with_password(message, controls));
    EXPECT_EQ(parsed.at("password"), controls);
    EXPECT_EQ(parsed.at("pdfPath"), "/a.pdf");
    // One line: nothing in it ends the request early.
    EXPECT_EQ(line_with_password(message, controls).find('\n'), std::string::npos);
    // Bytes that are not UTF-8 pass as they are; the host reads them as U+FFFD.
    const std::string latin1 = "caf\xe9";
    EXPECT_NE(line_with_password(message, latin1).find("\"password\":\"caf\xe9\""),
              std::string::npos);
}

TEST(SecretString, WipesWhatItLetsGo) {
    std::string typed = "user-secret";
    SecretString secret(std::move(typed));
    EXPECT_EQ(secret.reveal(), "user-secret");
    EXPECT_TRUE(typed.empty());

    SecretString copy = secret.copy();
    SecretString moved(std::move(secret));
    EXPECT_EQ(moved.reveal(), "user-secret");
    EXPECT_EQ(copy.reveal(), "user-secret");
    EXPECT_TRUE(secret.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty
    copy = std::move(moved);
    EXPECT_EQ(copy.reveal(), "user-secret");
    EXPECT_TRUE(moved.empty());  // NOLINT(bugprone-use-after-move)

    // The buffer a secret is made from holds zeros afterwards, whether it is the string's own
    // small buffer or one on the heap (which a move would take over instead of wiping).
    for (const std::string text : {"short", "a longer secret than the small-string buffer holds"}) {
        std::string source = text;
        const char* old_bytes = source.data();
        const std::size_t old_size = source.size();
        const SecretString kept(std::move(source));
        EXPECT_EQ(kept.reveal(), text);
        // NOLINTNEXTLINE(bugprone-use-after-move): the source's buffer is what is looked at
        EXPECT_EQ(source.data(), old_bytes) << "the source keeps its buffer, wiped";
        EXPECT_EQ(std::string(old_bytes, old_size), std::string(old_size, '\0')) << text;
    }

    std::string buffer = "a longer text than the small-string buffer holds";
    const std::size_t size = buffer.size();
    wipe(buffer);
    EXPECT_EQ(buffer, std::string(size, '\0'));
}

}  // namespace
}  // namespace quillmere
