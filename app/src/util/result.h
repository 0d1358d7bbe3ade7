#pragma once

#include "vessa/result.h"

namespace quillmere {

// The application reports failures as values, with the shell's result type: a value or one
// plain error sentence; `return Err{"..."};` converts to any Result<T>.
template <class T>
using Result = vessa::Result<T>;
using vessa::Err;

}  // namespace quillmere
