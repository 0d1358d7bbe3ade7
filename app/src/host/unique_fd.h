#pragma once

#include "vessa/file_descriptor.h"

namespace quillmere {

using vessa::UniqueFd;

}  // namespace quillmere
