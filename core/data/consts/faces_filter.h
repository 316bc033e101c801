// FacesFilter: which photos a folder listing keeps, judged by their faces.
#pragma once

#include <string_view>

namespace hollvane::consts {

using FacesFilter = std::string_view;

inline constexpr FacesFilter kFacesFilterAll = "all";
// Photos with at least one face that no person is named on.
inline constexpr FacesFilter kFacesFilterUnnamed = "unnamed";
// Photos whose detection has run and found nothing.
inline constexpr FacesFilter kFacesFilterFaceless = "faceless";

}  // namespace hollvane::consts
