#include "cli/convert.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app_runtime.h"
#include "cli/cli.h"
#include "cli/password_input.h"
#include "cli/user_folders.h"
#include "commands/app_settings.h"
#include "commands/batch.h"
#include "commands/ocr_settings.h"
#include "commands/pdf_commands.h"
#include "commands/settings_batch_environment.h"
#include "host/leftovers.h"
#include "util/text.h"
#include "vessa/console.h"
#include "vessa/file_descriptor.h"
#include "vessa/file_system.h"
#include "vessa/known_folders.h"
#include "vessa/path_text.h"
#include "vessa/process.h"
#include "vessa_tray_base/tray_base_state.h"

namespace quillmere::cli {
namespace {

namespace fs = std::filesystem;
namespace tb = vessa::tray_base;
using nlohmann::json;

}  // namespace

std::optional<std::string> parse_convert_arguments(std::span<char* const> args,
                                                   ConvertArguments& out) {
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (options_done || arg.size() < 2 || arg.front() != '-') {
            out.paths.emplace_back(arg);
        } else if (arg == "--") {
            options_done = true;
        } else if (arg == "--json") {
            out.json = true;
        } else if (arg == "--ocr") {
            out.ocr = true;
        } else if (arg == "--layout") {
            out.layout = true;
        } else if (arg == "--password-stdin") {
            out.password_stdin = true;
        } else if (arg == "-r" || arg == "--recursive") {
            out.recursive = true;
        } else if (arg == "--existing") {
            if (out.existing) {
                return std::string(arg) + " given twice";
            }
            if (i + 1 == args.size()) {
                return std::string(arg) + " needs replace, keep-both or skip";
            }
            out.existing = existing_outputs_from_text(args[++i]);
            if (!out.existing) {
                return std::string(arg) + " takes replace, keep-both or skip, not " +
                       escape_controls(args[i]);
            }
        } else if (arg == "--strict") {
            out.strict = true;
        } else if (arg == "-o" || arg == "--output") {
            if (out.out_dir) {
                return std::string(arg) + " given twice";
            }
            if (i + 1 == args.size()) {
                return std::string(arg) + " needs a folder";
            }
            out.out_dir = args[++i];
            // An empty name is no folder: never "the folder used last" by mistake.
            if (trim_white_space(*out.out_dir).empty()) {
                return std::string(arg) + " needs a folder, not an empty name";
            }
        } else {
            return "unknown option " + std::string(arg);
        }
    }
    if (out.paths.empty()) {
        return "convert takes at least one PATH";
    }
    return std::nullopt;
}

std::vector<std::string> warning_texts(const json& e) {
    std::vector<std::string> texts;
    const json& warnings = e.contains("warnings") ? e["warnings"] : json();
    if (!warnings.is_array()) {
        return texts;
    }
    for (const json& warning : warnings) {
        if (warning.is_object() && warning.contains("reason") && warning["reason"].is_string()) {
            texts.push_back(escape_controls(warning["reason"].get<std::string>()));
        }
    }
    return texts;
}

std::optional<std::string> no_text_hint(const json& e) {
    const json& without = e.contains("pagesWithoutText") ? e["pagesWithoutText"] : json();
    const json& recognised = e.contains("pagesRecognised") ? e["pagesRecognised"] : json();
    const json& pages = e.contains("pages") ? e["pages"] : json();
    if (!without.is_number_unsigned() || without == 0 || !pages.is_number_unsigned()) {
        return std::nullopt;
    }
    const auto n = without.get<std::uint64_t>();
    const std::uint64_t read =
        recognised.is_number_unsigned() ? recognised.get<std::uint64_t>() : 0;
    if (read >= n) {
        return std::nullopt;
    }
    return std::to_string(n) + " of " + std::to_string(pages.get<std::uint64_t>()) +
           (pages == 1 ? " page" : " pages") + (n == 1 ? " has" : " have") +
           " no text — scanned? (--ocr recognises the text of such pages)";
}

