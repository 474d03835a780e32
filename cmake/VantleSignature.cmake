# The stand-in for code signing: a .vantle_signature section, a binary property list
# with the team identifier, the bundle identifier and version, and the entitlements,
# written into a program after it is linked.

set(VANTLE_TEAM_IDENTIFIER "QUARNEL7T2" CACHE STRING
  "Team identifier written into the signature of every program (10 upper-case letters or digits)")
set(VANTLE_BUNDLE_VERSION "1.0.0" CACHE STRING "CFBundleVersion of the helper and of the main application's client")

find_program(VANTLE_OBJCOPY objcopy REQUIRED)

# vantle_sign(TARGET IDENTIFIER id [VERSION v] [TEAM t] [ENTITLEMENTS key...]): signs the
# target's own file each time it is linked.
function(vantle_sign target)
  cmake_parse_arguments(ARG "" "IDENTIFIER;VERSION;TEAM" "ENTITLEMENTS" ${ARGN})
  if(NOT DEFINED ARG_TEAM)
    set(ARG_TEAM "${VANTLE_TEAM_IDENTIFIER}")
  endif()
  if(NOT DEFINED ARG_VERSION)
    set(ARG_VERSION "${VANTLE_BUNDLE_VERSION}")
  endif()
  set(section "${CMAKE_CURRENT_BINARY_DIR}/${target}.vantle_signature")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND vantle_make_signature "${section}" "${ARG_TEAM}" "${ARG_IDENTIFIER}" "${ARG_VERSION}" ${ARG_ENTITLEMENTS}
    COMMAND ${VANTLE_OBJCOPY} --remove-section .vantle_signature
      --add-section ".vantle_signature=${section}" --set-section-flags .vantle_signature=noload,readonly
      "$<TARGET_FILE:${target}>"
    VERBATIM)
  add_dependencies(${target} vantle_make_signature)
endfunction()

# vantle_signed_copy(NAME FROM target IDENTIFIER id [VERSION v | NO_VERSION] [TEAM t]
#                    [ENTITLEMENTS key...] [UNSIGNED]): a copy of a linked program with another
# signature, or none.
# NAME becomes a target whose file is ${CMAKE_CURRENT_BINARY_DIR}/variants/NAME.
function(vantle_signed_copy name)
  cmake_parse_arguments(ARG "UNSIGNED;NO_VERSION" "FROM;IDENTIFIER;VERSION;TEAM" "ENTITLEMENTS" ${ARGN})
  if(NOT DEFINED ARG_TEAM)
    set(ARG_TEAM "${VANTLE_TEAM_IDENTIFIER}")
  endif()
  if(ARG_NO_VERSION)
    set(ARG_VERSION "-")
  elseif(NOT DEFINED ARG_VERSION)
    set(ARG_VERSION "${VANTLE_BUNDLE_VERSION}")
  endif()
  set(output "${CMAKE_CURRENT_BINARY_DIR}/variants/${name}")
  set(section "${CMAKE_CURRENT_BINARY_DIR}/${name}.vantle_signature")
  if(ARG_UNSIGNED)
    set(commands COMMAND ${VANTLE_OBJCOPY} --remove-section .vantle_signature "$<TARGET_FILE:${ARG_FROM}>" "${output}")
  else()
    set(commands
      COMMAND vantle_make_signature "${section}" "${ARG_TEAM}" "${ARG_IDENTIFIER}" "${ARG_VERSION}" ${ARG_ENTITLEMENTS}
      COMMAND ${VANTLE_OBJCOPY} --update-section ".vantle_signature=${section}"
        "$<TARGET_FILE:${ARG_FROM}>" "${output}")
  endif()
  add_custom_command(OUTPUT "${output}" ${commands}
    DEPENDS ${ARG_FROM} vantle_make_signature VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${output}")
endfunction()
