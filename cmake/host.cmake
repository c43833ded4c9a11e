# Native build of the stub's core against our own Win32 host layer, for
# unit tests, sanitizers, fuzzers and benchmarks.
option(TARSEL_SANITIZE "build the host core with ASan and UBSan" OFF)

file(GLOB HOST_LAYER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/host/*.cpp)

# The translations are packed beside it too (GEN_DIR/lang_TAG.bin), for the
# unit tests of the choice of language.
add_custom_command(
    OUTPUT ${RESOURCE_DATA} ${GEN_DIR}/languages.rc
    COMMAND ${CMAKE_COMMAND} -E make_directory ${GEN_DIR}
    COMMAND packres ${CMAKE_SOURCE_DIR}/resources ${RESOURCE_DATA} ${GEN_DIR}/languages.rc
    DEPENDS packres ${CMAKE_SOURCE_DIR}/resources/messages.txt
            ${CMAKE_SOURCE_DIR}/resources/main_dialog.txt
            ${CMAKE_SOURCE_DIR}/resources/password_dialog.txt
            ${CMAKE_SOURCE_DIR}/resources/overwrite_dialog.txt
            ${CMAKE_SOURCE_DIR}/resources/license_dialog.txt ${LANGUAGE_SOURCES}
    COMMENT "packing the message table and dialog templates")

add_library(stubcore STATIC ${CORE_SOURCES} ${HOST_LAYER_SOURCES} ${RESOURCE_DATA})
target_include_directories(stubcore PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(stubcore PRIVATE -Wall -Wextra -Wno-unused-parameter -Wno-cast-function-type)
if(TARSEL_SANITIZE)
    target_compile_options(stubcore PUBLIC -fsanitize=address,undefined -fno-omit-frame-pointer)
    target_link_options(stubcore PUBLIC -fsanitize=address,undefined)
endif()
