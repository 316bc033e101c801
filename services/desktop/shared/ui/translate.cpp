/*
 * Hands each look-up to lib::Localize, passing the key twice so it doubles as fallback.
 */
#include "services/desktop/shared/ui/translate.h"

#include "services/desktop/shared/lib/text.h"

namespace hollvane::ui {

std::string Tr(std::string_view key, const TemplateValues& values) { return lib::Localize(key, key, values); }

}  // namespace hollvane::ui
