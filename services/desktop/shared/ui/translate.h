// The kit's translation look-up: every user-visible text is a key into the
// translation tables, filled with named values ({{.Name}}).
//
// The program installs the real look-up at start-up (SetTranslator); until
// then the key itself is the text, with its values filled in. The look-up
// may run on any thread; install it before the window opens.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace hollvane::ui {

using TemplateValues = std::map<std::string, std::string, std::less<>>;
using Translator = std::function<std::string(std::string_view key, const TemplateValues& values)>;

std::string Tr(std::string_view key, const TemplateValues& values = {});

// Replaces the look-up; returns the previous one. Empty restores the default.
Translator SetTranslator(Translator translator);

// Fills {{.Name}} placeholders of `text` from `values`; unknown names stay.
std::string FillTemplate(std::string_view text, const TemplateValues& values);

}  // namespace hollvane::ui