namespace {

std::string absolute_text(const std::string& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(vessa::path_from_utf8(path), ec);
    return ec ? path : vessa::path_to_utf8(absolute);
}

std::string file_name(const std::string& path) {
    return std::string(vessa::path_file_name(path));
}

// Per-file lines on standard error, or one live progress bar when it is a terminal. Errors are
// printed as lines in both modes. Safe to use from the batch and the signal thread.
class ProgressPrinter {
  public:
    ProgressPrinter()
        : bar_(vessa::is_terminal(vessa::StandardStream::error) &&
               vessa::enable_escape_sequences(vessa::StandardStream::error)) {}

    void event(const json& e) {
        std::lock_guard lock(mutex_);
        const std::string status = e.value("status", "");
        const auto index = e.value("index", std::size_t{0});
        const auto total = e.value("total", std::size_t{0});
        // Names and messages are shown with their control characters escaped: a file name must
        // not drive the terminal.
        const std::string name = escape_controls(file_name(e.value("pdfPath", "")));
        const std::string counter =
            "[" + std::to_string(index + 1) + "/" + std::to_string(total) + "] ";
        // Several files may be running at once: the bar counts the finished ones and names the
        // latest to start, and the per-file lines come out in input order all the same.
        if (status == "running") {
            current_ = name;
            // A file being read reports its pages: the bar moves by page.
            const json& page = e.contains("page") ? e["page"] : json();
            const json& pages = e.contains("pages") ? e["pages"] : json();
            if (page.is_number_unsigned() && pages.is_number_unsigned() && pages > 0) {
                partial_[index] = std::min(1.0, page.get<double>() / pages.get<double>());
            }
            draw(total);
        } else if (status == "done") {
            ++done_;
            partial_.erase(index);
            std::optional<std::string> text;
            if (!bar_) {
                text = counter + name + " → " + escape_controls(e.value("outPath", "")) +
                       pages_text(e["pages"]);
            }
            std::vector<std::string> warnings = warning_texts(e);
            if (auto warning = no_text_hint(e)) {
                warnings.push_back(*warning);
            }
            for (const std::string& warning : warnings) {
                text = text ? *text + "\n" + counter + name + ": " + warning
                            : counter + name + ": " + warning;
            }
            report(index, std::move(text));
            draw(total);
        } else if (status == "skipped" && !e.contains("error")) {
            // Its text file is there and was kept as asked.
            ++done_;
            partial_.erase(index);
            report(index, counter + name + ": skipped, " +
                              escape_controls(file_name(e.value("outPath", ""))) +
                              " is already there");
            draw(total);
        } else if (status == "error" || status == "skipped" || status == "cancelled") {
            ++done_;
            partial_.erase(index);
            report(index, counter + name + ": " +
                              (status == "cancelled" ? "Cancelled."
                                                     : escape_controls(e.value("error", ""))));
            draw(total);
        }
    }

    // A line of its own, above the bar.
    void note(const std::string& text) {
        std::lock_guard lock(mutex_);
        line(text);
        draw(last_total_);
    }

    // Takes the bar away for good; later output is plain lines.
    void finish() {
        std::lock_guard lock(mutex_);
        clear_bar();
        bar_ = false;
    }

  private:
    // Prints the line of file `index` (nothing for a file without one) once every earlier file's
    // line is out.
    void report(std::size_t index, std::optional<std::string> text) {
        pending_[index] = std::move(text);
        for (auto it = pending_.find(reported_); it != pending_.end();
             it = pending_.find(reported_)) {
            if (it->second) {
                line(*it->second);
            }
            pending_.erase(it);
            ++reported_;
        }
    }

    static std::string pages_text(const json& pages) {
        if (!pages.is_number_unsigned() && !pages.is_number_integer()) {
            return "";
        }
        const auto n = pages.get<long long>();
        return " (" + std::to_string(n) + (n == 1 ? " page)" : " pages)");
    }

    void line(const std::string& text) {
        clear_bar();
        std::cerr << text << '\n' << std::flush;
    }

    void clear_bar() {
        if (bar_ && drawn_) {
            std::cerr << "\r\x1b[2K" << std::flush;
            drawn_ = false;
        }
    }

