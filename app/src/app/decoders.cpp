/*
 * Turns the JSON argument object of a page command into typed values. Each decoder returns either
 * the value or an error message built from the helpers here: a missing key, or a wrong type that
 * quotes a short description of the value received. find_key treats an `args` that is not an
 * object as having no keys, so each required decoder then reports its key missing. The three
 * message builders give the exact texts the command table puts around a decoder's error.
 */
#include "app/decoders.h"

#include <cstdint>
#include <nlohmann/json.hpp>

namespace quillmere {
namespace {

using nlohmann::json;

// What a JSON value is, for type errors: "null", "boolean `true`", "number `5`",
// "string \"x\"", "a list", "an object".
std::string describe(const json& value) {
    // Caps the quoted text of a string value so that a long path or password does not flood the
    // message.
    constexpr std::size_t kShown = 40;
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float:
            return "number `" + value.dump() + "`";
        case json::value_t::string: {
            // The dump carries the quotes and JSON escapes, and with `replace` bad UTF-8 bytes
            // become replacement characters instead of making dump throw while an error is being
            // described.
            std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
            // The cut counts bytes of the dumped text, its opening quote included: a 60-byte dump
            // keeps its first 40 bytes and gets an ellipsis and a closing quote.
            if (text.size() > kShown) {
                text = text.substr(0, kShown) + "…\"";
            }
            return "string " + text;
        }
        case json::value_t::array:
            return "a list";
        case json::value_t::object:
            return "an object";
        // Reached by the JSON kinds not listed above, such as binary values.
        default:
            return "an unsupported value";
    }
}

std::string invalid_type(const json& value, std::string_view expected) {
    return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

// Points into `args` itself, so the pointer is valid only while `args` lives; a missing key and a
// non-object `args` both give null.
const json* find_key(const json& args, std::string_view key) {
    if (!args.is_object()) {
        return nullptr;
    }
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

}  // namespace

std::string missing_key_message(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_args_message(std::string_view key, std::string_view command,
                                 std::string_view message) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(message);
}

std::string state_not_managed_message(std::string_view key, std::string_view command) {
    return "state not managed for field `" + std::string(key) + "` on command `" +
           std::string(command) + "`. You must call `.manage()` before using this command";
}

Result<std::string> decode_text(const json& args, std::string_view command, std::string_view key) {
    const json* value = find_key(args, key);
    if (value == nullptr) {
        return Err{missing_key_message(command, key)};
    }
    if (!value->is_string()) {
        return Err{invalid_type(*value, "a string")};
    }
    return value->get<std::string>();
}

Result<std::optional<std::string>> decode_optional_text(const json& args, std::string_view,
                                                        std::string_view key) {
    const json* value = find_key(args, key);
    // Missing and null both mean "none", so the page may send null for a skipped password or an
    // untitled dialog.
    if (value == nullptr || value->is_null()) {
        return std::optional<std::string>();
    }
    if (!value->is_string()) {
        return Err{invalid_type(*value, "a string or null")};
    }
    return std::optional<std::string>(value->get<std::string>());
}

Result<std::uint64_t> decode_unsigned(const json& args, std::string_view command,
                                      std::string_view key) {
    // A negative signed integer fails the check, and so does any float, even 3.0, since nlohmann's
    // is_number_integer is false for floats.
    const json* value = find_key(args, key);
    if (value == nullptr) {
        return Err{missing_key_message(command, key)};
    }
    // Parsed JSON gives such a number as unsigned; one built in code may be a signed integer.
    if (!value->is_number_unsigned() &&
        !(value->is_number_integer() && value->get<std::int64_t>() >= 0)) {
        return Err{invalid_type(*value, "an integer of at least 0")};
    }
    return value->get<std::uint64_t>();
}

// Returns a copy, so null passes through as a value; only a missing key is an error.
Result<json> decode_value(const json& args, std::string_view command, std::string_view key) {
    const json* value = find_key(args, key);
    if (value == nullptr) {
        return Err{missing_key_message(command, key)};
    }
    return *value;
}

Result<ConvertPayload> decode_convert_payload(const json& args, std::string_view command,
                                              std::string_view key) {
    const json* value = find_key(args, key);
    if (value == nullptr) {
        return Err{missing_key_message(command, key)};
    }
    // Pointers into `value`; they stay null when their field is absent. An absent or null
    // `subfolders` both leave the list empty.
    const json* files = nullptr;
    const json* out_dir = nullptr;
    const json* subfolders = nullptr;
    if (value->is_object()) {
        auto found = value->find("files");
        if (found == value->end()) {
            return Err{std::string("missing field `files`")};
        }
        files = &*found;
        auto dir = value->find("outDir");
        out_dir = dir == value->end() ? nullptr : &*dir;
        auto below = value->find("subfolders");
        subfolders = below == value->end() || below->is_null() ? nullptr : &*below;
    } else if (value->is_array()) {
        // Read by position: `files`, then optionally `outDir`.
        if (value->empty() || value->size() > 2) {
            // Only lengths 1 and 2 pass: [] and [files, outDir, extra] are rejected. The list form
            // never carries subfolders.
            return Err{"invalid length " + std::to_string(value->size()) +
                       ", expected `files` and an optional `outDir`"};
        }
        files = &(*value)[0];
        out_dir = value->size() == 2 ? &(*value)[1] : nullptr;
    } else {
        return Err{invalid_type(*value, "an object with `files` and `outDir`")};
    }
    // Shared by both forms: `files` must be a list even when it was read by position.
    if (!files->is_array()) {
        return Err{invalid_type(*files, "a list of paths in field `files`")};
    }
    ConvertPayload payload;
    // The first non-string entry rejects the whole payload with its index, e.g. ["a.pdf", 3] gives
    // "invalid type: number `3`, expected a string in field `files[1]`".
    for (std::size_t i = 0; i < files->size(); ++i) {
        const json& file = (*files)[i];
        if (!file.is_string()) {
            return Err{invalid_type(file, "a string in field `files[" + std::to_string(i) + "]`")};
        }
        payload.files.push_back(file.get<std::string>());
    }
    // A null `outDir` leaves out_dir empty, the same as an absent one.
    if (out_dir != nullptr && !out_dir->is_null()) {
        if (!out_dir->is_string()) {
            return Err{invalid_type(*out_dir, "a string or null in field `outDir`")};
        }
        payload.out_dir = out_dir->get<std::string>();
    }
    if (subfolders != nullptr) {
        if (!subfolders->is_array()) {
            return Err{
                invalid_type(*subfolders, "a list of folders or null in field `subfolders`")};
        }
        // For example, 3 files with 2 folders give "invalid length 2 of field `subfolders`,
        // expected one folder for each of the 3 files"; an empty `files` with an empty
        // `subfolders` passes.
        if (subfolders->size() != files->size()) {
            return Err{"invalid length " + std::to_string(subfolders->size()) +
                       " of field `subfolders`, expected one folder for each of the " +
                       std::to_string(files->size()) + " files"};
        }
        for (std::size_t i = 0; i < subfolders->size(); ++i) {
            const json& folder = (*subfolders)[i];
            if (!folder.is_string()) {
                return Err{invalid_type(
                    folder, "a string in field `subfolders[" + std::to_string(i) + "]`")};
            }
            payload.subfolders.push_back(folder.get<std::string>());
        }
    }
    return payload;
}

}  // namespace quillmere
