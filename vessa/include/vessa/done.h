#pragma once

namespace vessa {

// The value of a `Result<Done>`: nothing to report but success.
struct Done {};

}  // namespace vessa
