# Script mode: works out the build stamp and writes it as a C++ header.
#
#   cmake -DSOURCE_DIR=<checkout> [-DOUT=<header>] [-DVERSION=X.Y.Z] [-DBUILD=dev]
#         [-DCOMMIT=] [-DGIT=git] -P build_stamp.cmake
#
# The version is VERSION when given, else the highest "vX.Y.Z" tag on the
# checked-out commit, else 0.0.0 (a development build). A version that is not
# X.Y.Z stops the build: a release must never run as a development build by
# accident. Without OUT the stamp is only checked.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED BUILD OR BUILD STREQUAL "")
  set(BUILD "dev")
endif()
if(NOT DEFINED GIT OR GIT STREQUAL "")
  set(GIT git)
endif()

function(git_output out_var)
  execute_process(COMMAND ${GIT} -C "${SOURCE_DIR}" --no-optional-locks ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc EQUAL 0)
    set(${out_var} "${text}" PARENT_SCOPE)
  else()
    set(${out_var} "" PARENT_SCOPE)
  endif()
endfunction()

# What git says about the checkout; nothing when it is not a git work tree.
set(has_vcs false)
set(revision "")
set(vcs_time "")
set(modified false)
set(tag "")
git_output(revision rev-parse --verify HEAD)
if(revision MATCHES "^[0-9a-f]+$")
  set(has_vcs true)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC
                          ${GIT} -C "${SOURCE_DIR}" --no-optional-locks show -s
                          "--format=%cd" "--date=format-local:%Y-%m-%dT%H:%M:%SZ" HEAD
                  OUTPUT_VARIABLE vcs_time ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  git_output(status status --porcelain)
  if(NOT status STREQUAL "")
    set(modified true)
  endif()
  git_output(tags tag --points-at HEAD --list "v[0-9]*" --sort=-v:refname)
  string(REGEX REPLACE "\n.*" "" tag "${tags}")
else()
  set(revision "")
endif()

if(DEFINED VERSION AND NOT VERSION STREQUAL "")
  set(origin "HOLLVANE_VERSION")
elseif(NOT tag STREQUAL "")
  string(SUBSTRING "${tag}" 1 -1 VERSION)
  set(origin "the tag ${tag}")
else()
  set(VERSION "0.0.0")
  set(origin "the development default")
endif()

# Three numbers of 1 to 9 digits, no leading zeros, nothing around them.
set(version_ok false)
if(VERSION MATCHES "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)$")
  set(version_ok true)
  foreach(part IN ITEMS "${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}" "${CMAKE_MATCH_3}")
    string(LENGTH "${part}" len)
    if(len GREATER 9)
      set(version_ok false)
    endif()
  endforeach()
endif()
if(NOT version_ok)
  message(FATAL_ERROR "build stamp: version \"${VERSION}\" (from ${origin}) is not X.Y.Z")
endif()

# The labels go into C++ string literals and onto the screen.
foreach(name BUILD COMMIT)
  if(NOT "${${name}}" MATCHES "^[A-Za-z0-9._+-]*$")
    message(FATAL_ERROR "build stamp: HOLLVANE_${name} \"${${name}}\" may hold only letters, digits and . _ + -")
  endif()
endforeach()

if(NOT DEFINED OUT OR OUT STREQUAL "")
  return()
endif()
file(CONFIGURE OUTPUT "${OUT}" @ONLY CONTENT [[
// Generated at build time by cmake/build_stamp.cmake; do not edit.
#pragma once

namespace hollvane::core::stamp {
inline constexpr const char kVersion[] = "@VERSION@";
inline constexpr const char kBuild[] = "@BUILD@";
inline constexpr const char kCommit[] = "@COMMIT@";
// The checked-out sources the program was built from.
inline constexpr bool kHasVcs = @has_vcs@;
inline constexpr const char kVcsRevision[] = "@revision@";
inline constexpr const char kVcsTime[] = "@vcs_time@";
inline constexpr bool kVcsModified = @modified@;
}  // namespace hollvane::core::stamp
]])
