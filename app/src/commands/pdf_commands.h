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

// One PDF found by find_pdfs_in_tree: its path as list_pdfs gives it, and the folders between the
// folder searched and the PDF, joined by "/" as the file system names them ("" for a PDF at the
// top, and for a PDF given by itself).
struct FoundPdf {
    std::string path;
    std::string subfolder;

    bool operator==(const FoundPdf&) const = default;
};

// What find_pdfs_in_tree found: the PDFs, sorted by the bytes of their paths, and one sentence for
// each folder it left out ("Skipped the folder {}: {why}.").
struct FoundPdfs {
    std::vector<FoundPdf> files;
    std::vector<std::string> skipped;
};

// list_pdfs, and with `subfolders` the PDFs of every folder below a folder too. Hidden folders
// (a name that starts with ".") are not entered; a folder that cannot be listed, and one reached
// a second time (a symbolic link back to a folder above it, or a second link to one folder), is
// skipped with a sentence that says so. A PDF reached through two links is listed once. Only the
// folder named by `input_path` makes the whole search fail, as list_pdfs.
Result<FoundPdfs> find_pdfs_in_tree(const std::string& input_path, bool subfolders);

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
// With `subfolders` (find_pdfs_in_tree) the answer also holds "subfolders", each file's
// subfolder in the order of "files" (a PDF whose subfolder is not UTF-8 is left out too), and
// "skipped", the sentences on the folders left out (present only when there are some).
CollectedText collect_as_text(const std::string& input_path, bool subfolders = false);

// The page command: collect_as_text(input_path, subfolders).answer.
nlohmann::json pdf_collect(const std::string& input_path, bool subfolders = false);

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
