# Runs the decode example the way its users do and checks what it leaves
# behind. Called by ctest with -DMAKE_INPUT=<generator> -DDECODE=<example>
# -DWORK=<scratch directory>.
#
# The picture is 256 x 128, 4:2:2, so the expected sizes are:
#   v210:  ((256 + 47) / 48) * 32 words * 4 bytes * 128 lines = 98304
#   yuv16: 256 * 2 bytes * 128 lines for Y, half that for Cb and Cr = 131072
#   uyvy8: 256 * 2 bytes * 128 lines = 65536

file(MAKE_DIRECTORY "${WORK}")
set(input "${WORK}/example.jxs")
execute_process(COMMAND "${MAKE_INPUT}" "${input}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "making the input failed: ${rc}")
endif()

# decode_and_check(FORMAT EXPECTED-BYTES)
function(decode_and_check format expected)
  set(output "${WORK}/example-${format}.raw")
  file(REMOVE "${output}")
  execute_process(COMMAND "${DECODE}" "${input}" "${output}" ${format} 2
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "decode ${format} exited with ${rc}:\n${out}${err}")
  endif()
  if(NOT out MATCHES "256 x 128")
    message(FATAL_ERROR "decode ${format} did not print the geometry:\n${out}")
  endif()
  file(SIZE "${output}" size)
  if(NOT size EQUAL expected)
    message(FATAL_ERROR "decode ${format} wrote ${size} bytes, expected ${expected}")
  endif()
endfunction()

decode_and_check(v210 98304)
decode_and_check(yuv16 131072)
decode_and_check(1 65536)

# A file that is not a codestream: a readable error and a failing status,
# and no output file.
set(garbage "${WORK}/garbage.jxs")
string(REPEAT "not a codestream " 40 text)
file(WRITE "${garbage}" "${text}")
file(REMOVE "${WORK}/garbage.raw")
execute_process(COMMAND "${DECODE}" "${garbage}" "${WORK}/garbage.raw"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT err MATCHES "\\[!\\] .*\\(code 0x")
  message(FATAL_ERROR "decode of garbage: status ${rc}, stderr:\n${err}")
endif()
if(EXISTS "${WORK}/garbage.raw")
  message(FATAL_ERROR "decode of garbage left an output file")
endif()

# A wrong command line: status 2 and the usage text.
execute_process(COMMAND "${DECODE}" "${input}" "${WORK}/x.raw" no-such-format
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 2 OR NOT err MATCHES "usage")
  message(FATAL_ERROR "unknown format: status ${rc}, stderr:\n${err}")
endif()
