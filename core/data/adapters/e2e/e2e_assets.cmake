# Embeds the BIP-39 English word list into hollvane_adapters. The copy that
# gets embedded is made only from a file with the pinned digest, so a changed
# list stops both the configuration and every later build.
set(_bip39_src ${CMAKE_SOURCE_DIR}/core/data/adapters/e2e/wordlist/english.txt)
set(_bip39_out ${HOLLVANE_GENERATED_DIR}/e2e_wordlist/english.txt)
file(SHA256 ${_bip39_src} _bip39_digest)
if(NOT _bip39_digest STREQUAL HOLLVANE_BIP39_ENGLISH_SHA256)
  message(FATAL_ERROR "${_bip39_src}: SHA-256 is ${_bip39_digest}, pinned ${HOLLVANE_BIP39_ENGLISH_SHA256}")
endif()
add_custom_command(
  OUTPUT ${_bip39_out}
  COMMAND ${CMAKE_COMMAND} -DSRC=${_bip39_src} -DOUT=${_bip39_out} -DSHA256=${HOLLVANE_BIP39_ENGLISH_SHA256}
          -P ${CMAKE_SOURCE_DIR}/cmake/CopyPinned.cmake
  DEPENDS ${_bip39_src} ${CMAKE_SOURCE_DIR}/cmake/CopyPinned.cmake
  COMMENT "Checking the BIP-39 word list against its pinned digest"
  VERBATIM)
hollvane_embed(hollvane_adapters e2e_wordlist ${_bip39_out})
