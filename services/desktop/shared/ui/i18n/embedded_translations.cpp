/*
 * Collects the embedded tables into one catalog and makes it the process's text look-up, which is
 * replaced only after the whole catalog has parsed.
 */
#include "services/desktop/shared/ui/i18n/embedded_translations.h"

#include "hollvane/assets/translations_assets.h"

namespace hollvane::ui {

Result<i18n::Catalog> EmbeddedTranslations() {
  std::vector<i18n::TableFile> files;
  for (const char* name : kTranslationFiles) {
    std::span<const std::byte> data = assets::translations::Find(name);
    // An empty table counts as absent, and the first one ends the load.
    if (data.empty()) return errors::New(std::string("translations: ") + name + " is not embedded");
    files.push_back({name, data});
  }
  return i18n::Catalog::Parse(files);
}

Error LoadEmbeddedTranslations() {
  Result<i18n::Catalog> catalog = EmbeddedTranslations();
  if (!catalog.ok()) return catalog.error();
  i18n::Install(std::move(catalog).value());
  return Error();
}

}  // namespace hollvane::ui
