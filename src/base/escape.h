// Text from files and paths as it may be written to a terminal: control
// bytes escaped, so that none reaches it raw.
#pragma once

#include <string>
#include <string_view>

namespace texpage {

// `bytes` as its JSON string (base/json.h) without the quotes, with DEL,
// U+0080-U+009F and the bidirectional controls U+202A-U+202E and
// U+2066-U+2069 escaped too: "\u001b[31m" for ESC [ 3 1 m, "\u202e" for
// the right-to-left override, "\\" for "\".
std::string escaped_text(std::string_view bytes);

// Whether `bytes` holds a control byte: 00-1F, 7F, a C1 control written in
// UTF-8 (C2 80 - C2 9F), a byte 80-9F outside any well-formed sequence, or
// a bidirectional control in UTF-8 (E2 80 AA - E2 80 AE, E2 81 A6 - E2 81 A9).
bool has_control_bytes(std::string_view bytes);

// A path as a message names it: as it is when it holds no control byte (so
// that every other message keeps its bytes), else escaped_text(path) whole, where a
// "\" then reads as "\\" and cannot be mistaken for an escape.
std::string escaped_path(std::string_view path);

}  // namespace texpage
