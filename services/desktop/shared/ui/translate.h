// The kit's translation look-up: every user-visible text is a key into the
// translation tables, filled with named values ({{.Name}}).
//
// Tr is the shared look-up lib::Localize with the key as its own fallback;
// tests that want other texts replace lib::Localize. Any thread.
#pragma once

#include <string>
#include <string_view>

#include "services/desktop/shared/lib/i18n/translations.h"

namespace hollvane::ui {

using TemplateValues = i18n::Values;

// The current language's text of `key`, or the key itself when the tables
// lack it; placeholders are filled from `values`.
std::string Tr(std::string_view key, const TemplateValues& values = {});

}  // namespace hollvane::ui
