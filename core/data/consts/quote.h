// Quote: a text in double quotes with Go-style escapes (\" \\ \n \t, \xNN for
// bytes that are not printable or not valid UTF-8), as error messages and log
// lines show names that came from outside.
#pragma once

#include <string>
#include <string_view>

namespace hollvane::consts {

std::string Quote(std::string_view s);

}  // namespace hollvane::consts
