# Which configurations are refused for the update key they would trust. Each case runs the
# project's own rule (cmake/UpdateKey.cmake) in a cmake -P of its own; the last one
# configures the project itself, which must stop before it looks for any package.
#   cmake -DSOURCE_DIR=<repo> -DWORK_DIR=<scratch folder> -DGENERATOR=<generator> -P ReleaseKeyTest.cmake

set(emulatorKey "82226bcadd14f2c1ffb254bc812dbebd74a1545310ef83ea3eaf659c4e731306")
set(authorKey "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")
string(TOUPPER "${emulatorKey}" emulatorKeyUpper)
set(localServer "-DTAVRIN_SERVER=127.0.0.1:18080")
set(localShare "-DTAVRIN_SHARE_ROOT=http://127.0.0.1:18081/")
set(localPush "-DTAVRIN_PUSH_ENDPOINT=http://127.0.0.1:18082/SCT0000000000000000.send")
set(local ${localServer} ${localShare} ${localPush})

set(failures 0)
# expect: a key the build trusts ("[...]" as printed), or REFUSED.
function(check name expect)
  execute_process(COMMAND ${CMAKE_COMMAND} ${ARGN} -P ${CMAKE_CURRENT_LIST_DIR}/KeyOfBuild.cmake
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(all "${out}${err}")
  if(expect STREQUAL "REFUSED")
    if(result EQUAL 0 OR NOT all MATCHES "TAVRIN_UPDATE_PUBLIC_KEY")
      message(SEND_ERROR "${name}: should be refused naming TAVRIN_UPDATE_PUBLIC_KEY, got (${result}): ${all}")
    endif()
  elseif(NOT result EQUAL 0 OR NOT all MATCHES "key of build: \\[${expect}\\]")
    message(SEND_ERROR "${name}: should build with key [${expect}], got (${result}): ${all}")
  endif()
endfunction()

# All three endpoints on this machine: as before, the emulator's key by default.
check(AllLocal "${emulatorKey}" ${local})
check(LocalhostByName "${emulatorKey}" -DTAVRIN_SERVER=localhost:18080
      -DTAVRIN_SHARE_ROOT=http://LOCALHOST:18081/ -DTAVRIN_PUSH_ENDPOINT=http://[::1]:18082/K.send)
check(LocalWithoutKey "" ${local} -DTAVRIN_UPDATE_PUBLIC_KEY=)
check(LocalWithAuthorKey "${authorKey}" ${local} -DTAVRIN_UPDATE_PUBLIC_KEY=${authorKey})

# Any endpoint elsewhere makes it a release: the emulator's key (any case) or none is refused.
check(ReleaseWithEmulatorKey REFUSED -DTAVRIN_SERVER=atlas.example.org ${localShare} ${localPush})
check(ReleaseWithEmulatorKeyInCapitals REFUSED -DTAVRIN_SERVER=atlas.example.org
      -DTAVRIN_UPDATE_PUBLIC_KEY=${emulatorKeyUpper})
check(ReleaseWithoutKey REFUSED -DTAVRIN_SERVER=atlas.example.org -DTAVRIN_UPDATE_PUBLIC_KEY=)
check(ShareElsewhere REFUSED ${localServer} -DTAVRIN_SHARE_ROOT=https://share.example.org/ ${localPush})
check(PushElsewhere REFUSED ${localServer} ${localShare} -DTAVRIN_PUSH_ENDPOINT=https://push.example.org/K.send)
# Names that only look local.
check(LoopbackAsSubdomain REFUSED -DTAVRIN_SERVER=127.0.0.1.example.org:80)
check(LoopbackAsUser REFUSED ${localServer} -DTAVRIN_SHARE_ROOT=http://127.0.0.1@share.example.org/ ${localPush})
check(LoopbackInThePath REFUSED ${localServer} -DTAVRIN_SHARE_ROOT=http://share.example.org/127.0.0.1/ ${localPush})

# A release with the author's key, or unsigned updates asked for by name.
check(ReleaseWithAuthorKey "${authorKey}" -DTAVRIN_SERVER=atlas.example.org
      -DTAVRIN_UPDATE_PUBLIC_KEY=${authorKey})
check(ReleaseUnsigned "" -DTAVRIN_SERVER=atlas.example.org -DTAVRIN_UNSIGNED_UPDATES=ON)
check(ReleaseUnsignedWithoutKey "" -DTAVRIN_SERVER=atlas.example.org -DTAVRIN_UNSIGNED_UPDATES=ON
      -DTAVRIN_UPDATE_PUBLIC_KEY=)
check(UnsignedButAKeyGiven REFUSED -DTAVRIN_SERVER=atlas.example.org -DTAVRIN_UNSIGNED_UPDATES=ON
      -DTAVRIN_UPDATE_PUBLIC_KEY=${authorKey})
check(NotAKey REFUSED ${local} -DTAVRIN_UPDATE_PUBLIC_KEY=82226bcadd)

# The project itself: a release configuration with the emulator's key stops at the rule.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK_DIR}" -G "${GENERATOR}"
                        -DTAVRIN_SERVER=atlas.example.org -DTAVRIN_UPDATE_PUBLIC_KEY=${emulatorKey}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE_RECURSE "${WORK_DIR}")
if(result EQUAL 0 OR NOT "${out}${err}" MATCHES "TAVRIN_UPDATE_PUBLIC_KEY")
  message(SEND_ERROR "the project configured a release with the emulator's key (${result}): ${out}${err}")
endif()
