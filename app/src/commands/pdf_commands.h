#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "util/result.h"
#include "util/secret_string.h"

namespace quillmere {

struct AppRuntime;

// The PDFs named by `input_path`, as the file system names them (bytes, which need not be
// UTF-8): the PDFs of a folder (one level, regular files, ".pdf" in any letter case), or the one
// PDF file given; canonical paths (links resolved) where they can be had, sorted by their bytes.
// Fails with "Could not read {}: {}." (`input_path` as given, the reason in words), "Not a PDF:
// {}" or "Not a file or directory: {}".
Result<std::vector<std::string>> list_pdfs(const std::string& input_path);

// "Could not read {input_path}: {reason}." for a path whose entry (`listing`: whose folder
// listing) could not be read, the reason in words; `fallback`, the system's text, where the file
// system gives no code. A path that is empty: "Could not read a file or folder: no path was
// given."
std::string read_failure(const std::string& input_path, const std::string& fallback, bool listing);

// pdf_collect's answer, and the PDFs it had to leave out.
struct CollectedText {
    nlohmann::json answer;
    // The PDFs found whose path is not UTF-8 whichever way it is written, so that JSON text
    // cannot name them; as the file system names them.
    std::vector<std::string> left_out;
};

// list_pdfs for the page, whose paths are text: each PDF by its canonical path, or by the path
// through `input_path` when only that one is UTF-8; a PDF with neither is left out, and named in
// the answer's "leftOut" (present only then: each path with its bytes that are not UTF-8 and its
// controls escaped, "caf\xE9.pdf"). Answers {"ok":true,"files":[...]} (and "leftOut") or
// {"ok":false,"error":"..."} (the error as text); never throws.
CollectedText collect_as_text(const std::string& input_path);

// The page command: collect_as_text(input_path).answer.
nlohmann::json pdf_collect(const std::string& input_path);

// Extracts the text of one PDF through the PDF host, holding the host lock for the exchange; a
// running batch lets it go first at its next file, so it waits for one file at most. Answers the
// host's reply unchanged, or {"ok":false,"error":"..."} when the host failed. A path that is not
// UTF-8 reaches the host through a private link (see HostPathLinks); the host's messages then
// name the real path again.
nlohmann::json pdf_preview(AppRuntime& runtime, const std::string& pdf_path);
// The same, recognising the text of pages without a text layer in `ocr_languages` when given,
// and opening a locked PDF with `password` when given. A locked PDF answers with the host's
// "code": "password-needed" without a password, "password-wrong" with a wrong one. With `layout`
// the text is laid out as printed rather than in reading order.
nlohmann::json pdf_preview(AppRuntime& runtime, const std::string& pdf_path,
                           const std::optional<std::string>& ocr_languages,
                           const SecretString* password = nullptr, bool layout = false);

}  // namespace quillmere
