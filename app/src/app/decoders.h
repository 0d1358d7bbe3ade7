#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace quillmere {

// The argument of pdf_convert: the PDFs of one batch and the output folder the page chose.
struct ConvertPayload {
    std::vector<std::string> files;
    std::optional<std::string> out_dir;  // "outDir"; absent or null means none
    // "subfolders": one relative folder per file, under which its text file is written; empty
    // when absent or null.
    std::vector<std::string> subfolders{};
};

// Decoders of the JSON arguments of a command, by type. Each looks `key` up in the argument
// object `args` of `command`; a failure carries the decoder's message, which the command table
// wraps into "invalid args `{}` for command `{}`: {}".

// A JSON string. Missing, null or any other type is an error.
Result<std::string> decode_text(const nlohmann::json& args, std::string_view command,
                                std::string_view key);

// A JSON string, or nothing when the key is missing or null.
Result<std::optional<std::string>> decode_optional_text(const nlohmann::json& args,
                                                        std::string_view command,
                                                        std::string_view key);

// A JSON integer of at least 0. Missing, null or any other type is an error.
Result<std::uint64_t> decode_unsigned(const nlohmann::json& args, std::string_view command,
                                      std::string_view key);

// Any JSON value, null included. Missing is an error.
Result<nlohmann::json> decode_value(const nlohmann::json& args, std::string_view command,
                                    std::string_view key);

// An object with `files` (a list of strings, required), `outDir` (a string or null, optional)
// and `subfolders` (a list of strings as long as `files`, or null; optional); other keys are
// ignored. A list is read by position: `files`, then optionally `outDir`.
Result<ConvertPayload> decode_convert_payload(const nlohmann::json& args, std::string_view command,
                                              std::string_view key);

// "command {} missing required key {}".
std::string missing_key_message(std::string_view command, std::string_view key);

// "invalid args `{}` for command `{}`: {}".
std::string invalid_args_message(std::string_view key, std::string_view command,
                                 std::string_view message);

// "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this
// command".
std::string state_not_managed_message(std::string_view key, std::string_view command);

}  // namespace quillmere
