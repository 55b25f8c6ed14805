# Builds one man page from its scdoc source, with the version it describes in the page's footer:
#   cmake -DSCDOC=… -DSOURCE=page.scd -DOUTPUT=page -DVERSION=1.2.7 -P ManPage.cmake
file(READ "${SOURCE}" text)
# The first line is the page's title, "name(section)"; scdoc takes the footer after it.
string(FIND "${text}" "\n" end)
string(SUBSTRING "${text}" 0 ${end} title)
string(SUBSTRING "${text}" ${end} -1 rest)
set(text "${title} \"Orvane ${VERSION}\"${rest}")
file(WRITE "${OUTPUT}.scd" "${text}")
execute_process(COMMAND "${SCDOC}" INPUT_FILE "${OUTPUT}.scd" OUTPUT_FILE "${OUTPUT}"
                RESULT_VARIABLE status)
file(REMOVE "${OUTPUT}.scd")
if(NOT status EQUAL 0)
    message(FATAL_ERROR "scdoc failed on ${SOURCE}")
endif()
