# The stub: a 32-bit GUI program without the C runtime, entry stub_entry.
enable_language(RC)
file(GLOB UI_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/*.cpp)
list(FILTER UI_SOURCES EXCLUDE REGEX "/ui/progress\\.cpp$")

# The translations go into the resource section (languages.rc names each
# packed one), where sfxbuild keeps, replaces or drops them.
add_custom_command(
    OUTPUT ${RESOURCE_DATA} ${GEN_DIR}/languages.rc
    COMMAND ${CMAKE_COMMAND} -E make_directory ${GEN_DIR}
    COMMAND ${HOST_TOOLS}/packres ${CMAKE_SOURCE_DIR}/resources ${RESOURCE_DATA} ${GEN_DIR}/languages.rc
    DEPENDS ${HOST_TOOLS}/packres ${CMAKE_SOURCE_DIR}/resources/messages.txt
            ${CMAKE_SOURCE_DIR}/resources/main_dialog.txt
            ${CMAKE_SOURCE_DIR}/resources/password_dialog.txt
            ${CMAKE_SOURCE_DIR}/resources/overwrite_dialog.txt
            ${CMAKE_SOURCE_DIR}/resources/license_dialog.txt ${LANGUAGE_SOURCES}
    COMMENT "packing the message table, its translations and the dialog templates")
add_custom_command(
    OUTPUT ${GEN_DIR}/stub.ico
    COMMAND ${CMAKE_COMMAND} -E make_directory ${GEN_DIR}
    COMMAND ${HOST_TOOLS}/mkicon ${GEN_DIR}/stub.ico
    DEPENDS ${HOST_TOOLS}/mkicon
    COMMENT "drawing the program icon")
set_source_files_properties(${CMAKE_SOURCE_DIR}/resources/stub.rc PROPERTIES
    OBJECT_DEPENDS "${GEN_DIR}/stub.ico;${GEN_DIR}/languages.rc;${CMAKE_SOURCE_DIR}/resources/stub.manifest;${CMAKE_SOURCE_DIR}/resources/version.h")

add_executable(stub WIN32 ${CORE_SOURCES} ${UI_SOURCES}
    ${CMAKE_SOURCE_DIR}/startup/crt.cpp ${RESOURCE_DATA}
    ${CMAKE_SOURCE_DIR}/resources/stub.rc)
target_include_directories(stub PRIVATE ${CMAKE_SOURCE_DIR})
set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -I${GEN_DIR} -I${CMAKE_SOURCE_DIR}/resources")
target_compile_options(stub PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-Os -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
    -fno-threadsafe-statics -ffreestanding -Wall -Wextra -Wno-unused-parameter
    -Wno-cast-function-type>)
# The decoder's loops and the CRC-32 are the time of a large entry: they
# are built for speed, the rest for size.
set_source_files_properties(${CMAKE_SOURCE_DIR}/codecs/inflate.cpp ${CMAKE_SOURCE_DIR}/startup/selfcheck.cpp
    TARGET_DIRECTORY stub PROPERTIES COMPILE_OPTIONS "-O2")
target_link_options(stub PRIVATE -nostdlib -mwindows -Wl,-e,_stub_entry@0
    -Wl,--dynamicbase -Wl,--nxcompat -s)
target_link_libraries(stub PRIVATE kernel32 user32 gdi32 msvcrt gcc)
# A changed post-link step relinks the stub, so that it runs again.
set_property(TARGET stub APPEND PROPERTY LINK_DEPENDS ${HOST_TOOLS}/stubpatch)
add_custom_command(TARGET stub POST_BUILD
    COMMAND ${HOST_TOOLS}/stubpatch $<TARGET_FILE:stub>
    COMMENT "recording the stub's entry point in its configuration record")
