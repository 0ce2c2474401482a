#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvra::platform {

// Kelvra's PowerShell host: one PowerShell process kept running that runs each script Kelvra
// sends it in a runspace of its own.
//
// Both ways a frame is a length (4 bytes, little-endian, signed) followed by that many bytes, so
// no text inside a frame can end it early. Once started the host sends the frame "ready". Each
// request is two frames, the time limit in milliseconds as decimal text (-1 for none) and the
// script (UTF-8). Each answer is three frames: the exit code as decimal text (or "stopped" when
// the script was stopped at its limit), the standard output and the error text. The host ends
// when its standard input does.
std::string_view powershell_host_script();

// The frame that carries `body`.
std::string encode_frame(std::string_view body);

// The body length a frame's first 4 bytes give; -1 when it is negative.
int64_t frame_length(std::string_view header);

// Takes the first whole frame off the front of `buffer` into `body`. False while the frame is
// incomplete (nothing is taken), or when its length is negative (`malformed` is then set).
bool take_frame(std::string& buffer, std::string& body, bool& malformed);

}  // namespace kelvra::platform
