// The translation tables built into the executable: "en.json", "ru.json"
// and "uk.json" of the folder "translations".
#pragma once

#include "core/lib/result.h"
#include "services/desktop/shared/lib/i18n/translations.h"

namespace hollvane::ui {

// The names of the embedded tables.
inline constexpr const char* kTranslationFiles[] = {"en.json", "ru.json", "uk.json"};

// Parses the embedded tables; a missing or malformed table fails.
Result<i18n::Catalog> EmbeddedTranslations();

// Parses them and makes them the process's text look-up, in the user's
// preferred language. Called once at start-up, before the window exists.
Error LoadEmbeddedTranslations();

}  // namespace hollvane::ui