    void draw(std::size_t total) {
        last_total_ = total;
        if (!bar_ || total == 0) {
            return;
        }
        constexpr std::size_t kWidth = 24;
        double finished = static_cast<double>(done_);
        for (const auto& [index, share] : partial_) {
            finished += share;
        }
        const std::size_t filled =
            std::min(kWidth, static_cast<std::size_t>(finished * static_cast<double>(kWidth) /
                                                      static_cast<double>(total)));
        std::string text = "[" + std::string(filled, '#') + std::string(kWidth - filled, '-') +
                           "] " + std::to_string(done_) + "/" + std::to_string(total);
        if (done_ < total) {
            text += "  " + current_;
        }
        const auto columns =
            static_cast<std::size_t>(vessa::terminal_columns(vessa::StandardStream::error));
        if (text.size() >= columns) {
            text.resize(columns - 1);
            // Do not leave half a UTF-8 sequence at the cut.
            while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) {
                text.pop_back();
            }
            if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) {
                text.pop_back();
            }
        }
        std::cerr << "\r\x1b[2K" << text << std::flush;
        drawn_ = true;
    }

    std::mutex mutex_;
    bool bar_;
    bool drawn_ = false;
    std::size_t done_ = 0;
    std::size_t last_total_ = 0;
    std::string current_;
    std::map<std::size_t, double> partial_;  // share of the pages read, by file being recognised
    std::size_t reported_ = 0;               // files whose line is out
    std::map<std::size_t, std::optional<std::string>> pending_;  // finished, waiting for those
};

// Turns SIGINT into cancellation: the first one cancels the batch between files (as the page's
// Cancel does), the second one kills the PDF host and ends the program with status 1. SIGTERM and
// SIGHUP (a closed terminal) kill the PDF host at once and end the program by that signal. The
// three are blocked in every thread and taken by sigwait on a thread of its own.
class InterruptWatch {
  public:
    InterruptWatch(std::shared_ptr<std::atomic<bool>> cancel, ProgressPrinter& printer)
        : cancel_(std::move(cancel)),
          printer_(printer),
          watch_([this] { interrupt(); }, [] { end_now(); }) {}

    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    bool interrupted() const { return interrupted_.load(); }

