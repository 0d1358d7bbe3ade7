#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"
#include "util/secret_string.h"
#include "vessa/path_text.h"

namespace quillmere {

struct AppRuntime;

// What a batch does where the text file a PDF would get is already there: replace it (the
// default), keep it and write a numbered name beside it, or leave the PDF out.
enum class ExistingOutputs { replace, keep_both, skip };

// The setting's and the command line's words: "replace", "keep-both", "skip"; nothing for any
// other text.
std::optional<ExistingOutputs> existing_outputs_from_text(std::string_view text);

// What a conversion batch needs from around it: the settings, the progress channel, the user's
// folders and the opener. The page command backs it with the application handle and the tray
// base's settings; the command line with the settings file and a printer on standard error.
class BatchEnvironment {
  public:
    virtual ~BatchEnvironment() = default;

    // The "outDir" setting as stored (any JSON value; null when absent), read under the settings
    // lock.
    virtual nlohmann::json saved_out_dir() = 0;

    // Under the settings lock: stores `folder` as the "outDir" setting, saves the settings and
    // announces them ("settings:changed"). Failures of the save and the announcement are ignored.
    virtual void remember_out_dir(const std::string& folder) = 0;

    // Called instead of remember_out_dir when the output folder's path is not UTF-8, so that the
    // settings (JSON text) cannot hold it; the setting keeps its value. Nothing by default.
    virtual void out_dir_not_remembered(const std::string& /*folder*/) {}

    // The "openWhenDone" setting as stored (null when absent), read under the settings lock.
    virtual nlohmann::json saved_open_when_done() = 0;

    // The user's documents folder, or the platform's reason why there is none.
    virtual Result<std::filesystem::path> documents_folder() = 0;

    // Emits one "pdf:progress" event. Failures are ignored.
    virtual void progress(const nlohmann::json& event) = 0;

    // Opens `folder` with its default handler (the file manager). Failures are ignored.
    virtual void open_folder(const std::string& folder) = 0;

    // The languages in which the text of pages without a text layer is recognised, or nothing
    // when recognition is off (the default). Read once, when the batch starts.
    virtual std::optional<std::string> ocr_languages() { return std::nullopt; }

    // What to do with text files that are already there. Read once, when the batch starts.
    virtual ExistingOutputs existing_outputs() { return ExistingOutputs::replace; }
    // Whether the text is laid out as printed (lines in place, table columns lined up) rather
    // than in reading order (the default). Read once, when the batch starts.
    virtual bool keep_layout() { return false; }

    // The password to try on file `index` (`pdf_path`), which is locked; `wrong`: the one tried
    // last was not right. Nothing: the file is skipped and keeps its error. May block until the
    // user answers (the other lanes go on meanwhile), so it is called without the batch's lock,
    // from any lane, and must give up when `cancel` is set. None by default.
    virtual std::optional<SecretString> password_for(std::size_t /*index*/,
                                                     const std::string& /*pdf_path*/,
                                                     bool /*wrong*/,
                                                     const std::atomic<bool>& /*cancel*/) {
        return std::nullopt;
    }
};

// Converts `files` into one text file each, in the output folder chosen from `out_dir`, the
// saved setting or <documents>/Quillmere. Remembers and announces that folder before the first
// progress event, reports every file's start and outcome through `env`, and opens the folder at
// the end when the "openWhenDone" setting asks for it and something was converted.
//
// With text recognition on (env.ocr_languages()), each request asks the host to recognise pages
// without a text layer and to report each page: a "running" event with `page` and `pages` follows
// every page, and a cancel stops the file in progress after its current page (its result is the
// cancelled one, and no other file is reported cancelled after it). Without it, a cancel waits
// for the files in progress. A converted file's result and "done" event carry the reply's
// `pagesWithoutText` and `pagesRecognised` when it has them, and its `warnings` ({"page",
// "reason"}: pages left empty, a rebuilt file) when it has any: the file is converted with
// warnings. A locked file for which no right password was given is skipped: its result is the
// failed one with "skipped" true, its event has the status "skipped". With env.keep_layout()
// each request asks for the text laid out as printed.
//
// Files start in input order on lanes that run side by side: the shared host (taken one file at
// a time, after any preview waiting for it) and the extra hosts of `runtime.lanes`, which are
// stopped when the batch ends. Once `runtime.cancel` is set no file starts; the files already
// started finish and are reported, and the first file that did not start gets the "Cancelled."
// result. `env` is never called from two lanes at once, and each file's "running" event comes
// before its outcome; the results are in input order. A locked PDF is tried again with each
// password `env` gives for it (password_for), used for that file alone, until one is right or
// none is given; then it has the host's answer to the last try.
//
// Answers {"ok":true,"outDir","results","cancelled"}, or {"ok":false,"error"} when the batch
// cannot start (no files, no documents folder, output folder not creatable). Never throws for
// anything the host or the file system does.
//
// Paths are carried as the file system names them: a PDF or an output folder whose path is not
// UTF-8 reaches the host through private links (HostPathLinks), and "pdfPath", "outPath" and
// "outDir" hold those bytes (JSON output shows them as text, with U+FFFD). When such paths cannot
// be carried, the batch fails before it creates or remembers anything.
//
// Two PDFs of one batch never share an output file: a stem already used in the batch gets the
// first free numbered name, "name (2).txt", "name (3).txt", …; a file left by an earlier batch
// is replaced, unless it is one of this batch's own PDFs (the same file, under any name), which
// is never written over: its output gets the next numbered name. A stem is shortened where a
// name would be longer than a file name may be. env.existing_outputs() says what happens to a
// file that is already there and is no PDF of the batch: replaced, kept (the output gets the
// first numbered name that is free on disk too) or kept with the PDF left out: that file gets
// the skipped result {"ok":false,"skipped":true,"pdfPath","outPath","reason"} and a "skipped"
// event with the same members, and never a "running" one.
//
// `subfolders`, when not empty, holds one relative folder per file ("" for none; folders joined
// by "/"): that file's text file goes into that folder under the output folder, which is made
// when the file starts; names are settled per folder. A subfolder with an empty, "." or ".."
// part, a root, a drive or a NUL, or a list of another length, fails the whole batch before it
// creates or remembers anything; a folder on the way that is a symbolic link or a file fails that
// file, so nothing is ever written outside the output folder.
nlohmann::json run_batch(AppRuntime& runtime, const std::vector<std::string>& files,
                         const std::optional<std::string>& out_dir, BatchEnvironment& env,
                         const std::vector<std::string>& subfolders = {});

// The relative folder a subfolder text names, or why it is not one that stays inside the output
// folder (see run_batch).
Result<std::filesystem::path> mirror_folder(std::string_view subfolder,
                                            vessa::PathStyle style = vessa::native_path_style());

// Asks the running batch to stop before its next file. Answers {"ok":true}.
nlohmann::json pdf_cancel(AppRuntime& runtime);

// The text file name for a PDF: the last path component without its last extension (a name whose
// only dot leads, like ".pdf", is its own stem) followed by ".txt"; "output.txt" when the path has
// no usable stem (no last component, "." or ".."). A name that is not UTF-8 keeps its bytes.
// Components are separated as `style` writes paths ("\" too on Windows, where a drive or an
// extended-length prefix is never part of the name).
std::string text_file_name(std::string_view pdf_path,
                           vessa::PathStyle style = vessa::native_path_style());

// `text` without white space (Unicode White_Space) at either end. Bytes that are not UTF-8 are
// never white space and are kept.
std::string trim_white_space(std::string_view text);

}  // namespace quillmere
