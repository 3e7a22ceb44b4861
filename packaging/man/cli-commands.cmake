# Writes a help2man include file with a COMMANDS section: every command that
# `tunewright-cli --help` lists, with the text of its own --help. Run at build
# time from the built program, so a new command shows up without an edit here.
#   cmake -DCLI=<tunewright-cli> -DOUTPUT=<file> -P cli-commands.cmake

execute_process(COMMAND "${CLI}" --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${CLI} --help failed (${status})")
endif()

# The command lines are the two-space-indented ones after "Commands:".
string(FIND "${help}" "\nCommands:\n" start)
if(start EQUAL -1)
    message(FATAL_ERROR "${CLI} --help has no \"Commands:\" list")
endif()
string(SUBSTRING "${help}" ${start} -1 list)
string(REGEX MATCHALL "\n  [a-z][a-z0-9-]*" names "${list}")
list(TRANSFORM names STRIP)
if(NOT names)
    message(FATAL_ERROR "${CLI} --help lists no commands")
endif()

set(out "[COMMANDS]\n")
foreach(name IN LISTS names)
    execute_process(COMMAND "${CLI}" ${name} --help OUTPUT_VARIABLE text RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR text STREQUAL "")
        message(FATAL_ERROR "${CLI} ${name} --help failed (${status})")
    endif()
    # Shown as written; roff only needs its escape character, minus signs and
    # lines that start like a request made literal.
    string(REPLACE "\\" "\\e" text "${text}")
    string(REPLACE "-" "\\-" text "${text}")
    string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
    string(APPEND out ".SS \"${name}\"\n.nf\n${text}.fi\n")
endforeach()
file(WRITE "${OUTPUT}" "${out}")
