# Build-time settings: cache variables with the production defaults, surfaced
# in one generated header, hollvane/build_config.h. Tests override them in
# process; nothing reads endpoints from the environment.
set(HOLLVANE_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)

set(HOLLVANE_KEYRING_SERVICE "hollvane" CACHE STRING "Desktop keyring service name")
set(HOLLVANE_API_BASE_URL "https://api.hollvane.app" CACHE STRING "Account service base URL (an https origin, no path)")
set(HOLLVANE_GOOGLE_CLIENT_ID "" CACHE STRING
    "Google OAuth client identifier of the release's own Google registration (public; used when neither GOOGLE_CLIENT_ID nor the client policy names one)")
set(HOLLVANE_DROPBOX_APP_KEY "" CACHE STRING
    "Dropbox app key of the release's own Dropbox app (public; 15 lower-case letters and digits)")
set(HOLLVANE_SITE_URL "https://hollvane.app/" CACHE STRING "Product web site root address (ends with /)")
set(HOLLVANE_PROBLEMS_BASE "https://hollvane.app/problems/"
    CACHE STRING "Prefix of every problem type URI of the account service (an absolute https URI ending with /)")

# Self-update: where releases are published and the keys that sign them. The
# release manifests are signed with Ed25519ctx under the context string; only
# the public halves are build settings, the private keys never enter the
# tree. A list holds keys as 64 hexadecimal characters separated by ";".
set(HOLLVANE_RELEASE_BASE_URL "https://download.hollvane.app"
    CACHE STRING "Release download host (an https origin, no trailing /)")
set(HOLLVANE_RELEASE_PUBLIC_KEYS "5483239a265d11208585fb44b6d6fad06cb9c3a365ebb5c97ebb4d277f13d6b1"
    CACHE STRING "Trusted release signing public keys (hex, separated by ;)")
set(HOLLVANE_RELEASE_SIGNATURE_CONTEXT "hollvane release manifest v1"
    CACHE STRING "Ed25519ctx context of release signatures (1 to 255 bytes)")

# Pinned SHA-256 digests (64 lower-case hex) of the files face detection loads
# from beside the executable. Only exact copies of these files are used; an
# empty digest keeps that file, and so face detection, switched off. The
# defaults are the files of third_party/: the detection model kept there, and
# the recognition model that scripts/setup.sh fetches there (its digest is
# the one the fetch checks, from the SHA256SUMS beside it).
include(${CMAKE_CURRENT_LIST_DIR}/FaceDetectionDigest.cmake)
set(HOLLVANE_FACE_RECOGNITION_MODEL_FETCHED ${CMAKE_SOURCE_DIR}/third_party/sface/face_recognition_sface_2021dec_int8.onnx)
file(STRINGS ${CMAKE_SOURCE_DIR}/third_party/sface/SHA256SUMS _sface_sum REGEX "face_recognition_sface_2021dec_int8[.]onnx$")
string(REGEX MATCH "^[0-9a-f]+" _sface_sha256 "${_sface_sum}")
set(HOLLVANE_FACE_RECOGNITION_MODEL_SHA256 "${_sface_sha256}"
    CACHE STRING "SHA-256 of face_recognition_sface_2021dec_int8.onnx as shipped")
# The ONNX Runtime library comes from the pinned npm package that
# scripts/setup.sh installs; by default its digest is that of the installed
# file, computed here on every configure.
set(HOLLVANE_ONNXRUNTIME_SOURCE
    ${CMAKE_SOURCE_DIR}/third_party/npm/node_modules/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1)
set(HOLLVANE_ONNXRUNTIME_SHA256 ""
    CACHE STRING "SHA-256 of libonnxruntime.so.1.30.0; empty: that of the file scripts/setup.sh installs")
set(HOLLVANE_ONNXRUNTIME_SHA256_PINNED "${HOLLVANE_ONNXRUNTIME_SHA256}")
if(NOT HOLLVANE_ONNXRUNTIME_SHA256_PINNED AND EXISTS ${HOLLVANE_ONNXRUNTIME_SOURCE})
  file(SHA256 ${HOLLVANE_ONNXRUNTIME_SOURCE} HOLLVANE_ONNXRUNTIME_SHA256_PINNED)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${HOLLVANE_ONNXRUNTIME_SOURCE})
endif()
if(NOT HOLLVANE_ONNXRUNTIME_SHA256_PINNED)
  message(WARNING "No ONNX Runtime library at ${HOLLVANE_ONNXRUNTIME_SOURCE} (run scripts/setup.sh): "
                  "this build will not detect faces.")
endif()

# The BIP-39 English word list embedded for recovery phrases (the file that
# Debian's python3-mnemonic ships). A list with another digest stops the
# build, and the phrase adapter refuses one at run time.
set(HOLLVANE_BIP39_ENGLISH_SHA256 "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda"
    CACHE STRING "SHA-256 of the embedded BIP-39 English word list")

configure_file(${CMAKE_SOURCE_DIR}/cmake/build_config.h.in
               ${HOLLVANE_GENERATED_DIR}/hollvane/build_config.h @ONLY)
