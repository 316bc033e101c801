# Build-time settings: cache variables with the production defaults, surfaced
# in one generated header, hollvane/build_config.h. Tests override them in
# process; nothing reads endpoints from the environment.
set(HOLLVANE_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)

set(HOLLVANE_KEYRING_SERVICE "hollvane" CACHE STRING "Desktop keyring service name")
set(HOLLVANE_API_BASE_URL "https://api.hollvane.app" CACHE STRING "Account service base URL (an https origin, no path)")
set(HOLLVANE_SITE_URL "https://hollvane.app/" CACHE STRING "Product web site root address (ends with /)")

configure_file(${CMAKE_SOURCE_DIR}/cmake/build_config.h.in
               ${HOLLVANE_GENERATED_DIR}/hollvane/build_config.h @ONLY)
