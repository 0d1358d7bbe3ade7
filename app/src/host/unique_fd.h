#pragma once

#include "vessa/process.h"

namespace quillmere {

using vessa::UniqueFd;

}  // namespace quillmere
