# Native build of the stub's core against our own Win32 host layer, for
# unit tests, sanitizers, fuzzers and benchmarks.
option(TARSEL_SANITIZE "build the host core with ASan and UBSan" OFF)

file(GLOB HOST_LAYER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/host/*.cpp)

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(PACKRES ${HOST_TOOLS}/packres)
    # Tools that the unit tests run (sfxbuild).
    set(TOOLS_DIR ${HOST_TOOLS})
else()
    set(PACKRES packres)
    set(TOOLS_DIR ${CMAKE_BINARY_DIR}/bin)
endif()

# The translations are packed beside it too (GEN_DIR/lang_TAG.bin), for the
# unit tests of the choice of language.
add_custom_command(
    OUTPUT ${RESOURCE_DATA} ${GEN_DIR}/languages.rc
    COMMAND ${CMAKE_COMMAND} -E make_directory ${GEN_DIR}
    COMMAND ${PACKRES} ${CMAKE_SOURCE_DIR}/resources ${RESOURCE_DATA} ${GEN_DIR}/languages.rc
    DEPENDS ${PACKRES} ${CMAKE_SOURCE_DIR}/resources/messages.txt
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
# Built 32-bit, the decoders get the stub's own optimisation: its loops for
# speed, the rest for size (cmake/stub.cmake), so that the benchmarks
# measure what ships.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_compile_options(stubcore PRIVATE -Os)
    set_source_files_properties(${CMAKE_SOURCE_DIR}/codecs/inflate.cpp ${CMAKE_SOURCE_DIR}/startup/selfcheck.cpp
        TARGET_DIRECTORY stubcore PROPERTIES COMPILE_OPTIONS "-O2")
endif()
