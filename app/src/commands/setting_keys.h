#pragma once

// The application's own keys of the settings store, named once. Their defaults (and so the kind of
// value each holds) are in quillmere_tray_base_config().
namespace quillmere::setting_keys {

inline constexpr const char* kOutDir = "outDir";              // text: the output folder used last
inline constexpr const char* kOpenWhenDone = "openWhenDone";  // open the folder after a batch
inline constexpr const char* kOcr = "ocr";                    // recognise text in scanned pages
inline constexpr const char* kOcrLanguages = "ocrLanguages";  // Tesseract languages, "eng+deu"
// Add folder, drops and Open-With take the PDFs of subfolders too.
inline constexpr const char* kIncludeSubfolders = "includeSubfolders";
// What a batch does with a text file already there: "replace", "keep-both" or "skip".
inline constexpr const char* kExistingOutputs = "existingOutputs";
inline constexpr const char* kLayout = "layout";  // keep the page layout in the text

}  // namespace quillmere::setting_keys
