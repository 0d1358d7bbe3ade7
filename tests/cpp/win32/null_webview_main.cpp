// The program's start-up (app/src/app/run.cpp) with windows that have no web view: what the tests
// under Wine, which has no WebView2 runtime, run as a first instance.
#include "app/run.h"
#include "win32/web_view_kind.h"

int main(int argc, char** argv) {
    vessa::win32::set_web_view_kind(vessa::win32::WebViewKind::None);
    return quillmere::run(argc, argv);
}
