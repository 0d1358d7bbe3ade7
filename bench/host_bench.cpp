// PDF host figures: cold start to the ready line, first preview from a cold host, and warm
// throughput in pages per second next to pdftotext on the same files.
//
//   host_bench <fixtures dir> <corpus dir>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app_runtime.h"
#include "host/pdf_host.h"

// environ is the process's own environment, handed unchanged to pdftotext by posix_spawnp so it
// finds the same PATH and locale as this program.
extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Elapsed milliseconds on the monotonic clock, so a change of the wall clock during a run cannot
// skew a figure.
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes the samples by value so the sort leaves the caller's order alone; with an even count it
// picks the upper of the two middle values, e.g. index 2 of four samples.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Time from launching the host to its first line, with nothing on its input.
double cold_start_ms(const fs::path& root) {
    // exec makes node replace the shell, so the pipe carries the host's own first line and pclose
    // waits on node itself; stdin from /dev/null gives the host an immediate end of input.
    const std::string command =
        "cd '" + root.string() + "' && exec node sidecar/host.mjs </dev/null";
    const auto start = Clock::now();
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    char line[256];
    // The clock stops as soon as the first line arrives; a host that closes its output without
    // printing anything gives -1.
    const bool got = fgets(line, sizeof line, pipe) != nullptr;
    const double elapsed = ms_since(start);
    pclose(pipe);
    return got ? elapsed : -1;
}

int run_pdftotext(const fs::path& pdf) {
    std::string exe = "pdftotext";
    std::string quiet = "-q";
    std::string in = pdf.string();
    std::string out = "/dev/null";
    // posix_spawnp takes non-const char pointers, hence the mutable strings; the text goes to
    // /dev/null so only the extraction is timed, not any writing.
    char* argv[] = {exe.data(), quiet.data(), in.data(), out.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "pdftotext", nullptr, nullptr, argv, environ) != 0) {
        return -1;
    }
    int status = 0;
    // The raw wait status is 0 only for a normal exit with code 0, so a crash or a nonzero exit
    // makes main stop with an error.
    waitpid(pid, &status, 0);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: host_bench <fixtures dir> <corpus dir>\n";
        return 2;
    }
    const fs::path fixtures = fs::absolute(argv[1]);
    std::vector<fs::path> corpus;
    for (const auto& entry : fs::directory_iterator(fs::absolute(argv[2]))) {
        if (entry.path().extension() == ".pdf") {
            corpus.push_back(entry.path());
        }
    }
    // Sorted so both timed loops visit the same files in the same repeatable order.
    std::sort(corpus.begin(), corpus.end());
    const fs::path root = quillmere::host_root_search(std::nullopt);
    const int runs = 5;

    std::vector<double> ready;
    for (int i = 0; i < runs; ++i) {
        ready.push_back(cold_start_ms(root));
    }
    std::printf("host cold start to ready:            %8.1f ms (median of %d)\n", median(ready),
                runs);

    std::vector<double> first;
    for (int i = 0; i < runs; ++i) {
        // A new PdfHost on each run, so every sample includes starting the host as well as the
        // ten-page preview.
        quillmere::PdfHost host;
        const auto start = Clock::now();
        const auto reply = host.preview((fixtures / "ten-pages.pdf").string());
        first.push_back(ms_since(start));
        if (!reply || reply.value().value("ok", false) != true) {
            std::cerr << "preview failed: " << (reply ? reply.value().dump() : reply.error())
                      << '\n';
            return 1;
        }
    }
    std::printf("first preview, 10 pages, cold host:  %8.1f ms (median of %d)\n", median(first),
                runs);

    // One host serves the whole corpus, and the one-page preview below starts it first, so the
    // timed loop measures previews alone.
    quillmere::PdfHost host;
    (void)host.preview((fixtures / "one-page.pdf").string());  // warm the host up
    long pages = 0;
    auto start = Clock::now();
    for (const auto& pdf : corpus) {
        const auto reply = host.preview(pdf.string());
        if (!reply || reply.value().value("ok", false) != true) {
            std::cerr << "preview failed for " << pdf << '\n';
            return 1;
        }
        // Pages are summed from each reply; a reply without "pages" adds 0. The same total is then
        // used for both tools.
        pages += reply.value().value("pages", 0L);
    }
    const double host_ms = ms_since(start);

    start = Clock::now();
    for (const auto& pdf : corpus) {
        if (run_pdftotext(pdf) != 0) {
            std::cerr << "pdftotext failed for " << pdf << '\n';
            return 1;
        }
    }
    const double poppler_ms = ms_since(start);

    std::printf("corpus: %zu PDFs, %ld pages\n", corpus.size(), pages);
    // Both rates divide the same page total by each tool's elapsed seconds, e.g. 500 pages in 2500
    // ms gives 200.0 pages/s.
    std::printf("previews through the warm host:      %8.1f pages/s (%.0f ms)\n",
                static_cast<double>(pages) / (host_ms / 1000.0), host_ms);
    std::printf("pdftotext, one process per file:     %8.1f pages/s (%.0f ms)\n",
                static_cast<double>(pages) / (poppler_ms / 1000.0), poppler_ms);
    return 0;
}
