// Texts quoted for messages, with escapes, so that no control character of
// a user's or a server's text reaches the terminal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace base {

// The text in double quotes, with escapes for non-printable characters and
// ill-formed bytes (\a \b \f \n \r \t \v \\ \" \xNN \uNNNN \UNNNNNNNN).
std::string Quote(std::string_view s);
// The text unquoted, with escapes for what is not printable and for
// ill-formed bytes as in Quote, so that another program's message (a
// network stack's, which may repeat a server's words) shows no control
// character; quotes and backslashes stay as they are.
std::string EscapeControls(std::string_view s);
// A single character in single quotes, escaped the same way.
std::string QuoteRune(char32_t r);
// The words as a list in square brackets, separated by blanks; each word in
// back-quotes when it can stand there, else quoted as by Quote.
std::string QuoteList(const std::vector<std::string>& words);

}  // namespace base
