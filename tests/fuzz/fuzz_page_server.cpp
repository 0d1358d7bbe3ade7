// Request paths of the app's own origin, as the page server gets them from the webview: the
// answer is always one of the embedded files, with the content type of its name and a policy
// exactly for pages.
#include <algorithm>

#include "assets.h"
#include "fuzz_check.h"
#include "quillmere_context.h"
#include "vessa/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view path = quillmere::fuzz::as_text(data, size);
    const vessa::Context& context = quillmere_context();

    FUZZ_CHECK(vessa::is_valid_utf8(vessa::percent_decode_lossy(path)));

    for (const auto delivery :
         {vessa::PolicyDelivery::HeaderOnly, vessa::PolicyDelivery::AlsoMetaElement}) {
        const auto served = vessa::serve_asset(context, path, delivery);
        if (!served) {
            FUZZ_CHECK(served.error().starts_with("asset not found: "));
            continue;
        }
        const vessa::AssetResponse& response = served.value();
        const auto asset =
            std::find_if(context.assets.begin(), context.assets.end(),
                         [&](const vessa::EmbeddedAsset& a) { return a.key == response.key; });
        FUZZ_CHECK(asset != context.assets.end());
        FUZZ_CHECK(response.mime_type == vessa::mime_type_for(response.key));
        const bool page = response.mime_type.starts_with("text/html");
        FUZZ_CHECK(page == !response.csp.empty());
        if (!page || delivery == vessa::PolicyDelivery::HeaderOnly) {
            FUZZ_CHECK(response.body.size() == asset->decompressed_size);
        }
    }
    return 0;
}
