# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the staged packages, after CPACK_STRIP_FILES has
# stripped the programs' symbols: removes the compilers' .comment sections as well, which name
# the compiler of every object linked in and which nothing reads at run time, as Debian's own
# strip step (dh_strip) does.
find_program(torvin_objcopy NAMES objcopy REQUIRED)
file(GLOB programs LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*/usr/bin/*")
foreach(program IN LISTS programs)
  execute_process(COMMAND ${torvin_objcopy} --remove-section=.comment ${program}
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
