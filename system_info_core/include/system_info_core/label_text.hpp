// Kernel text (interface, device and mount names: bytes, not always UTF-8) as
// a metric label value, which must be UTF-8 and must keep two names two.
#pragma once

#include <string>
#include <string_view>

namespace system_info_core {

// `bytes` unchanged when it is valid UTF-8 holding no "\x"; otherwise each
// byte of an invalid sequence as \xNN (lower-case hex) and each backslash
// doubled. Distinct inputs give distinct outputs, unlike a replacement by
// U+FFFD, which makes "eth\xfe" and "eth\xff" one name.
std::string label_text(std::string_view bytes);

}  // namespace system_info_core
