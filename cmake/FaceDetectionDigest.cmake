# The pinned digest of the shipped face detection model, a cache setting
# whose default is the digest of the copy in third_party/yunet.
#
# Build folders configured before the model was shipped hold an empty digest
# in their cache, and a cached value outlives a new default: they would go on
# building without faces. HOLLVANE_BUILD_SETTINGS_VERSION records which
# defaults a cache has seen. A cache from before version 2 has its empty
# digest replaced by the shipped one, once; a digest someone set stays, and
# so does an empty one set on a folder's first configure or after the
# upgrade, which is how a build is made without face detection.
set(HOLLVANE_FACE_DETECTION_MODEL_SHIPPED ${CMAKE_SOURCE_DIR}/third_party/yunet/face_detection_yunet_2023mar_dynamic.onnx)
set(HOLLVANE_FACE_DETECTION_MODEL_SHIPPED_SHA256 "daede24002cc8590f457998cc5e6c9e8b82f45f6bd969506a8913cd4ed10a2d3")
set(_hollvane_settings_version 2)
set(_hollvane_digest_doc "SHA-256 of face_detection_yunet_2023mar_dynamic.onnx as shipped; empty: detection off")
# CMake writes the cache at the end of a folder's first configure: a cache
# file already there is one of an earlier configure.
if(EXISTS ${CMAKE_BINARY_DIR}/CMakeCache.txt AND DEFINED CACHE{HOLLVANE_FACE_DETECTION_MODEL_SHA256}
   AND "$CACHE{HOLLVANE_FACE_DETECTION_MODEL_SHA256}" STREQUAL ""
   AND (NOT DEFINED CACHE{HOLLVANE_BUILD_SETTINGS_VERSION}
        OR "$CACHE{HOLLVANE_BUILD_SETTINGS_VERSION}" LESS _hollvane_settings_version))
  set(HOLLVANE_FACE_DETECTION_MODEL_SHA256 "${HOLLVANE_FACE_DETECTION_MODEL_SHIPPED_SHA256}"
      CACHE STRING "${_hollvane_digest_doc}" FORCE)
  message(STATUS "HOLLVANE_FACE_DETECTION_MODEL_SHA256 was empty from before the detection model was shipped: "
                 "now the shipped model's digest (set it empty again to build without face detection)")
endif()
set(HOLLVANE_FACE_DETECTION_MODEL_SHA256 "${HOLLVANE_FACE_DETECTION_MODEL_SHIPPED_SHA256}"
    CACHE STRING "${_hollvane_digest_doc}")
set(HOLLVANE_BUILD_SETTINGS_VERSION ${_hollvane_settings_version}
    CACHE INTERNAL "Which defaults of the build settings this cache has seen")
