#pragma once

#include <string>
#include <string_view>

namespace zephyrscope {

// Passwords never leave the program: the player is given the URL as typed, but
// whatever is written (the log, messages, stderr) shows it through these.

// The URL with the password of its authority masked: "http://user:s3cret@host/x"
// gives "http://user:***@host/x". A URL without a password is returned as is.
std::string RedactedUrl(std::string_view url);

// The URL without the user and password of its authority ("rtsp://u:p@host/x"
// gives "rtsp://host/x"), for labels that group by server; anything that is not
// scheme://authority is returned as is.
std::string UrlWithoutUserInfo(std::string_view url);

// Any text (a message, a player's reason) with every URL in it redacted as
// RedactedUrl does.
std::string RedactedText(std::string_view text);

} // namespace zephyrscope
