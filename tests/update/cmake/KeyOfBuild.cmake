# Prints the key a build with the -D values given would trust: "key of build: <hex>".
include(${CMAKE_CURRENT_LIST_DIR}/../../../cmake/UpdateKey.cmake)
if(NOT DEFINED TAVRIN_UPDATE_PUBLIC_KEY)
  set(TAVRIN_UPDATE_PUBLIC_KEY "${TAVRIN_EMULATOR_UPDATE_KEY}")
endif()
tavrin_update_key_of_build(key)
message("key of build: [${key}]")
