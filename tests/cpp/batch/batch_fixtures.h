#pragma once

#include <filesystem>

namespace quillmere::testing {

// The PDFs tests/fixtures/make-pdfs.mjs generated for this build.
inline const std::filesystem::path kFixtures = QUILLMERE_FIXTURE_DIR;
// The host's answers for a locked PDF without its password and with a wrong one.
inline constexpr const char* kNeeded = "This PDF is protected by a password.";
inline constexpr const char* kWrong = "The password is not right for this PDF.";

}  // namespace quillmere::testing
