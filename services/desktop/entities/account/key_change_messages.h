// The one sentence an account dialog shows for the error of an account
// operation. The error text itself never reaches the user; an error that no
// sentence fits is logged under the action's name instead.
//
// UI thread (the translations are read there).
#pragma once

#include <string>
#include <string_view>

#include "core/data/adapters/log/logger_adapter.h"
#include "core/lib/error.h"

namespace hollvane::entities::account {

// `action`: the English name of the operation, for the log ("change
// password", "delete account", ...).
std::string DescribeKeyChange(std::string_view action, const Error& err, adapters::ILoggerAdapter& log);

// As DescribeKeyChange, but a wrong current password (OPAQUE credentials or
// a password wrap that did not open) is told as such.
std::string DescribeCurrentPassword(std::string_view action, const Error& err, adapters::ILoggerAdapter& log);

}  // namespace hollvane::entities::account
