#include "services/desktop/shared/ui/translate.h"

#include <mutex>

namespace hollvane::ui {
namespace {

std::mutex g_mu;
Translator g_translator;  // guarded by g_mu; empty means the key itself

}  // namespace

std::string FillTemplate(std::string_view text, const TemplateValues& values) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t open = text.find("{{.", i);
    if (open == std::string_view::npos) break;
    const size_t close = text.find("}}", open + 3);
    if (close == std::string_view::npos) break;
    out.append(text.substr(i, open - i));
    const std::string_view name = text.substr(open + 3, close - open - 3);
    auto it = values.find(name);
    if (it != values.end()) {
      out += it->second;
    } else {
      out.append(text.substr(open, close + 2 - open));
    }
    i = close + 2;
  }
  out.append(text.substr(i));
  return out;
}

std::string Tr(std::string_view key, const TemplateValues& values) {
  Translator t;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    t = g_translator;
  }
  return t ? t(key, values) : FillTemplate(key, values);
}

Translator SetTranslator(Translator translator) {
  std::lock_guard<std::mutex> lock(g_mu);
  Translator previous = std::move(g_translator);
  g_translator = std::move(translator);
  return previous;
}

}  // namespace hollvane::ui
