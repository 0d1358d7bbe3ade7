#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace quillmere {

struct AppRuntime;

// Lists the PDFs of a folder (one level, regular files, ".pdf" in any letter case, canonical
// paths sorted by their UTF-8 bytes) or accepts one PDF file. Answers {"ok":true,"files":[...]}
// or {"ok":false,"error":"..."}; never throws.
nlohmann::json pdf_collect(const std::string& input_path);

// Extracts the text of one PDF through the PDF host, holding the host lock for the exchange; a
// running batch lets it go first at its next file, so it waits for one file at most.
// Answers the host's reply unchanged, or {"ok":false,"error":"..."} when the host failed.
nlohmann::json pdf_preview(AppRuntime& runtime, const std::string& pdf_path);

}  // namespace quillmere
