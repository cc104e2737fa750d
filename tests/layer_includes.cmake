# Compiles one include against a layer's include root and checks that the
# layer may use what it should and is refused what it should not:
#   cmake -DCXX=<compiler> -DROOTS=<build>/include -DWORK=<dir> -P layer_includes.cmake
# Each case: layer, header, ok (compiles) or missing (the header is not found).
set(cases
  "sim wire/frame_format.h ok"
  "sim wire/serial_port.h ok"
  "sim base/replacement_file.h ok"
  "sim jobs/identify.h missing"
  "sim channel/bla_chan.h missing"
  "sim files/hex_file.h missing"
  "base files/hex_file.h missing"
  "wire base/clock.h ok"
  "wire channel/bla_chan.h missing"
  "files base/text_format.h ok"
  "files channel/bla_chan.h missing"
  "files jobs/identify.h missing"
  "files wire/frame_format.h missing"
  "channel files/hex_file.h ok"
  "channel jobs/identify.h missing"
  "channel sim/unit.h missing"
  "jobs channel/bla_chan.h ok"
  "jobs sim/unit.h missing"
  "jobs window/auto_detect.h missing"
  "jobs window/create_updater.h missing"
  "window jobs/identify.h ok"
  "window files/ridid.h ok"
  "window sim/unit.h missing"
  "window records/record_store.h ok"
)
file(MAKE_DIRECTORY ${WORK})
set(failures 0)
foreach(case IN LISTS cases)
  separate_arguments(case)
  list(GET case 0 layer)
  list(GET case 1 header)
  list(GET case 2 expect)
  string(MAKE_C_IDENTIFIER "${layer}_${header}" name)
  set(source ${WORK}/${name}.cpp)
  file(WRITE ${source} "#include \"${header}\"\n")
  execute_process(
    COMMAND ${CXX} -std=c++20 -fsyntax-only -I${ROOTS}/${layer} ${source}
    RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  if(expect STREQUAL "ok" AND NOT rc EQUAL 0)
    message(SEND_ERROR "${layer} cannot include ${header}:\n${err}")
    math(EXPR failures "${failures} + 1")
  elseif(expect STREQUAL "missing" AND (rc EQUAL 0 OR NOT err MATCHES "${header}: No such file"))
    message(SEND_ERROR "${layer} includes ${header} and should not:\n${err}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures} include checks failed")
endif()
