# Which Ed25519 key a build trusts for its update archives. Included by the project and,
# on its own, by the test that configures release builds (cmake -P), so the rule is
# checked in seconds without building anything.
#
# The emulator's key (tools/emulator/ReleaseArchive.h) is published with its private half:
# whoever talks to a build that trusts it can offer any archive as genuine. It is therefore
# the key of local builds only, whose three endpoints all stay on this machine.

set(TAVRIN_EMULATOR_UPDATE_KEY "82226bcadd14f2c1ffb254bc812dbebd74a1545310ef83ea3eaf659c4e731306")

# The host an endpoint names: TAVRIN_SERVER is host[:port], the other two are URLs; a
# scheme and user information in front are stepped over the way a URL parser does.
function(tavrin_endpoint_host endpoint outVar)
  set(rest "${endpoint}")
  string(REGEX REPLACE "^[A-Za-z][A-Za-z0-9+.-]*://" "" rest "${rest}")
  string(REGEX REPLACE "[/?#].*$" "" authority "${rest}")
  string(FIND "${authority}" "@" at REVERSE)
  if(at GREATER_EQUAL 0)
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${authority}" ${at} -1 authority)
  endif()
  if(authority MATCHES "^(\\[[^]]*\\])")
    set(host "${CMAKE_MATCH_1}")
  else()
    string(REGEX REPLACE ":.*$" "" host "${authority}")
  endif()
  string(TOLOWER "${host}" host)
  set(${outVar} "${host}" PARENT_SCOPE)
endfunction()

function(tavrin_endpoint_is_local endpoint outVar)
  tavrin_endpoint_host("${endpoint}" host)
  if(host STREQUAL "127.0.0.1" OR host STREQUAL "localhost" OR host STREQUAL "[::1]")
    set(${outVar} TRUE PARENT_SCOPE)
  else()
    set(${outVar} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Sets `outVar` to the key the program is built with (empty: no signature required), or
# stops the configuration when a build that talks to other machines would trust the
# emulator's key or, without asking for it by name, no key at all.
function(tavrin_update_key_of_build outVar)
  set(key "${TAVRIN_UPDATE_PUBLIC_KEY}")
  string(LENGTH "${key}" keyLength)
  if(NOT key MATCHES "^[0-9a-fA-F]*$" OR NOT (keyLength EQUAL 0 OR keyLength EQUAL 64))
    message(FATAL_ERROR "TAVRIN_UPDATE_PUBLIC_KEY must be 64 hex digits or empty")
  endif()
  string(TOLOWER "${key}" lowerKey)
  set(emulatorKey FALSE)
  if(lowerKey STREQUAL TAVRIN_EMULATOR_UPDATE_KEY)
    set(emulatorKey TRUE)
  endif()

  set(remote "")
  foreach(name TAVRIN_SERVER TAVRIN_SHARE_ROOT TAVRIN_PUSH_ENDPOINT)
    tavrin_endpoint_is_local("${${name}}" local)
    if(NOT local)
      list(APPEND remote "${name}=${${name}}")
    endif()
  endforeach()

  if(TAVRIN_UNSIGNED_UPDATES)
    # The emulator's key is the cache's default: asking for unsigned updates drops it.
    if(NOT key STREQUAL "" AND NOT emulatorKey)
      message(FATAL_ERROR "TAVRIN_UNSIGNED_UPDATES=ON builds a program that checks no signature, "
                          "but TAVRIN_UPDATE_PUBLIC_KEY names a key: leave one of the two out")
    endif()
    set(${outVar} "" PARENT_SCOPE)
    return()
  endif()

  if(NOT remote STREQUAL "" AND (emulatorKey OR key STREQUAL ""))
    list(JOIN remote ", " remoteText)
    if(emulatorKey)
      set(why "TAVRIN_UPDATE_PUBLIC_KEY is the emulator's test key, whose private half is published with the sources")
    else()
      set(why "TAVRIN_UPDATE_PUBLIC_KEY is empty")
    endif()
    message(FATAL_ERROR
      "This build talks to other machines (${remoteText}), and ${why}. Set "
      "-DTAVRIN_UPDATE_PUBLIC_KEY=<the author's Ed25519 public key, 64 hex digits> "
      "(see the README: openssl genpkey -algorithm ed25519), or, for a server that signs "
      "nothing, ask for unsigned updates by name with -DTAVRIN_UNSIGNED_UPDATES=ON.")
  endif()
  set(${outVar} "${lowerKey}" PARENT_SCOPE)
endfunction()
