// The sentence that tells which pieces of a typed recovery phrase are not
// recovery words, each with its position and as it was typed, so that one
// misspelt word costs one correction rather than all 24 words again.
//
// The pieces come from the screen's own entry and go into the sentence
// only: never into an error value or a log.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hollvane::entities::account {

// `unknown`: positions (from 1) of the white-space separated pieces of
// `phrase` that the word list refuses; positions past the last piece are
// left out. "" when nothing is left to name.
std::string DescribeUnknownWords(std::string_view phrase, const std::vector<int>& unknown);

}  // namespace hollvane::entities::account