  private:
    // The program is asked to end (SIGTERM, SIGHUP): the hosts are killed, and once they have
    // stopped, the files they were writing and the private links folder are removed.
    static void end_now() {
        const auto killed = vessa::kill_child_processes();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        for (const pid_t pid : killed) {
            while (vessa::process_is_running(pid) && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        leftovers::remove_on_the_way_out();
    }

    void interrupt() {
        if (!interrupted_.exchange(true)) {
            cancel_->store(true);
            printer_.note("Stopping after the current file (Ctrl-C again to stop now).");
            return;
        }
        end_now();
        vessa::write_to_stderr_now("\nStopped.\n");
        std::_Exit(kFailure);
    }

    std::shared_ptr<std::atomic<bool>> cancel_;
    ProgressPrinter& printer_;
    std::atomic<bool> interrupted_{false};
    vessa::StopWatch watch_;
};

// Tells on standard error, above the bar, what the user should know about the settings.
void print_settings_notices(const tb::TrayBaseState& tray, ProgressPrinter& printer) {
    for (const std::string& notice : tb::take_settings_notices(tray)) {
        printer.note("quillmere: " + escape_controls(notice));
    }
}

// The command line's side of a batch: the settings file as the window uses it (nothing to
// announce to), the XDG documents folder, progress on standard error, no folder opening.
class CliBatchEnvironment final : public SettingsBatchEnvironment {
  public:
    CliBatchEnvironment(tb::TrayBaseState& tray, AppRuntime& runtime, ProgressPrinter& printer,
                        const InterruptWatch& interrupts, bool ocr, bool layout,
                        const SecretString* password, std::optional<ExistingOutputs> existing)
        : SettingsBatchEnvironment(tray),
          tray_(tray),
          runtime_(runtime),
          printer_(printer),
          interrupts_(interrupts),
          ocr_(ocr),
          layout_(layout),
          password_(password),
          existing_(existing) {}

    // --ocr turns recognition on in the languages of the settings; otherwise the setting decides.
    std::optional<std::string> ocr_languages() override {
        if (ocr_) {
            return saved_ocr_languages_setting(tray_);
        }
        return SettingsBatchEnvironment::ocr_languages();
    }

    // --layout lays the text out as printed; otherwise the setting decides.
    bool keep_layout() override { return layout_ || SettingsBatchEnvironment::keep_layout(); }

    // The one password of --password-stdin, tried once on each locked PDF: a wrong one leaves
    // that file with the host's message.
    std::optional<SecretString> password_for(std::size_t /*index*/, const std::string& /*pdf_path*/,
                                             bool wrong,
                                             const std::atomic<bool>& /*cancel*/) override {
        if (wrong || password_ == nullptr) {
            return std::nullopt;
        }
        return password_->copy();
    }

    // --existing when given, else the setting.
    ExistingOutputs existing_outputs() override {
        return existing_ ? *existing_ : SettingsBatchEnvironment::existing_outputs();
    }

    void remember_out_dir(const std::string& folder) override {
        SettingsBatchEnvironment::remember_out_dir(folder);
        // The batch clears the cancel flag when it starts; an interrupt that came earlier (while
        // the inputs were collected) still stops it before its first file.
        if (interrupts_.interrupted()) {
            runtime_.cancel->store(true);
        }
    }

    Result<fs::path> documents_folder() override {
        if (auto documents = vessa::known_folder(vessa::KnownFolder::documents)) {
            return *documents;
        }
        return cli::documents_folder(std::getenv("HOME"),
                                     tb::user_config_folder().value_or(fs::path()));
    }

    void out_dir_not_remembered(const std::string& folder) override {
        printer_.note("quillmere: " + escape_controls(folder) +
                      " is not remembered as the output folder: its name is not UTF-8, which the "
                      "settings file cannot hold.");
    }

    void progress(const json& event) override { printer_.event(event); }
    void open_folder(const std::string& /*folder*/) override {}

  protected:
    // Nothing to announce to; what the user should know goes to standard error.
    void change_settings(const json& partial) override {
        (void)tb::update_settings(tray_, partial);
        print_settings_notices(tray_, printer_);
    }

  private:
    tb::TrayBaseState& tray_;
    AppRuntime& runtime_;
    ProgressPrinter& printer_;
    const InterruptWatch& interrupts_;
    bool ocr_;
    bool layout_;
    const SecretString* password_;
    std::optional<ExistingOutputs> existing_;
};

// The PDFs named by the operands, and each one's subfolder: files as given (made absolute, no
// subfolder), folders through find_pdfs_in_tree (with `recursive`, the folders below too); a PDF
// named twice is converted once. An operand that cannot be used is reported and makes `failed`
// true; folders left out are reported only.
struct Inputs {
    std::vector<std::string> files;
    std::vector<std::string> subfolders;
};

Inputs collect_inputs(const std::vector<std::string>& operands, bool recursive, bool& failed) {
    Inputs inputs;
    std::set<std::string> seen;
    auto add = [&](const std::string& file, const std::string& subfolder) {
        std::error_code ec;
        const fs::path canonical = fs::weakly_canonical(vessa::path_from_utf8(file), ec);
        if (seen.insert(ec ? file : vessa::path_to_utf8(canonical)).second) {
            inputs.files.push_back(file);
            inputs.subfolders.push_back(subfolder);
        }
    };
    for (const std::string& operand : operands) {
        const std::string path = absolute_text(operand);
        const auto kind = operand.empty() ? Result<vessa::FileKind>(Err{os_error_text(ENOENT)})
                                          : vessa::file_kind(path);
        if (!kind) {
            std::cerr << "quillmere: "
                      << escape_controls(read_failure(operand, kind.error(), false)) << '\n';
            failed = true;
            continue;
        }
        if (kind.value() != vessa::FileKind::folder) {
            add(path, {});
            continue;
        }
        const auto listed = find_pdfs_in_tree(path, recursive);
        if (!listed) {
            std::cerr << "quillmere: " << escape_controls(listed.error()) << '\n';
            failed = true;
            continue;
        }
        for (const std::string& sentence : listed.value().skipped) {
            std::cerr << "quillmere: " << escape_controls(sentence) << '\n';
        }
        for (const FoundPdf& file : listed.value().files) {
            add(file.path, file.subfolder);
        }
    }
    return inputs;
}

bool has_warnings(const json& result) {
    return result.value("ok", false) == true && result.contains("warnings") &&
           result["warnings"].is_array() && !result["warnings"].empty();
}

// A PDF skipped because its text file was already there (a locked PDF left without its password
// is skipped too, but with an error: that one is a failure).
bool kept_as_asked(const json& result) {
    return result.value("skipped", false) == true && !result.contains("error");
}

std::string summary(const json& answer, std::size_t total) {
    std::size_t converted = 0;
    std::size_t kept = 0;
    std::size_t with_warnings = 0;
    for (const auto& result : answer.at("results")) {
        converted += result.value("ok", false) ? 1 : 0;
        kept += kept_as_asked(result) ? 1 : 0;
        with_warnings += has_warnings(result) ? 1 : 0;
    }
    std::string text = std::to_string(converted) + " of " + std::to_string(total) +
                       (total == 1 ? " PDF" : " PDFs") + " converted into " +
                       escape_controls(answer.value("outDir", ""));
    if (with_warnings > 0) {
        text += " (" + std::to_string(with_warnings) + " with warnings)";
    }
    if (kept > 0) {
        text += "; " + std::to_string(kept) + " skipped, " +
                (kept == 1 ? "its text file is" : "their text files are") + " already there";
    }
    return text + (answer.value("cancelled", false) ? "; cancelled." : ".");
}

}  // namespace

int run_convert(std::span<char* const> args) {
    ConvertArguments arguments;
    if (auto problem = parse_convert_arguments(args, arguments)) {
        return usage_error(*problem, "convert");
    }

    std::optional<SecretString> password;
    if (arguments.password_stdin) {
        auto read = read_password_line(STDIN_FILENO);
        if (!read) {
            std::cerr << "quillmere: " << read.error() << '\n';
            return kFailure;
        }
        password = std::move(read).value();
    }

    auto settings = tb::create_tray_base_state(quillmere_tray_base_config(),
                                               tb::user_config_folder(), quillmere_identifier());
    if (!settings) {
        std::cerr << "quillmere: cannot use the settings file: " << settings.error() << '\n';
        return kFailure;
    }
    for (const std::string& notice : tb::take_settings_notices(*settings.value())) {
        std::cerr << "quillmere: " << escape_controls(notice) << '\n';
    }

    AppRuntime runtime = AppRuntime::create();
    {
        std::lock_guard lock(runtime.host->lock);
        runtime.host->host.set_root(host_root_search(application_resource_dir()));
    }
    ProgressPrinter printer;
    json answer;
    bool inputs_failed = false;
    std::size_t total = 0;
    {
        // Before any other thread exists, so that every thread inherits the blocked SIGINT.
        InterruptWatch interrupts(runtime.cancel, printer);
        const Inputs inputs = collect_inputs(arguments.paths, arguments.recursive, inputs_failed);
        const std::vector<std::string>& files = inputs.files;
        total = files.size();
        if (total > 1 && runtime.lanes->extra() > 0) {
            // The shared host is one lane among several here, and has served nothing yet.
            std::lock_guard lock(runtime.host->lock);
            runtime.host->host.set_single_threaded_engine(true);
        }
        std::optional<std::string> out_dir;
        if (arguments.out_dir) {
            out_dir = absolute_text(trim_white_space(*arguments.out_dir));
        }
        CliBatchEnvironment env(*settings.value(), runtime, printer, interrupts, arguments.ocr,
                                arguments.layout, password ? &*password : nullptr,
                                arguments.existing);
        // Without -r every text file goes straight into the output folder.
        answer = run_batch(runtime, files, out_dir, env,
                           arguments.recursive ? inputs.subfolders : std::vector<std::string>{});
        password.reset();
        printer.finish();
        std::lock_guard lock(runtime.host->lock);
        runtime.host->host.stop();
    }

    if (arguments.json) {
        print_json(answer);
    }
    if (answer.value("ok", false) != true) {
        std::cerr << escape_controls(answer.value("error", "")) << '\n';
        return kFailure;
    }
    std::cerr << summary(answer, total) << '\n';
    bool all_converted = !inputs_failed && !answer.value("cancelled", false);
    for (const auto& result : answer.at("results")) {
        // A PDF skipped because its text file is there was left as asked: no failure.
        const bool fine =
            (result.value("ok", false) && !(arguments.strict && has_warnings(result))) ||
            kept_as_asked(result);
        all_converted = all_converted && fine;
    }
    return all_converted && answer.at("results").size() == total ? kSuccess : kFailure;
}

}  // namespace quillmere::cli
