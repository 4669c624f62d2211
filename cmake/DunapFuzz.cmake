# The fuzz tree (preset "fuzz", clang 14): libFuzzer targets for every parser of outside input,
# over the portable libraries and the few application sources the parsers live in. Nothing of
# the window, the host or the tests is built here.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "The fuzz tree needs clang (preset \"fuzz\" uses clang++-14)")
endif()

set(_dunap_fuzz_checks address,undefined,float-cast-overflow)
# -O1 for speed; assertions stay on. No "function" check: clang 14 cannot compile coroutines
# with it ("Cannot represent a difference across sections").
add_compile_options(-O1 -fsanitize=fuzzer-no-link,${_dunap_fuzz_checks} -fno-sanitize=function
                    -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_link_options(-fsanitize=${_dunap_fuzz_checks} -fno-sanitize=function)

foreach(dir engine signalr updater)
  add_subdirectory(platform/${dir})
endforeach()
# The libraries batch their own sources (cmake/DunapUnity.cmake), as in every tree.

# The application's parsers: records, dates, the SVG clean-up, the hub's event handlers and the
# chat's message text, with what they need of storage and utilities; in batches of their own
# (this tree has no precompiled header, and each small file would parse Qt's headers again).
file(GLOB _fuzz_app_sources CONFIGURE_DEPENDS
     app/core/utils/*.cpp app/core/storage/*.cpp app/core/constants/*.cpp
     app/core/network/signalr_*.cpp
     app/features/*/data/*_dto.cpp app/features/*/data/*_response.cpp
     app/features/auth/screens/captcha_svg.cpp
     app/features/chat/screens/coordinate_block_parser.cpp
     app/features/chat/screens/chat_ui_helpers.cpp
     app/features/chat/screens/message_links.cpp
     tests/support/scripted_hub_connection.cpp)
add_library(dunap_fuzz_app STATIC ${_fuzz_app_sources})
dunap_unity_sources(TARGET dunap_fuzz_app BASE "${CMAKE_SOURCE_DIR}/app" SOURCES ${_fuzz_app_sources}
                    SIZE 10)
target_include_directories(dunap_fuzz_app PUBLIC app app/include "${CMAKE_BINARY_DIR}/generated" tests)
target_link_libraries(dunap_fuzz_app PUBLIC
  Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Network Qt6::Sql Qt6::WebSockets Qt6::Svg
  QCoro6::Core QCoro6::Network QCoro6::WebSockets qt6keychain
  dunap_engine dunap_updater dunap_signalr)

# dunap_add_fuzzer(NAME fuzz_x SOURCE file.cpp LIBS ... SEEDS dir... [KNOWN_FAULT "why"])
# SEEDS are the folders of inputs the runs start from and replay; scripts/fuzz.sh reads them
# from the list this writes. KNOWN_FAULT marks a target whose parser has a fault that is being
# fixed elsewhere: its findings are reported, not failed, until the mark is removed.
set(DUNAP_FUZZ_LIST "${CMAKE_BINARY_DIR}/fuzz_targets.txt")
file(WRITE "${DUNAP_FUZZ_LIST}" "")
function(dunap_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;SOURCE;KNOWN_FAULT" "LIBS;SEEDS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCE})
  set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz")
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  set(seeds "")
  foreach(s IN LISTS F_SEEDS)
    list(APPEND seeds "${CMAKE_SOURCE_DIR}/${s}")
  endforeach()
  list(JOIN seeds " " seeds)
  set(known "-")
  if(F_KNOWN_FAULT)
    set(known "known-fault")
  endif()
  file(APPEND "${DUNAP_FUZZ_LIST}" "${F_NAME} ${known} ${seeds}\n")
endfunction()

set(_repro tests/fuzz_repro)
dunap_add_fuzzer(NAME fuzz_standard_codec SOURCE tests/platform/engine/fuzz_standard_codec.cpp
                 LIBS dunap_engine SEEDS tests/platform/engine/fuzz_seeds ${_repro}/codec)
dunap_add_fuzzer(NAME fuzz_hub_protocol SOURCE tests/platform/signalr/fuzz_hub_protocol.cpp
                 LIBS dunap_signalr SEEDS tests/platform/signalr/fuzz_seeds/records ${_repro}/hub)
dunap_add_fuzzer(NAME fuzz_negotiate SOURCE tests/platform/signalr/fuzz_negotiate.cpp
                 LIBS dunap_signalr SEEDS tests/platform/signalr/fuzz_seeds/negotiate ${_repro}/hub)
dunap_add_fuzzer(NAME fuzz_release_feed SOURCE tests/platform/updater/fuzz_release_feed.cpp
                 LIBS dunap_updater SEEDS tests/platform/updater/fuzz_seeds ${_repro}/updater)
dunap_add_fuzzer(NAME fuzz_records SOURCE tests/app/features/fuzz_records.cpp
                 LIBS dunap_fuzz_app
                 SEEDS tests/app/features/chat/data/fixtures tests/app/features/server/data/fixtures
                       tests/app/features/direct_messages/data/fixtures ${_repro}/records)
dunap_add_fuzzer(NAME fuzz_svg_sanitizer SOURCE tests/app/core/utils/fuzz_svg_sanitizer.cpp
                 LIBS dunap_fuzz_app SEEDS tests/app/core/utils/fuzz_seeds/svg ${_repro}/svg)
dunap_add_fuzzer(NAME fuzz_hub_events SOURCE tests/app/core/network/fuzz_hub_events.cpp
                 LIBS dunap_fuzz_app SEEDS tests/app/core/network/fuzz_seeds ${_repro}/presence)
dunap_add_fuzzer(NAME fuzz_chat_text SOURCE tests/app/features/chat/screens/fuzz_chat_text.cpp
                 LIBS dunap_fuzz_app SEEDS tests/app/features/chat/screens/fuzz_seeds ${_repro}/chat)
